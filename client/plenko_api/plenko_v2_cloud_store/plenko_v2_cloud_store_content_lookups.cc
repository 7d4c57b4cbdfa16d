// The answers of the store's small look-ups: generated item ids, a file's revisions (all or one)
// and the root folder's id. Each completion calls its callback exactly once; an answer the store
// cannot read is a failure, never a success with empty data.
#include <memory>
#include <string>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "apiclient/transport/client_service.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/plenko_api/plenko_util_errors.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store/revision_conversion.h"
#include "client/plenko_api/v2/file.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/revision.pb.h"

namespace ombrel {
namespace {

// Fills `response` from a parsed revision list: one revision per element of "items", in order.
void FillRevisions(const zarnok_plenko_api::RevisionList& list,
                   plenko::ds::ListRevisionsResponse* response) {
  for (const zarnok_plenko_api::Revision& resource : list.get_items()) {
    ConvertRevision(resource, response->add_revision());
  }
}

void FillRevisions(const zarnok_plenko_api::Revision& resource,
                   plenko::ds::GetRevisionResponse* response) {
  ConvertRevision(resource, response->mutable_revision());
}

}  // namespace

void PlenkoV2CloudStoreImpl::OnFetchCloudIdsComplete(Trace trace,
                                                     const GenerateIdsCallback& callback,
                                                     zarnokapis_client::HttpRequest* http_request) {
  auto response = std::make_unique<plenko::ds::GenerateIdsResponse>();
  LogHttpResponse(OMBREL_LOCATION("OnFetchCloudIdsComplete"), *http_request->response(),
                  http_request->url());
  const plenko::ds::ExtendedStatus outcome =
      GetErrorComponents(*http_request->response(), read_bucket());
  if (outcome.status() != plenko::ds::SUCCESS) {
    response->set_status(outcome.status());
    trace.SetSuccess(false);
    callback(std::move(response));
    return;
  }
  trace.Reset();
  std::unique_ptr<zarnok_plenko_api::GeneratedIds> ids =
      zarnok_plenko_api::GeneratedIds::NewCapsule();
  if (!zarnokapis_client::ClientServiceRequest::ParseResponseBody(http_request->response(),
                                                                  ids.get())
           .ok()) {
    OMBREL_LOG(ERROR) << "Error parsing generate IDs response.";
    response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    callback(std::move(response));
    return;
  }
  for (const std::string& id : ids->get_ids()) response->add_id(id);
  // Duplicates are kept: the caller learns of them through the failed check only.
  OMBREL_CHECK_WITH_CODE(
      metrics_delegate_,
      static_cast<size_t>(response->id_size()) ==
          absl::flat_hash_set<std::string>(response->id().begin(), response->id().end()).size(),
      0xD0362914u);
  response->set_status(plenko::ds::SUCCESS);
  callback(std::move(response));
}

template <typename Resource, typename Response>
void PlenkoV2CloudStoreImpl::OnRevisionAnswer(Trace trace, const Location& location,
                                              const std::function<void(const Response&)>& callback,
                                              zarnokapis_client::HttpRequest* http_request) {
  LogHttpResponse(location, *http_request->response(), http_request->url());
  Response response;
  const plenko::ds::ExtendedStatus outcome =
      GetErrorComponents(*http_request->response(), read_bucket());
  response.set_status(outcome.status());
  if (!outcome.message().empty()) response.set_error_message(outcome.message());
  if (outcome.status() != plenko::ds::SUCCESS) {
    trace.SetSuccess(false);
    callback(response);
    return;
  }
  trace.Reset();
  std::unique_ptr<Resource> resource = Resource::NewCapsule();
  if (zarnokapis_client::ClientServiceRequest::ParseResponseBody(http_request->response(),
                                                                 resource.get())
          .ok()) {
    FillRevisions(*resource, &response);
  } else {
    response.set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    response.set_error_message(DescribeTransportError(*http_request->response()));
  }
  callback(response);
}

void PlenkoV2CloudStoreImpl::OnListRevisionsComplete(
    Trace trace, const std::function<void(const plenko::ds::ListRevisionsResponse&)>& callback,
    zarnokapis_client::HttpRequest* http_request) {
  OnRevisionAnswer<zarnok_plenko_api::RevisionList>(
      std::move(trace), OMBREL_LOCATION("OnListRevisionsComplete"), callback, http_request);
}

void PlenkoV2CloudStoreImpl::OnGetRevisionComplete(
    Trace trace, const std::function<void(const plenko::ds::GetRevisionResponse&)>& callback,
    zarnokapis_client::HttpRequest* http_request) {
  OnRevisionAnswer<zarnok_plenko_api::Revision>(
      std::move(trace), OMBREL_LOCATION("OnGetRevisionComplete"), callback, http_request);
}

void PlenkoV2CloudStoreImpl::OnGetRootIdComplete(
    Trace trace, const std::function<void(plenko::ds::Status, std::string)>& callback,
    const plenko::ds::UserAccountResponse& response) {
  if (response.status() != plenko::ds::SUCCESS) {
    trace.SetSuccess(false);
    callback(response.status(), std::string());
    return;
  }
  // A successful answer without a root id cannot be used to find the root: a failure, so that
  // no caller takes the empty id for the root.
  const std::string& root_id = response.account().metadata().root_folder_id();
  if (root_id.empty()) {
    OMBREL_LOG(ERROR) << "Got empty root id";
    trace.SetSuccess(false);
    callback(plenko::ds::UNAVAILABLE_RESOURCE, std::string());
    return;
  }
  trace.Reset();
  callback(plenko::ds::SUCCESS, root_id);
}

}  // namespace ombrel
