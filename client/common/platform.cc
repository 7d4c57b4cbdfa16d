#include "client/common/platform.h"

#include <utility>

#include "client/base/logging.h"
#include "client/base/task_executor.h"
#include "client/base/thread.h"
#include "client/proto/options.pb.h"
#include "dataservice/proto/item.pb.h"

namespace ombrel {

namespace {

constexpr size_t kMaxLocalTitleBytes = 255;
constexpr size_t kMaxExtensionLength = 33;

// The file-name step: no path separator, no NUL, never "", "." or "..".
std::string MakeValidFileName(std::string name) {
  for (char& c : name) {
    if (c == '/' || c == '\0') c = ' ';
  }
  if (name.empty()) return "~";
  if (name == "." || name == "..") return "~" + name;
  return name;
}

// Where the extension starts, or npos.
size_t ExtensionStart(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxExtensionLength) {
    return std::string::npos;
  }
  bool has_letter = false;
  for (size_t i = dot + 1; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == ' ') return std::string::npos;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) has_letter = true;
  }
  return has_letter ? dot : std::string::npos;
}

// The largest cut position at or below `pos` that does not split a UTF-8 sequence.
size_t Utf8Boundary(const std::string& text, size_t pos) {
  while (pos > 0 && pos < text.size() &&
         (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) {
    --pos;
  }
  return pos;
}

}  // namespace

std::string MapLocalTitleDefault(const std::string& title, int64_t counter) {
  const std::string name = MakeValidFileName(title);
  const size_t ext_start = ExtensionStart(name);
  std::string base = ext_start == std::string::npos ? name : name.substr(0, ext_start);
  const std::string extension = ext_start == std::string::npos ? "" : name.substr(ext_start);
  const std::string number = counter > 0 ? " (" + std::to_string(counter) + ")" : "";
  const size_t fixed = number.size() + extension.size();
  if (base.size() + fixed > kMaxLocalTitleBytes) {
    // Keep the head and the tail of the base around a "~", so the number stays visible.
    const size_t budget = kMaxLocalTitleBytes - fixed - 1;
    const size_t head = Utf8Boundary(base, budget / 2);
    size_t tail_start = base.size() - (budget - budget / 2);
    while (tail_start < base.size() &&
           (static_cast<unsigned char>(base[tail_start]) & 0xC0) == 0x80) {
      ++tail_start;
    }
    base = base.substr(0, head) + "~" + base.substr(tail_start);
  }
  return base + number + extension;
}

std::string PlatformDelegate::GetCloudTitle(const plenko::ds::Item& item) { return item.title(); }

void PlatformDelegate::MapLocalTitle(const plenko::ds::Item& item, int64_t counter,
                                     std::string* out) {
  *out = MapLocalTitleDefault(item.title(), counter);
}

void PlatformDelegate::RunWhenBackgroundSyncingEnabled(std::function<void()> closure) {
  if (IsBackgroundSyncingEnabled()) {
    closure();
    return;
  }
  waiting_for_background_syncing_.push_back(std::move(closure));
}

void PlatformDelegate::SetIsBackgroundSyncingEnabled(bool enabled) {
  background_syncing_enabled_ = enabled;
  OMBREL_LOG(INFO) << "Background syncing has been " << (enabled ? "enabled" : "disabled");
  if (!enabled) return;
  std::vector<std::function<void()>> waiting = std::move(waiting_for_background_syncing_);
  waiting_for_background_syncing_.clear();
  for (const std::function<void()>& closure : waiting) closure();
}

bool PlatformDelegate::IsValidLocalTitle(const std::string& title) {
  return title.size() <= kMaxLocalTitleBytes && MakeValidFileName(title) == title;
}

Platform::Platform() = default;

Platform::~Platform() = default;

plenko::ds::Status Platform::Initialize(const options::InitializeOptions& options,
                                        std::shared_ptr<TaskExecutor>&& executor) {
  if (options.local_store_options().async_disk_io()) {
    // The old thread stops (finishing its queued work) before the new one takes its place.
    if (disk_io_thread != nullptr) disk_io_thread->Stop();
    disk_io_thread = std::make_unique<Thread>("Blocking Disk IO", tracer);
    disk_io_executor = disk_io_thread->GetTaskExecutor();
  } else {
    disk_io_executor = std::move(executor);
  }
  return delegate->Initialize(options);
}

void Platform::Shutdown() {
  std::unique_ptr<Thread> thread = std::move(disk_io_thread);
  if (thread != nullptr) thread->Stop();
}

}  // namespace ombrel
