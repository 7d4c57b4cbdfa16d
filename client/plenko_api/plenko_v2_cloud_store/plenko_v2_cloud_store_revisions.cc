// The senders of the store's small read look-ups: fresh item ids from the service, a file's
// revision list and one revision. Each builds one request, sends it through the read bucket under
// its own span and hands the answer to its reader, which calls the callback exactly once (never
// after `Shutdown`).
#include <memory>
#include <string>
#include <utility>

#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/metrics_delegate.h"
#include "client/common/sqlite_api.h"
#include "client/plenko_api/plenko_v2_cloud_store/mutation_request_bodies.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/v2/plenko_service.h"
#include "client/proto/field_event.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/revision.pb.h"

namespace ombrel {
namespace {

// Site code of the check on the kind of ids asked for.
constexpr uint32_t kGenerateIdsTypeCheck = 0x1D5A0001;

// The service's name of the kind of ids, or null for a kind it does not hand out.
const char* GenerateIdsSpace(plenko::ds::GenerateIdsRequest::Type type) {
  switch (type) {
    case plenko::ds::GenerateIdsRequest::FILES:
      return "files";
    case plenko::ds::GenerateIdsRequest::SHORTCUTS:
      return "shortcuts";
    default:
      return nullptr;
  }
}

}  // namespace

void PlenkoV2CloudStoreImpl::SendReadLookup(
    std::shared_ptr<zarnokapis_client::ClientServiceRequest> request, int trace_kind,
    const Location& location, TracedCompletion completion) {
  Trace trace = StartTraceByKind(tracer_, trace_kind, {}, location);
  // The completion holds the request so that it lives until its answer has been read.
  ExecuteMethodWithToken(read_bucket(), request,
                         [self = shared_from_this(), request, trace,
                          completion = std::move(completion)](
                             zarnokapis_client::HttpRequest* http_request) {
                           completion(trace, http_request);
                         });
}

void PlenkoV2CloudStoreImpl::FetchCloudIds(const plenko::ds::GenerateIdsRequest& request,
                                           GenerateIdsCallback callback) {
  auto generate = service_->get_files().NewGenerateIdsRequest(credential_.get());
  generate->set_max_results(request.has_limit() ? request.limit()
                                                : api_options_.num_prefetched_cloud_ids());
  generate->set_space("plenko");
  if (const char* type = GenerateIdsSpace(request.type()); type != nullptr) {
    generate->set_type(type);
  } else {
    OMBREL_LOG(ERROR) << "Generate IDs type " << static_cast<int>(request.type())
                      << " is not supported";
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, false, kGenerateIdsTypeCheck);
  }
  if (options_.has_feature_label()) generate->set_feature_label(options_.feature_label());
  SendReadLookup(Share(std::move(generate)), TIRSA_FILES_GENERATEIDS,
                 OMBREL_LOCATION("FetchCloudIds"),
                 [this, callback = std::move(callback)](
                     Trace trace, zarnokapis_client::HttpRequest* http_request) {
                   OnFetchCloudIdsComplete(std::move(trace), callback, http_request);
                 });
}

void PlenkoV2CloudStoreImpl::ListRevisions(
    const plenko::ds::ListRevisionsRequest& request,
    std::function<void(const plenko::ds::ListRevisionsResponse&)> callback) {
  auto list = service_->get_revisions().NewListRequest(credential_.get(), request.item_id());
  if (request.has_request_descriptor()) {
    ApplyRequestDescriptor(request.request_descriptor(), list.get());
  }
  if (options_.has_feature_label()) list->set_feature_label(options_.feature_label());
  SendReadLookup(Share(std::move(list)), TIRSA_REVISIONS_LIST, OMBREL_LOCATION("ListRevisions"),
                 [this, callback = std::move(callback)](
                     Trace trace, zarnokapis_client::HttpRequest* http_request) {
                   OnListRevisionsComplete(std::move(trace), callback, http_request);
                 });
}

void PlenkoV2CloudStoreImpl::GetRevision(
    const plenko::ds::GetRevisionRequest& request,
    std::function<void(const plenko::ds::GetRevisionResponse&)> callback) {
  // The one look-up that never carries the feature label.
  auto get = service_->get_revisions().NewGetRequest(credential_.get(), request.item_id(),
                                                     request.revision_id());
  if (request.has_request_descriptor()) {
    ApplyRequestDescriptor(request.request_descriptor(), get.get());
  }
  SendReadLookup(Share(std::move(get)), TIRSA_REVISIONS_GET, OMBREL_LOCATION("GetRevision"),
                 [this, callback = std::move(callback)](
                     Trace trace, zarnokapis_client::HttpRequest* http_request) {
                   OnGetRevisionComplete(std::move(trace), callback, http_request);
                 });
}

}  // namespace ombrel
