// The streamed account's platform delegate: name comparison and the hooks' answers.

#include "fs/core/stream/platform.h"

#include <string>

#include "client/base/manual_task_executor_for_test.h"
#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

TEST(FsPlatformTest, NamesCompareByBytesOrByCaseFolding) {
  struct Case {
    const char* a;
    const char* b;
    bool case_sensitive;
    bool equal;
  };
  const Case cases[] = {
      {"Report.txt", "Report.txt", true, true},  {"Report.txt", "report.TXT", true, false},
      {"Report.txt", "report.TXT", false, true}, {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", false, true},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true, false}, {"a", "b", false, false},
  };
  ManualTaskExecutor executor;
  for (const Case& c : cases) {
    Platform platform(&executor);
    platform.SetLocalTitleCaseSensitive(c.case_sensitive);
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(platform.AreFileNamesEqual(c.a, c.b), c.equal);
    EXPECT_EQ(platform.MatchLocalTitle(c.a, c.b), c.equal);
    // Names found equal must key and hash equal, or the item store would keep both.
    if (c.equal) {
      EXPECT_EQ(platform.GetLocalTitleMatchKey(c.a), platform.GetLocalTitleMatchKey(c.b));
      EXPECT_EQ(platform.HashLocalTitle(c.a), platform.HashLocalTitle(c.b));
    }
  }
}

TEST(FsPlatformTest, HooksAnswerDefaultsUntilSetAndRunTasksOnTheExecutor) {
  ManualTaskExecutor executor;
  Platform platform(&executor);
  EXPECT_EQ(platform.GetReadAheadSize(nullptr, 0, 4096), 0);
  EXPECT_TRUE(platform.ShouldUploadItemWithTitle(".DS_Store", "text/plain"));

  platform.SetReadAheadHook([](ContentContext*, int64_t offset, int64_t size) {
    return offset + size;
  });
  platform.SetSyncFilterHook([](const std::string& name, const std::string&) {
    return name != ".DS_Store";
  });
  int64_t trashed = 0;
  platform.SetCancelledUploadHook([&trashed](int64_t id) { trashed = id; });
  EXPECT_EQ(platform.GetReadAheadSize(nullptr, 10, 5), 15);
  EXPECT_FALSE(platform.ShouldUploadItemWithTitle(".DS_Store", "text/plain"));
  platform.RestoreLocalTrashStep(42);
  EXPECT_EQ(trashed, 42);

  bool ran = false;
  platform.PostTask(absl::ZeroDuration(), OMBREL_FROM_HERE, [&ran] { ran = true; });
  EXPECT_FALSE(ran);
  executor.RunUntilIdle();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace ombrel::fs
