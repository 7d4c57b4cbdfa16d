// The operations of the direct-JSON store that are not built yet: each answers UNSUPPORTED at once
// and logs that it is not built, so that callers see a plain failure rather than a silent success.
// Building an operation means deleting its one definition here and defining it in its group's file.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/base/logging.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"
#include "client/proto/activity_minimal.pb.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/app.pb.h"
#include "dataservice/proto/approval.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/dumpombrel_stats.pb.h"
#include "dataservice/proto/enterprise_metadata.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/revision.pb.h"
#include "dataservice/proto/suggest.pb.h"
#include "dataservice/proto/user_pref.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {
namespace {

plenko::ds::Status NotBuilt(const char* operation) {
  OMBREL_LOG(ERROR) << operation << ": not built";
  return plenko::ds::UNSUPPORTED;
}

template <typename Response>
Response NotBuiltAnswer(const char* operation) {
  Response answer;
  answer.set_status(NotBuilt(operation));
  return answer;
}

template <typename Response>
std::unique_ptr<Response> NotBuiltOwned(const char* operation) {
  return std::make_unique<Response>(NotBuiltAnswer<Response>(operation));
}

}  // namespace

void PlenkoV2CloudStoreNoCombraImpl::GetResumableUploadUrl(const plenko::ds::Item&, const MutateItemRequest&, std::function<void(plenko::ds::Status, std::string)> callback) {
  callback(NotBuilt("GetResumableUploadUrl"), std::string());
}

void PlenkoV2CloudStoreNoCombraImpl::GetResumableUploadStatus(const std::string&, std::function<void(plenko::ds::Status, int64_t)> callback) {
  callback(NotBuilt("GetResumableUploadStatus"), 0);
}

void PlenkoV2CloudStoreNoCombraImpl::ResumableUpload(const std::string&, const plenko::ds::Item&, int64_t, int64_t, CacheStream*, ContentCache*, MutateCallback callback) {
  callback(NotBuiltAnswer<plenko::ds::MutateItemResponse>("ResumableUpload"));
}

}  // namespace ombrel
