#include "base/vlog_is_on.h"

#include <cerrno>
#include <string>

#include "absl/base/internal/raw_logging.h"
#include "absl/base/internal/spinlock.h"
#include "absl/flags/flag.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "absl/time/clock.h"

namespace base {
namespace vlog_internal {
std::atomic<uint32_t> generation{1};
}  // namespace vlog_internal

namespace {

struct VModuleInfo {
  std::string pattern;
  bool has_slash;
  std::atomic<int32_t> level;
  VModuleInfo* next;
};

// Newest first; entries are prepended under the lock and never freed, so readers walk it freely.
std::atomic<VModuleInfo*> vmodule_list{nullptr};
absl::base_internal::SpinLock vmodule_lock(absl::kConstInit,
                                           absl::base_internal::SCHEDULE_KERNEL_ONLY);

std::atomic<int32_t> global_level{0};
std::atomic<uint64_t> burst_mask{0};

void BumpGeneration() { vlog_internal::generation.fetch_add(1, std::memory_order_relaxed); }

int16_t LevelHalf(int32_t word) {
  return static_cast<int16_t>(static_cast<uint32_t>(word) >> 16);
}

}  // namespace
}  // namespace base

ABSL_FLAG(int32_t, v, 0, "Show all VLOG(m) messages for m <= this. Overridable by --vmodule.")
    .OnUpdate([] {
      base::global_level.store(absl::GetFlag(FLAGS_v), std::memory_order_relaxed);
      base::BumpGeneration();
    });
ABSL_FLAG(uint64_t, vlog_burst, 0,
          "Verbose logging only in bursts: on in the Unix milliseconds whose bits under this mask "
          "are all set")
    .OnUpdate([] {
      base::burst_mask.store(absl::GetFlag(FLAGS_vlog_burst), std::memory_order_relaxed);
    });
ABSL_FLAG(std::string, vmodule, "",
          "per-module verbose level. Argument is a comma-separated list of <module name>=<log "
          "level>. <module name> is a glob pattern, matched against the filename base (that is, "
          "name ignoring .cc/.h./-inl.h). A pattern containing '/' is matched against the full "
          "path without extension.")
    .OnUpdate([] {
      const std::string value = absl::GetFlag(FLAGS_vmodule);
      for (absl::string_view item : absl::StrSplit(value, ',')) {
        const size_t eq = item.rfind('=');
        if (eq == absl::string_view::npos) continue;
        int level = 0;
        if (!absl::SimpleAtoi(item.substr(eq + 1), &level)) continue;
        base::SetVLOGLevel(item.data(), eq, level);
      }
    });

namespace base {

bool VModuleGlobMatch(const char* pattern, size_t pattern_len, const char* text,
                      size_t text_len) {
  if (pattern_len == 0) return text_len == 0;
  size_t p = 0;
  size_t t = 0;
  while (p < pattern_len) {
    if (pattern[p] == '*') {
      if (p + 1 == pattern_len) return true;
      // Try the rest of the pattern here and at each later position that leaves a character.
      size_t start = t;
      do {
        if (VModuleGlobMatch(pattern + p + 1, pattern_len - p - 1, text + start,
                             text_len - start)) {
          return true;
        }
        ++start;
      } while (start < text_len);
      return false;
    }
    if (t == text_len) return false;
    if (pattern[p] != '?' && pattern[p] != text[t]) return false;
    ++p;
    ++t;
  }
  return t == text_len;
}

int InitVLogLevelOfSite(std::atomic<int32_t>* site, const char* file, size_t file_len) {
  const int saved_errno = errno;
  std::string_view path(file, file_len);
  const size_t slash = path.rfind('/');
  const size_t base_start = slash == std::string_view::npos ? 0 : slash + 1;
  size_t end = path.find('.', base_start);
  if (end == std::string_view::npos) end = path.size();
  if (end - base_start >= 4 && path.substr(end - 4, 4) == "-inl") end -= 4;
  const std::string_view full = path.substr(0, end);
  const std::string_view module = path.substr(base_start, end - base_start);

  const int32_t old_word = site->load(std::memory_order_relaxed);
  int level = LevelHalf(old_word) == kNoVLogLevel ? kNoVLogLevel
                                                  : global_level.load(std::memory_order_relaxed);
  for (VModuleInfo* info = vmodule_list.load(std::memory_order_acquire); info != nullptr;
       info = info->next) {
    const std::string_view target = info->has_slash ? full : module;
    if (VModuleGlobMatch(info->pattern.data(), info->pattern.size(), target.data(),
                         target.size())) {
      const int found = info->level.load(std::memory_order_relaxed);
      if (found != kNoVLogLevel) level = found;
      break;
    }
  }
  const uint32_t new_word =
      (static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(level))) << 16) |
      (vlog_internal::generation.load(std::memory_order_relaxed) & 0xffff);
  int32_t expected = old_word;
  site->compare_exchange_strong(expected, static_cast<int32_t>(new_word),
                                std::memory_order_relaxed);
  errno = saved_errno;
  return level;
}

bool VLogIsOnForSite(std::atomic<int32_t>* site, int level, const char* file, size_t file_len) {
  const int32_t word = site->load(std::memory_order_relaxed);
  const uint32_t current = vlog_internal::generation.load(std::memory_order_relaxed);
  int site_level;
  if ((static_cast<uint32_t>(word) & 0xffff) == (current & 0xffff)) {
    site_level = LevelHalf(word);
  } else {
    site_level = InitVLogLevelOfSite(site, file, file_len);
  }
  if (site_level < level) return false;
  const uint64_t mask = burst_mask.load(std::memory_order_relaxed);
  return (static_cast<uint64_t>(absl::ToUnixMillis(absl::Now())) & mask) == mask;
}

int SetVLOGLevel(const char* pattern, size_t pattern_len, int level) {
  const std::string_view new_pattern(pattern, pattern_len);
  int answer = global_level.load(std::memory_order_relaxed);
  bool answered = false;
  {
    absl::base_internal::SpinLockHolder holder(&vmodule_lock);
    for (VModuleInfo* info = vmodule_list.load(std::memory_order_relaxed); info != nullptr;
         info = info->next) {
      if (info->pattern == new_pattern) {
        const int old_level = info->level.exchange(level, std::memory_order_relaxed);
        if (!answered) answer = old_level;
        answered = true;
      } else if (!answered && VModuleGlobMatch(info->pattern.data(), info->pattern.size(),
                                               pattern, pattern_len)) {
        answer = info->level.load(std::memory_order_relaxed);
        answered = true;
      }
    }
    if (!answered) {
      auto* info = new VModuleInfo{std::string(new_pattern),
                                   new_pattern.find('/') != std::string_view::npos,
                                   {level},
                                   vmodule_list.load(std::memory_order_relaxed)};
      vmodule_list.store(info, std::memory_order_release);
    }
    BumpGeneration();
  }
  static std::atomic<int32_t> site{0};
  static constexpr char kSelf[] = "base/vlog_is_on.cc";
  if (VLogSiteIsOn(&site, 1, kSelf)) {
    ABSL_RAW_LOG(INFO, "Set VLOG level for \"%.*s\" to %d", static_cast<int>(pattern_len),
                 pattern, level);
  }
  return answer;
}

}  // namespace base

namespace base::internal {
// Referenced from base logging so that a static link keeps the verbose-logging flags.
void LinkVLogFlags() {}
}  // namespace base::internal
