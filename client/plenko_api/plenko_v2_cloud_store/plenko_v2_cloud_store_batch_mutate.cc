// Batched mutations: a list of creates, copies, updates, deletes, removes and content uploads sent
// as one exchange under one write token, answered with exactly one response per entry, in the
// order of the entries, whatever fails on the way.
//
// Every entry owns the response slot of its position from the start, whether it is sent or
// answered at once (a create that cannot be built, an entry of no known kind), so that no answer
// can slide onto another entry. When every part is final the completion checks that each
// successful answer names the item its entry expects; an answer naming another item turns the
// whole list into retry answers, since the caller would otherwise apply it to the wrong item.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "client/base/callbacks.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/sqlite_api.h"
#include "client/common/token_bucket.h"
#include "client/plenko_api/cloud_request_batch_executor.h"
#include "client/plenko_api/plenko_util_errors.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/proto/field_event.pb.h"
#include "dataservice/proto/mutate.pb.h"

namespace ombrel {
namespace {

// Site codes of the checks of a batch.
constexpr uint32_t kBatchItemPresentCheck = 0x20210001;
constexpr uint32_t kBatchNoContentItemCheck = 0x20210002;
constexpr uint32_t kBatchCreateIdCheck = 0x20210003;
constexpr uint32_t kBatchKnownTypeCheck = 0x20210004;

constexpr int kHttpNoContent = 204;
constexpr int kHttpConflict = 409;

// What a slot holds until its part writes it.
plenko::ds::MutateItemResponse PlaceholderResponse() {
  plenko::ds::MutateItemResponse response;
  response.set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  response.set_error_message("No response.");
  return response;
}

}  // namespace

struct PlenkoV2CloudStoreImpl::MutationBatch {
  // Slot i belongs to context i; a part writes only its own slot.
  std::vector<plenko::ds::MutateItemResponse> responses;
  // The id the successful answer of context i must carry; empty: not compared.
  std::vector<std::string> expected_ids;
};

void PlenkoV2CloudStoreImpl::BatchMutate(std::vector<BatchContext> contexts,
                                         ContentCache* content_cache,
                                         BatchMutateCallback callback) {
  if (is_shut_down()) {
    OMBREL_LOG(INFO) << "Shutdown called, cloud operation.";
    return;
  }
  if (contexts.empty()) {
    callback({});
    return;
  }
  if (thread_checker_ != nullptr) {
    thread_checker_->AssertCalledOnConstructionThread(OMBREL_LOCATION("BatchMutate"));
  }
  const size_t count = contexts.size();
  auto batch = std::make_shared<MutationBatch>();
  batch->responses.assign(count, PlaceholderResponse());
  batch->expected_ids.resize(count);
  auto executor = std::make_shared<CloudRequestBatchExecutor>(
      api_options_, service_.get(), platform_, callback_factory_.get(), nullptr);
  // One bucket for every part: the write bucket's capacity follows the batch's outcome once.
  std::shared_ptr<TokenBucket> bucket = ScopedMarkTokenBucket::Create(write_bucket());
  // The parts' done functions hold the join and the join's continuation holds the batch, never
  // the other way round: a batch that is never answered (the store shut down) forms no cycle.
  PromiseAll<> join;
  size_t sent = 0;
  for (size_t i = 0; i < count; ++i) {
    const BatchSlot slot{&batch->responses[i], bucket, join.GetNext()};
    if (AddContextToBatch(contexts[i], content_cache, executor.get(), slot,
                          &batch->expected_ids[i])) {
      ++sent;
    }
  }
  bucket.reset();
  // Runs here and now when every context was answered without a request.
  join.Then([this, batch, callback = std::move(callback)] {
    OnBatchMutateComplete(callback, batch.get());
  });
  if (sent == 0) return;
  Trace trace = StartTraceByKind(tracer_, TIRSA_BATCH_REQUEST,
                                 {{"batch_size", std::to_string(count)}},
                                 OMBREL_LOCATION("BatchMutate"));
  write_bucket()->GetToken([weak = weak_from_this(), trace, executor = std::move(executor)] {
    if (std::shared_ptr<PlenkoV2CloudStoreImpl> self = weak.lock()) {
      self->ExecuteBatch(trace, executor);
    }
  });
}

bool PlenkoV2CloudStoreImpl::AddContextToBatch(const BatchContext& batch_context,
                                               ContentCache* content_cache,
                                               CloudRequestBatchExecutor* executor,
                                               const BatchSlot& slot, std::string* expected_id) {
  if (batch_context.metadata_request == nullptr) {
    const plenko::ds::Item* item_ptr = batch_context.item_for_content_upload.get();
    if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, item_ptr, kBatchItemPresentCheck)) {
      return SettleSlot(slot, plenko::ds::PLENKO_CLOUD_STORE_ERROR,
                        "Batch entry without a mutation or an item to upload.");
    }
    *expected_id = item_ptr->id();
    return AddContentUploadToBatch(batch_context, content_cache, executor, slot);
  }
  const MutateItemRequest& request = *batch_context.metadata_request;
  switch (request.type()) {
    case MutateItemRequest::COPY_ITEM:
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, !batch_context.item_for_content_upload,
                             kBatchNoContentItemCheck);
      return AddCopyRequestToBatch(request, executor, slot);
    case MutateItemRequest::CREATE_ITEM:
      if (!request.is_team_plenko()) {
        OMBREL_CHECK_WITH_CODE(metrics_delegate_, !request.existing_item_id().empty(),
                               kBatchCreateIdCheck);
      }
      *expected_id = request.existing_item_id();
      if (batch_context.has_content()) {
        return AddCreateRequestWithContentToBatch(batch_context, content_cache, executor, slot);
      }
      return AddAnsweredRequestToBatch(request, executor, slot);
    case MutateItemRequest::DELETE_ITEM:
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, !batch_context.item_for_content_upload,
                             kBatchNoContentItemCheck);
      return AddDeleteRequestToBatch(request, executor, slot);
    case MutateItemRequest::UPDATE_ITEM:
    case MutateItemRequest::REMOVE_ITEM:
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, !batch_context.item_for_content_upload,
                             kBatchNoContentItemCheck);
      *expected_id = request.id();
      return AddAnsweredRequestToBatch(request, executor, slot);
  }
  OMBREL_LOG(ERROR) << "Unsupported mutation type for batching. Please add support in "
                    << "BatchMutate" << ".";
  SettleSlot(slot, plenko::ds::UNSUPPORTED, "Batching unsupported.");
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, false, kBatchKnownTypeCheck);
  return false;
}

