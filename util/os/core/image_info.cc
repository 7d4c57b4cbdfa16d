#include "util/os/core/image_info.h"

#include "base/zarnokinit.h"

DEFINE_V1_bool(util_os_core_image_info_use_realpath, true,
               "Call realpath on images loaded into the process");

// Declared for the module-initialiser registry; nothing in this program runs initialisers.
REGISTER_MODULE_INITIALIZER(util_os_core_image_info_initializer, {})

namespace util::internal {
// Referenced by the thread library so that a static link keeps the registrations above.
void LinkImageInfo() {}
}  // namespace util::internal
