// The table of time zones compiled into the program, sorted by name.
#ifndef BASE_TIME_CRITICAL_ZONEINFO_H_
#define BASE_TIME_CRITICAL_ZONEINFO_H_

#include <cstddef>
#include <cstdint>

namespace base::time_internal {

struct CriticalZone {
  const char* name;
  const unsigned char* data;
  size_t size;
  // An identifier of the data that nothing reads.
  uint8_t digest[16];
};

extern const CriticalZone kCriticalZones[];
extern const size_t kCriticalZoneCount;

}  // namespace base::time_internal

#endif  // BASE_TIME_CRITICAL_ZONEINFO_H_
