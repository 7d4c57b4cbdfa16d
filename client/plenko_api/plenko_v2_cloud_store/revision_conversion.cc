// The service's revision resource as a data service revision.
#include "client/plenko_api/plenko_v2_cloud_store/revision_conversion.h"

#include <string>

#include "client/plenko_api/plenko_util_account.h"

namespace ombrel {
void ConvertRevision(const zarnok_plenko_api::Revision& resource, plenko::ds::Revision* revision) {
  revision->set_id(resource.get_id());
  revision->set_mime_type(resource.get_mime_type());
  ConvertUserToPermission(resource.get_last_modifying_user(),
                          revision->mutable_last_modifying_user());
  revision->set_modified_date_millis(resource.get_modified_date().seconds() * 1000);
  if (resource.has_pinned()) revision->set_pinned(resource.get_pinned());
  if (resource.has_original_filename()) {
    std::string name = resource.get_original_filename();
    if (name.size() > kMaxTextFieldBytes) name.resize(kMaxTextFieldBytes);
    revision->set_original_item_name(name);
  }
  if (resource.has_download_url()) {
    const std::string url = resource.get_download_url();
    if (HasValidSize(url, "plenkoRevision.downloadUrl")) revision->set_download_url(url);
  }
  if (resource.has_file_size()) revision->set_file_size(resource.get_file_size());
}

}  // namespace ombrel
