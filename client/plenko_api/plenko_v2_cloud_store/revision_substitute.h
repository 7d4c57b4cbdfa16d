// The choice of a revision to download in place of one whose range the service refused (HTTP
// 416): a different revision of the same size, the newest first.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_REVISION_SUBSTITUTE_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_REVISION_SUBSTITUTE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "dataservice/proto/revision.pb.h"

namespace ombrel {

// The id of the newest revision of `revisions` (by modified time) whose id is not `revision_id`
// and whose size is `total_size`; none when there is no such revision.
std::optional<std::string> PickSubstituteRevision(
    const plenko::ds::ListRevisionsResponse& revisions, const std::string& revision_id,
    int64_t total_size);

// The key of the substitution cache for `revision_id` at `total_size`: "r7:1048576".
std::string RevisionSubstitutionKey(const std::string& revision_id, int64_t total_size);

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_REVISION_SUBSTITUTE_H_
