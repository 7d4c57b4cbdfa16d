// Facts about the running build: its version string, and the build kinds and release channel that
// the log banner and a few behaviours depend on.

#ifndef FS_COMMON_BUILD_INFO_H_
#define FS_COMMON_BUILD_INFO_H_

#include <string_view>

namespace ombrel::fs {

// The application's version: four dot-separated numbers. The supervising parent passes it to its
// worker, and the log banner, the resources copy and the usage log all show it.
inline constexpr char kPlenkoFSVersion[] = "43.0.8.0";

// Whether this is a developer build: fixed when the program is built; false for release builds.
bool IsDeveloperBuild();

// Whether this is a QA build: the second dot-separated piece of the version is anything but
// exactly "0". Computed once, then cached; thread-safe.
bool IsQaBuild();

// The rule of IsQaBuild for an arbitrary version string.
bool IsQaVersion(std::string_view version);

// Whether this machine follows the canary release channel: the machine-wide settings file
// "Zarnok/PlenkoFS/cv" holds the integer 1. (The desktop platform's update agent could also tag
// the installation "canary"; there is no such agent here.)
bool IsCanaryChannel();

}  // namespace ombrel::fs

#endif  // FS_COMMON_BUILD_INFO_H_
