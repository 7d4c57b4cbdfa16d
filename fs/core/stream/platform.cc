// The streamed account's platform delegate.

#include "fs/core/stream/platform.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <utility>

#include "client/base/task_executor.h"

namespace ombrel::fs {
namespace {

// Simple case folding of every UTF-16 code unit, back in UTF-8: one fold for the hash, the match
// key and the comparison, so that names found equal always hash equal.
std::string FoldName(const std::string& name) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
  for (int32_t i = 0; i < text.length(); ++i) {
    text.setCharAt(i, static_cast<char16_t>(u_foldCase(text.charAt(i), U_FOLD_CASE_DEFAULT)));
  }
  std::string folded;
  text.toUTF8String(folded);
  return folded;
}

}  // namespace

Platform::Platform(TaskExecutor* executor) : executor_(executor) {}

int64_t Platform::GetReadAheadSize(ContentContext* content, int64_t offset, int64_t size) const {
  return read_ahead_hook_ ? read_ahead_hook_(content, offset, size) : 0;
}

bool Platform::ShouldSyncName(const std::string& name, const std::string& mime_type) const {
  return sync_filter_hook_ ? sync_filter_hook_(name, mime_type) : true;
}

bool Platform::AreFileNamesEqual(const std::string& a, const std::string& b) const {
  if (case_sensitive_) return a == b;
  return FoldName(a) == FoldName(b);
}

void Platform::PostTask(absl::Duration delay, const Location& location,
                        std::function<void()> task) {
  executor_->PostDelayedTask(delay, location, std::move(task));
}

int64_t Platform::HashLocalTitle(const std::string& local_title) {
  return static_cast<int64_t>(std::hash<std::string>()(GetLocalTitleMatchKey(local_title)));
}

std::string Platform::GetLocalTitleMatchKey(const std::string& title) {
  return case_sensitive_ ? title : FoldName(title);
}

void Platform::RestoreLocalTrashStep(int64_t stable_id) {
  if (cancelled_upload_hook_) cancelled_upload_hook_(stable_id);
}

}  // namespace ombrel::fs
