// Batched mutations: every element of a push runs through the store's own mutation operations
// inside one batch window, so that all their requests travel together, and the answers come back
// in element order, each checked against the item it had to name. Also the content upload of an
// existing item and the upload URLs.
#include <tuple>
#include <utility>

#include "client/base/callbacks.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/plenko_api/plenko_util_no_combra/field_selectors.h"
#include "client/plenko_api/plenko_util_no_combra/http_request.h"
#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/cache_stream_provider.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/mutation_bodies.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"

namespace ombrel {
namespace {

constexpr uint32_t kNoContentItemCheck = 0x5A1C0701;
constexpr uint32_t kChosenIdCheck = 0x5A1C0702;
constexpr uint32_t kUnsupportedTypeCheck = 0x5A1C0703;
constexpr uint32_t kContentItemCheck = 0x5A1C0704;
constexpr uint32_t kContentItemIdCheck = 0x5A1C0705;
constexpr uint32_t kNoSessionCheck = 0x5A1C0706;
constexpr uint32_t kWholeContentCheck = 0x5A1C0707;
constexpr uint32_t kAnswerCountCheck = 0x5A1C0708;

plenko::ds::MutateItemResponse Failure(plenko::ds::Status status, const char* message) {
  plenko::ds::MutateItemResponse response;
  response.set_status(status);
  response.set_error_message(message);
  return response;
}

// A success must name the item it was sent for; one that names another answers another request.
void MatchExpectedId(const std::string& expected, plenko::ds::MutateItemResponse* response) {
  if (response->status() != plenko::ds::SUCCESS || expected.empty()) return;
  if (!response->has_item_id()) {
    response->set_item_id(expected);
    return;
  }
  if (response->item_id() == expected) return;
  *response = Failure(plenko::ds::TEMPORARILY_UNAVAILABLE, "Received responses out-of-order");
}

}  // namespace

void PlenkoV2CloudStoreNoCombraImpl::BatchMutate(std::vector<BatchContext> batch,
                                                 ContentCache* content_cache,
                                                 BatchMutateCallback callback) {
  PromiseAll<plenko::ds::MutateItemResponse> answers;
  auto ids = std::make_shared<std::vector<std::string>>();
  ids->reserve(batch.size());
  BeginBatch(0);
  for (BatchContext& context : batch) {
    const MutateCallback next = answers.GetNext();
    ids->push_back(MutateInBatch(context, content_cache, next));
  }
  FlushBatch();
  answers.Then([self = shared_from_this(), ids, callback = std::move(callback)](
                   std::vector<std::tuple<plenko::ds::MutateItemResponse>> results) {
    std::vector<plenko::ds::MutateItemResponse> responses;
    responses.reserve(results.size());
    for (auto& result : results) responses.push_back(std::move(std::get<0>(result)));
    OMBREL_CHECK_WITH_CODE(self->metrics_delegate_, ids->size() == responses.size(),
                           kAnswerCountCheck);
    for (size_t i = 0; i < responses.size() && i < ids->size(); ++i) {
      MatchExpectedId((*ids)[i], &responses[i]);
    }
    callback(std::move(responses));
  });
}

std::string PlenkoV2CloudStoreNoCombraImpl::MutateInBatch(BatchContext& context,
                                                          ContentCache* content_cache,
                                                          const MutateCallback& next) {
  if (context.metadata_request == nullptr) {
    return UploadContentInBatch(context, content_cache, next);
  }
  const MutateItemRequest& request = *context.metadata_request;
  const bool no_content_item = context.item_for_content_upload == nullptr;
  switch (request.type()) {
    case MutateItemRequest::COPY_ITEM:
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, no_content_item, kNoContentItemCheck);
      Copy(request, next);
      return "";
    case MutateItemRequest::CREATE_ITEM:
      if (!request.is_team_plenko()) {
        OMBREL_CHECK_WITH_CODE(metrics_delegate_, !request.existing_item_id().empty(),
                               kChosenIdCheck);
      }
      if (context.has_content()) {
        CreateWithContent(request, context, content_cache, next);
      } else {
        Create(request, next);
      }
      return request.existing_item_id();
    case MutateItemRequest::DELETE_ITEM:
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, no_content_item, kNoContentItemCheck);
      Delete(request, next);
      return "";
    case MutateItemRequest::UPDATE_ITEM:
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, no_content_item, kNoContentItemCheck);
      Update(request, next);
      return request.id();
    case MutateItemRequest::REMOVE_ITEM:
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, no_content_item, kNoContentItemCheck);
      Remove(request, next);
      return request.id();
    default:
      OMBREL_LOG(ERROR) << "Unsupported mutation type for batching. Please add support in "
                        << "BatchMutate";
      next(Failure(plenko::ds::UNSUPPORTED, "Batching unsupported."));
      ReportFailedCheck(metrics_delegate_, kUnsupportedTypeCheck, "false", OMBREL_FROM_HERE);
      return "";
  }
}

