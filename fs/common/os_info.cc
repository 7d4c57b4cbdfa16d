// The operating system's description.
#include "fs/common/os_info.h"

#include <sys/utsname.h>

#include <cctype>

namespace ombrel::fs {

plenko::ds::Status OsDescriptionFromRelease(const std::string& release, std::string* out) {
  std::string parts[3] = {"0", "0", "0"};
  size_t position = 0;
  for (std::string& part : parts) {
    size_t end = position;
    while (end < release.size() && std::isdigit(static_cast<unsigned char>(release[end]))) ++end;
    if (end == position) break;
    part = release.substr(position, end - position);
    if (end >= release.size() || release[end] != '.') break;
    position = end + 1;
  }
  if (release.empty() || !std::isdigit(static_cast<unsigned char>(release[0]))) {
    return plenko::ds::UNAVAILABLE_RESOURCE;
  }
  *out = "Linux; OSVer=" + parts[0] + "." + parts[1] + "." + parts[2];
  return plenko::ds::SUCCESS;
}

plenko::ds::Status GetOsDescription(std::string* out) {
  struct utsname name;
  if (uname(&name) != 0) return plenko::ds::UNAVAILABLE_RESOURCE;
  return OsDescriptionFromRelease(name.release, out);
}

}  // namespace ombrel::fs
