#include "base/time/zone_info_source.h"

#include <algorithm>
#include <cstring>

#include "absl/base/internal/raw_logging.h"
#include "base/time/critical_zoneinfo.h"

namespace base {
namespace {

using absl::time_internal::cctz::ZoneInfoSource;

// Marks a source made from the compiled-in table.
class CriticalZoneInfoSource : public MemZoneInfoSource {
 public:
  using MemZoneInfoSource::MemZoneInfoSource;
};

const time_internal::CriticalZone* FindCriticalZone(const std::string& name) {
  const auto* begin = time_internal::kCriticalZones;
  const auto* end = begin + time_internal::kCriticalZoneCount;
  const auto* it = std::lower_bound(begin, end, name, [](const time_internal::CriticalZone& zone,
                                                         const std::string& key) {
    return std::strcmp(zone.name, key.c_str()) < 0;
  });
  return it != end && name == it->name ? it : nullptr;
}

}  // namespace

size_t MemZoneInfoSource::Read(void* buffer, size_t length) {
  const size_t count = std::min(length, static_cast<size_t>(end_ - position_));
  std::memcpy(buffer, position_, count);
  position_ += count;
  return count;
}

int MemZoneInfoSource::Skip(size_t offset) {
  position_ += std::min(offset, static_cast<size_t>(end_ - position_));
  return 0;
}

std::unique_ptr<ZoneInfoSource> ZoneInfoSourceFactory(
    const std::string& name,
    const std::function<std::unique_ptr<ZoneInfoSource>(const std::string&)>& default_factory) {
  if (name == "Etc/Unknown") return ZoneInfoSourceFactory("Etc/GMT", default_factory);
  if (auto source = default_factory(name)) return source;
  std::string key = name;
  constexpr char kCritPrefix[] = "crit:";
  if (key.rfind(kCritPrefix, 0) == 0) key = key.substr(sizeof(kCritPrefix) - 1);
  const time_internal::CriticalZone* zone = FindCriticalZone(key);
  if (zone == nullptr) return nullptr;
  ABSL_RAW_LOG(WARNING, "Falling back to critical %s zoneinfo data", zone->name);
  return std::make_unique<CriticalZoneInfoSource>(zone->data, zone->size);
}

}  // namespace base

// Replaces Abseil's weak default factory; the program's definition interposes on the shared
// library's.
namespace absl {
ABSL_NAMESPACE_BEGIN
namespace time_internal {
namespace cctz_extension {
ZoneInfoSourceFactory zone_info_source_factory = base::ZoneInfoSourceFactory;
}  // namespace cctz_extension
}  // namespace time_internal
ABSL_NAMESPACE_END
}  // namespace absl

namespace base::internal {
// Referenced from base logging so that a static link keeps the factory above.
void LinkZoneInfoSource() {}
}  // namespace base::internal
