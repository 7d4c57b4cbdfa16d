// The user agent that every service request of the application carries.
#ifndef FS_CLOUD_PLENKO_CLOUD_UTIL_H_
#define FS_CLOUD_PLENKO_CLOUD_UTIL_H_

#include <functional>
#include <string>

#include "dataservice/proto/status.pb.h"
#include "fs/proto/options.pb.h"

namespace ombrel::fs {

// "ZarnokPlenkoFS/<version>", followed by " (" and the items separated by "; " and ")" when any
// item is left: the OS (the create options' `os_name` and "OSVer=<os_version>" when both are
// present, else what `get_os_description` gives; an ERROR line when it fails), then "Canary" when
// `is_canary` says so. Items that are empty or only blanks are left out. Both functions must be
// callable.
std::string GetUserAgent(const PlenkoCreateOptions& create_options,
                         const std::function<plenko::ds::Status(std::string*)>& get_os_description,
                         const std::function<bool()>& is_canary);

}  // namespace ombrel::fs

#endif  // FS_CLOUD_PLENKO_CLOUD_UTIL_H_
