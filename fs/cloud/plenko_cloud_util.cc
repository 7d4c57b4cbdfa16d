// The user agent.
#include "fs/cloud/plenko_cloud_util.h"

#include <vector>

#include "client/base/logging.h"
#include "fs/common/build_info.h"

namespace ombrel::fs {

std::string GetUserAgent(const PlenkoCreateOptions& create_options,
                         const std::function<plenko::ds::Status(std::string*)>& get_os_description,
                         const std::function<bool()>& is_canary) {
  std::vector<std::string> items;
  if (create_options.has_os_name() && create_options.has_os_version()) {
    items.push_back(create_options.os_name());
    items.push_back("OSVer=" + create_options.os_version());
  } else {
    std::string description;
    const plenko::ds::Status status = get_os_description(&description);
    if (status == plenko::ds::SUCCESS) {
      items.push_back(description);
    } else {
      OMBREL_LOG(ERROR) << "Failed to get OS Version: " << "Status::" << plenko::ds::Status_Name(status);
    }
  }
  if (is_canary()) items.push_back("Canary");

  std::string agent = std::string("ZarnokPlenkoFS/") + kPlenkoFSVersion;
  const char* separator = " (";
  for (const std::string& item : items) {
    if (item.find_first_not_of(' ') == std::string::npos) continue;
    agent += separator;
    agent += item;
    separator = "; ";
  }
  if (separator[0] == ';') agent += ")";
  return agent;
}

}  // namespace ombrel::fs
