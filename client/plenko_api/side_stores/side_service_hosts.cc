// The process-wide side-service origins.

#include "client/plenko_api/side_stores/side_service_hosts.h"

namespace ombrel {
namespace {

SideServiceHosts& MutableSideServiceHosts() {
  static auto* const hosts = new SideServiceHosts();
  return *hosts;
}

}  // namespace

const SideServiceHosts& GetSideServiceHosts() { return MutableSideServiceHosts(); }

void SetSideServiceHosts(const SideServiceHosts& hosts) { MutableSideServiceHosts() = hosts; }

std::vector<std::string> TokenOriginsOf(const SideServiceHosts& hosts) {
  return {hosts.production_activity, hosts.preproduction_activity, hosts.staging_activity,
          hosts.development_activity, hosts.item_suggest};
}

}  // namespace ombrel