bool PlenkoV2CloudStoreImpl::SettleSlot(const BatchSlot& slot, plenko::ds::Status status,
                                        const char* message) {
  slot.response->set_status(status);
  if (message != nullptr) slot.response->set_error_message(message);
  slot.done();
  return false;
}

bool PlenkoV2CloudStoreImpl::AddPartToBatch(
    std::unique_ptr<zarnokapis_client::HttpRequest> http_request,
    CloudRequestBatchExecutor* executor, const BatchSlot& slot, PartHandler handle) {
  if (http_request == nullptr) {
    return SettleSlot(slot, plenko::ds::PLENKO_CLOUD_STORE_ERROR, "Request could not be built.");
  }
  executor->AddRequest(std::move(http_request),
                       MakeCallback([done = slot.done, handle = std::move(handle)](
                                        zarnokapis_client::HttpRequest* answered) {
                         if (handle(answered)) done();
                       }));
  return true;
}

void PlenkoV2CloudStoreImpl::FillPartStatus(const Location& location, const BatchSlot& slot,
                                            zarnokapis_client::HttpRequest* answered) {
  LogHttpResponse(location, *answered->response(), answered->url());
  FillMutateItemResponseStatus(*answered->response(), slot.response, slot.bucket.get());
}

bool PlenkoV2CloudStoreImpl::AddCopyRequestToBatch(const MutateItemRequest& request,
                                                   CloudRequestBatchExecutor* executor,
                                                   const BatchSlot& slot) {
  return AddPartToBatch(
      MakeCopyMethod(request)->ReleasePreparedHttpRequest(), executor, slot,
      [this, slot, source_id = request.source_id()](zarnokapis_client::HttpRequest* answered) {
        FillPartStatus(OMBREL_LOCATION("operator()"), slot, answered);
        if (slot.response->status() == plenko::ds::SUCCESS) {
          ParseMutateResponse(answered, slot.response);
          slot.response->set_item_id(source_id);
        }
        return true;
      });
}