std::string PlenkoV2CloudStoreNoCombraImpl::UploadContentInBatch(BatchContext& context,
                                                                 ContentCache* content_cache,
                                                                 const MutateCallback& next) {
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, context.item_for_content_upload != nullptr,
                              kContentItemCheck)) {
    // Nothing says which item the content belongs to: nothing can be sent.
    next(Failure(plenko::ds::INVALID_ARGUMENT, "Content upload without an item"));
    return "";
  }
  const plenko::ds::Item& item = *context.item_for_content_upload;
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !IsLocalId(item.id()), kContentItemIdCheck);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, context.resumable_upload_url.empty(), kNoSessionCheck);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, context.offset == 0, kWholeContentCheck);
  if (no_combra::AnswerIfUnsendable(item.id(), next)) return item.id();
  const std::string url =
      MakeUploadUrl(item.id(), false,
                    context.request_descriptor.value_or(plenko::ds::DataserviceRequestDescriptor()));
  Upload(url, false, item.mime_type(), context.offset, context.entry_size - context.offset,
         context.input_stream, content_cache, item.stable_id(), next);
  return item.id();
}

void PlenkoV2CloudStoreNoCombraImpl::CreateWithContent(const MutateItemRequest& request,
                                                       BatchContext& context,
                                                       ContentCache* content_cache,
                                                       const MutateCallback& next) {
  std::unique_ptr<no_combra::HttpRequest> http_request =
      MakeFileCreationRequest(request, "multipart");
  http_request->body_parts().push_back(std::make_unique<no_combra::CacheStreamProvider>(
      context.input_stream, content_cache, metrics_delegate_, upload_tracker_, context.offset,
      context.entry_size - context.offset, request.stable_id()));
  ProcessRequest(std::move(http_request),
                 [self = shared_from_this(), request, next](
                     const plenko::ds::ExtendedStatus& status, json::Parser* parser) {
                   if (status.http_code() == 409) {
                     self->HandleFileCreationConflict(request, next);
                   } else {
                     self->HandleMutateItemResponse(status, parser, next, false);
                   }
                 });
}

void PlenkoV2CloudStoreNoCombraImpl::Upload(const std::string& url, bool resumable,
                                            const std::string& mime_type, int64_t offset,
                                            int64_t length, CacheStream* stream,
                                            ContentCache* content_cache, int64_t stable_id,
                                            const MutateCallback& callback) {
  auto request = std::make_unique<no_combra::HttpRequest>(url, kPut);
  if (offset > 0) {
    request->SetHeader("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                            std::to_string(offset + length - 1) + "/" +
                                            std::to_string(offset + length));
  }
  request->SetHeader("Content-Type", mime_type);
  request->body_parts().push_back(std::make_unique<no_combra::CacheStreamProvider>(
      stream, content_cache, metrics_delegate_, upload_tracker_, offset, length, stable_id));
  request->set_map_401_to_404(resumable && options_.handle_unauthorized_resumable_uploads());
  ProcessRequest(std::move(request),
                 [self = shared_from_this(), callback](const plenko::ds::ExtendedStatus& status,
                                                       json::Parser* parser) {
                   self->HandleMutateItemResponse(status, parser, callback, false);
                 });
}

std::string PlenkoV2CloudStoreNoCombraImpl::MakeUploadUrl(
    const std::string& item_id, bool resumable,
    const plenko::ds::DataserviceRequestDescriptor& descriptor) {
  const bool shared = options_.use_shared_plenkos_api();
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(upload_url_);
  url.AppendPath("files").AppendPathSegment(item_id);
  no_combra::AddEnforceSingleParent(url, api_options_);
  // The body of a one-request upload is the content alone, which is what "media" names.
  url.AddParam("uploadType", resumable ? "resumable" : "media");
  url.AddParam(shared ? "supportsAllPlenkos" : "supportsTeamPlenkos", "true");
  url.AddParam("fields", no_combra::FieldsToString(default_fields_, false, shared));
  url.AddRequestDescriptor(descriptor);
  return url.url();
}

}  // namespace ombrel
