// The time-zone source of the whole program. The Abseil time library loads a zone's rules through a
// replaceable source factory; this module installs its own: "Etc/Unknown" maps to "Etc/GMT", the
// system's zone files are asked first, and when they fail, a zone compiled into the program
// (America/Los_Angeles, also as "crit:America/Los_Angeles") is served from memory with one raw
// WARNING. Every zone load of the program passes through it.
#ifndef BASE_TIME_ZONE_INFO_SOURCE_H_
#define BASE_TIME_ZONE_INFO_SOURCE_H_

#include <cstddef>
#include <memory>
#include <string>

#include "absl/time/internal/cctz/include/cctz/zone_info_source.h"

namespace base {

// A zone source over a byte range in memory.
class MemZoneInfoSource : public absl::time_internal::cctz::ZoneInfoSource {
 public:
  MemZoneInfoSource(const void* data, size_t size)
      : position_(static_cast<const char*>(data)), end_(position_ + size) {}
  // Copies min(length, bytes left) bytes and returns the count.
  size_t Read(void* buffer, size_t length) override;
  // Advances by min(offset, bytes left); always succeeds (returns 0).
  int Skip(size_t offset) override;
  std::string Version() const override { return ""; }

 private:
  const char* position_;
  const char* end_;
};

// The factory that the Abseil time library calls (exposed for tests).
std::unique_ptr<absl::time_internal::cctz::ZoneInfoSource> ZoneInfoSourceFactory(
    const std::string& name,
    const std::function<std::unique_ptr<absl::time_internal::cctz::ZoneInfoSource>(
        const std::string&)>& default_factory);

}  // namespace base

#endif  // BASE_TIME_ZONE_INFO_SOURCE_H_
