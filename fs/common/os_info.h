// How the running operating system describes itself in the user agent of service requests.
#ifndef FS_COMMON_OS_INFO_H_
#define FS_COMMON_OS_INFO_H_

#include <string>

#include "dataservice/proto/status.pb.h"

namespace ombrel::fs {

// "Linux; OSVer=" and the kernel release as major.minor.patch (missing parts read 0), e.g.
// "Linux; OSVer=6.1.0". UNAVAILABLE_RESOURCE, with `*out` untouched, when the system names no
// release.
plenko::ds::Status GetOsDescription(std::string* out);

// The same from a kernel release text ("6.1.0-18-amd64"); exposed for tests.
plenko::ds::Status OsDescriptionFromRelease(const std::string& release, std::string* out);

}  // namespace ombrel::fs

#endif  // FS_COMMON_OS_INFO_H_