bool PlenkoV2CloudStoreImpl::AddDeleteRequestToBatch(const MutateItemRequest& request,
                                                     CloudRequestBatchExecutor* executor,
                                                     const BatchSlot& slot) {
  SharedRequest made;
  if (request.is_team_plenko()) {
    made = MakePlenkoDeleteMethod(request);
    slot.response->set_is_team_plenko(true);
  } else {
    made = MakeDeleteMethod(request);
  }
  return AddPartToBatch(made->ReleasePreparedHttpRequest(), executor, slot,
                        [slot, id = request.id()](zarnokapis_client::HttpRequest* answered) {
                          FillPartStatus(OMBREL_LOCATION("operator()"), slot, answered);
                          slot.response->set_item_id(id);
                          return true;
                        });
}

bool PlenkoV2CloudStoreImpl::AddAnsweredRequestToBatch(const MutateItemRequest& request,
                                                       CloudRequestBatchExecutor* executor,
                                                       const BatchSlot& slot) {
  SharedRequest made;
  switch (request.type()) {
    case MutateItemRequest::CREATE_ITEM: {
      const plenko::ds::Status status = request.is_team_plenko()
                                            ? MakePlenkoCreateMethodHelper(request, &made)
                                            : MakeCreateMethod(request, &made);
      if (status != plenko::ds::SUCCESS) return SettleSlot(slot, status);
      break;
    }
    case MutateItemRequest::UPDATE_ITEM:
      made = request.is_team_plenko() ? MakePlenkoUpdateMethod(request) : MakeUpdateMethod(request);
      break;
    default:
      made = MakeRemoveMethod(request);
      break;
  }
  return AddPartToBatch(made->ReleasePreparedHttpRequest(), executor, slot,
                        [this, request, slot](zarnokapis_client::HttpRequest* answered) {
                          return OnBatchedResponse(request, slot, answered);
                        });
}

bool PlenkoV2CloudStoreImpl::OnBatchedResponse(const MutateItemRequest& request,
                                               const BatchSlot& slot,
                                               zarnokapis_client::HttpRequest* http_request) {
  plenko::ds::MutateItemResponse* response = slot.response;
  FillPartStatus(OMBREL_LOCATION("OnBatchedResponse"), slot, http_request);
  const int http_code = http_request->response()->state()->http_code();
  if (response->status() == plenko::ds::SUCCESS) {
    if (http_code == kHttpNoContent) {
      response->set_item_id(request.id());
    } else if (request.is_team_plenko()) {
      ParsePlenkoMutateResponse(http_request, response);
    } else {
      ParseMutateResponse(http_request, response);
    }
  }
  // Only a create can meet an item that already exists under its id; an update or a remove
  // answered 409 keeps the mapped status.
  if (http_code != kHttpConflict || request.type() != MutateItemRequest::CREATE_ITEM) return true;
  HandleCreateConflict(request, [response, done = slot.done](
                                    const plenko::ds::MutateItemResponse& resolved) {
    *response = resolved;
    done();
  });
  return false;
}

void PlenkoV2CloudStoreImpl::OnBatchMutateComplete(const BatchMutateCallback& callback,
                                                   MutationBatch* batch) {
  absl::flat_hash_set<std::string> expected;
  for (const std::string& id : batch->expected_ids) {
    if (!id.empty()) expected.insert(id);
  }
  bool out_of_order = false;
  for (size_t i = 0; i < batch->responses.size(); ++i) {
    plenko::ds::MutateItemResponse& response = batch->responses[i];
    if (response.status() != plenko::ds::SUCCESS) continue;
    // The placeholder's text must not travel with a success.
    response.clear_error_message();
    const std::string& expected_id = batch->expected_ids[i];
    if (expected_id.empty() || response.item_id() == expected_id) continue;
    OMBREL_LOG(ERROR) << "Received response out of order. Expected item ID " << expected_id
                      << ", received: " << response.ShortDebugString();
    if (!expected.contains(response.item_id())) {
      OMBREL_LOG(ERROR) << "Response item id doesn't match the item id of any request in the batch.";
    }
    out_of_order = true;
  }
  if (!out_of_order) {
    callback(std::move(batch->responses));
    return;
  }
  StartTraceByKind(tracer_, TIRSA_OUT_OF_ORDER_BATCH_RESPONSES, {},
                   OMBREL_LOCATION("OnBatchMutateComplete"));
  plenko::ds::MutateItemResponse retry;
  retry.set_status(plenko::ds::TEMPORARILY_UNAVAILABLE);
  retry.set_error_message("Received responses out-of-order");
  callback(std::vector<plenko::ds::MutateItemResponse>(batch->responses.size(), retry));
}

}  // namespace ombrel
