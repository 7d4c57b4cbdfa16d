// The store's operations whose groups are not built yet. Each answers UNSUPPORTED through its
// callback at once and logs "not built", so callers see a plain failure rather than silence. A
// group's source file replaces the definitions of the operations it builds, which are then removed
// from this file.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/base/logging.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/proto/activity_minimal.pb.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/app.pb.h"
#include "dataservice/proto/approval.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/dumpombrel_stats.pb.h"
#include "dataservice/proto/enterprise_metadata.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/revision.pb.h"
#include "dataservice/proto/user_pref.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {
namespace {

void LogNotBuilt(const char* operation) {
  OMBREL_LOG(ERROR) << operation << ": not built";
}

// A response message whose only field is the status UNSUPPORTED.
template <typename Response>
Response NotBuilt(const char* operation) {
  LogNotBuilt(operation);
  Response response;
  response.set_status(plenko::ds::UNSUPPORTED);
  return response;
}

template <typename Response>
std::unique_ptr<Response> NotBuiltOwned(const char* operation) {
  return std::make_unique<Response>(NotBuilt<Response>(operation));
}

}  // namespace

void PlenkoV2CloudStoreImpl::BatchMutate(std::vector<BatchContext> batch, ContentCache*,
                                         BatchMutateCallback callback) {
  std::vector<plenko::ds::MutateItemResponse> responses(
      batch.size(), NotBuilt<plenko::ds::MutateItemResponse>("BatchMutate"));
  callback(std::move(responses));
}

}  // namespace ombrel
