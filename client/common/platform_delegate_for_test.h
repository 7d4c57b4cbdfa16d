// A platform delegate for tests and benchmarks of the item stores: one title folding (ASCII lower
// case, or none when case-sensitive) for the hash, the comparison and the match key, as the real
// platforms must keep them in agreement. Posted tasks go to `executor`, which a test that runs
// library work must set.

#ifndef CLIENT_COMMON_PLATFORM_DELEGATE_FOR_TEST_H_
#define CLIENT_COMMON_PLATFORM_DELEGATE_FOR_TEST_H_

#include <cstdint>
#include <functional>
#include <string>

#include <cstdlib>
#include <utility>

#include "absl/strings/ascii.h"
#include "client/base/logging.h"
#include "client/base/task_executor.h"
#include "client/common/platform.h"

namespace ombrel {

class FoldingPlatformDelegateForTest : public PlatformDelegate {
 public:
  explicit FoldingPlatformDelegateForTest(bool case_sensitive = false)
      : case_sensitive(case_sensitive) {}

  int64_t HashLocalTitle(const std::string& title) override {
    return static_cast<int64_t>(std::hash<std::string>()(Fold(title)));
  }
  bool MatchLocalTitle(const std::string& a, const std::string& b) override {
    return Fold(a) == Fold(b);
  }
  bool IsLocalTitleCaseSensitive() override { return case_sensitive; }
  void PostTask(absl::Duration delay, const Location& location,
                std::function<void()> task) override {
    if (executor == nullptr) {
      // A task with nowhere to run would be lost silently; stop the test at the fault instead.
      OMBREL_LOG(ERROR) << "Platform task posted without an executor: " << location.function_name;
      std::abort();
    }
    executor->PostDelayedTask(delay, location, std::move(task));
  }
  std::string GetLocalTitleMatchKey(const std::string& title) override { return Fold(title); }

  // May be changed by a test before the store reads titles.
  bool case_sensitive;
  // Where posted tasks run; not owned.
  TaskExecutor* executor = nullptr;

 private:
  std::string Fold(const std::string& title) const {
    return case_sensitive ? title : absl::AsciiStrToLower(title);
  }
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_PLATFORM_DELEGATE_FOR_TEST_H_
