// Settings of the loaded-image inspection module. Only its flag and its initialiser declaration
// exist in this program; nothing reads either.
#ifndef UTIL_OS_CORE_IMAGE_INFO_H_
#define UTIL_OS_CORE_IMAGE_INFO_H_

#include "base/commandlineflags.h"

DECLARE_V1_bool(util_os_core_image_info_use_realpath);

#endif  // UTIL_OS_CORE_IMAGE_INFO_H_
