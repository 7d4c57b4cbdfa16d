// The choice of a same-size revision for a download the service refused with HTTP 416.
#include "client/plenko_api/plenko_v2_cloud_store/revision_substitute.h"

#include "absl/strings/str_cat.h"

namespace ombrel {

std::optional<std::string> PickSubstituteRevision(
    const plenko::ds::ListRevisionsResponse& revisions, const std::string& revision_id,
    int64_t total_size) {
  const plenko::ds::Revision* newest = nullptr;
  for (const plenko::ds::Revision& revision : revisions.revision()) {
    if (revision.id() == revision_id || revision.file_size() != total_size) continue;
    if (newest == nullptr || revision.modified_date_millis() > newest->modified_date_millis()) {
      newest = &revision;
    }
  }
  if (newest == nullptr) return std::nullopt;
  return newest->id();
}

std::string RevisionSubstitutionKey(const std::string& revision_id, int64_t total_size) {
  return absl::StrCat(revision_id, ":", total_size);
}

}  // namespace ombrel
