// Verbose logging levels per source module.
//
// A VLOG(n) statement is on when n is at most its module's level and the current millisecond lies in
// a logging burst (flag `vlog_burst`, 0 = always). A module's level is that of the newest per-module
// pattern matching it (flag `vmodule`, or `SetVLOGLevel`), else the global flag `v`. Each statement
// caches its module's level in a 32-bit site word of its own: the upper 16 bits hold the level, the
// lower 16 bits the generation at which it was cached; every level change bumps the generation, so a
// disabled statement costs two loads and a compare.
//
// Thread-safety: sites are read and written without locks (a racing site only costs a recomputation);
// the pattern list is changed under a spin lock and read without it, entries never being freed.
#ifndef BASE_VLOG_IS_ON_H_
#define BASE_VLOG_IS_ON_H_

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(int32_t, v);
ABSL_DECLARE_FLAG(uint64_t, vlog_burst);
ABSL_DECLARE_FLAG(std::string, vmodule);

namespace base {

// Level value that marks "no level" in a site or a pattern entry.
inline constexpr int kNoVLogLevel = -32768;

namespace vlog_internal {
extern std::atomic<uint32_t> generation;
}  // namespace vlog_internal

// The full check of a site (called when the inline check cannot decide).
bool VLogIsOnForSite(std::atomic<int32_t>* site, int level, const char* file, size_t file_len);

// Computes the module's level for `file`, caches it in the site and returns it.
int InitVLogLevelOfSite(std::atomic<int32_t>* site, const char* file, size_t file_len);

// Sets or adds a pattern; returns the level that applied to the pattern before.
int SetVLOGLevel(const char* pattern, size_t pattern_len, int level);

// Glob match over the whole text: '?' is any one character, '*' any sequence (including '/').
bool VModuleGlobMatch(const char* pattern, size_t pattern_len, const char* text, size_t text_len);

inline bool VLogSiteIsOn(std::atomic<int32_t>* site, int level, const char* file) {
  const uint32_t word = static_cast<uint32_t>(site->load(std::memory_order_relaxed));
  const uint32_t current = vlog_internal::generation.load(std::memory_order_relaxed);
  if ((word & 0xffff) == (current & 0xffff) && static_cast<int16_t>(word >> 16) < level) {
    return false;
  }
  return VLogIsOnForSite(site, level, file, std::strlen(file));
}

}  // namespace base

// Whether VLOG(level) at this statement is on; each use has its own static site word.
#define VLOG_IS_ON(verbose_level)                                 \
  ::base::VLogSiteIsOn(                                           \
      []() -> std::atomic<int32_t>* {                             \
        static std::atomic<int32_t> base_vlog_site_{0};           \
        return &base_vlog_site_;                                  \
      }(),                                                        \
      (verbose_level), __FILE__)

#endif  // BASE_VLOG_IS_ON_H_
