// Settings of the loaded-image inspection module. Only its flag and its initialiser declaration
// exist in this program; nothing reads either.
#pragma once

#include "base/commandlineflags.h"

DECLARE_V1_bool(util_os_core_image_info_use_realpath);
