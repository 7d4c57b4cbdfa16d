// Batched mutation of the sync-side cloud store: a caller's batch is split into four groups
// (invalid metadata mutations, answered with their validation response; metadata-only elements,
// one batch; small content with metadata, one batch; every other content element, one at a time),
// the groups run side by side and their answers are joined back into the caller's order.

#include <algorithm>
#include <iterator>
#include <utility>

#include "client/base/execution_context.h"
#include "client/base/logging.h"
#include "client/sync/cloud_store_core.h"
#include "client/sync/mutation_util.h"
#include "dataservice/status/status_text.h"

namespace ombrel {
namespace sync {

namespace {

using plenko::ds::MutateItemResponse;

enum Group : size_t {
  kInvalidGroup = 0,
  kMetadataGroup = 1,
  kMetadataWithContentGroup = 2,
  kContentUpdateGroup = 3,
};

constexpr uint32_t kJoinResultCountCode = 1853000410u;
constexpr uint32_t kJoinGroupSizeCodes[4] = {1853000411u, 1853000412u, 1853000413u, 1853000414u};
constexpr const char* kJoinGroupSizeExpressions[4] = {
    "result[0].size() == invalidation_request_indexes.size()",
    "result[1].size() == metadata_request_indexes.size()",
    "result[2].size() == metadata_with_content_request_indexes.size()",
    "result[3].size() == content_update_request_indexes.size()",
};
constexpr uint32_t kSmallUploadWithMetadataCode = 1853000415u;
constexpr uint32_t kSingleResponseCode = 1853000416u;

// The answer at a position the real data source left unanswered. Retried, so that an operation
// that may not have been sent is never taken as pushed.
MutateItemResponse MissingAnswer() {
  MutateItemResponse response;
  response.set_status(plenko::ds::TEMPORARILY_UNAVAILABLE);
  response.set_error_message("No answer was received for this batch element.");
  return response;
}

bool AnyContent(const std::vector<CloudDataSource::BatchContext>& group) {
  return std::any_of(group.begin(), group.end(), [](const CloudDataSource::BatchContext& element) {
    return element.has_content();
  });
}

}  // namespace

bool CloudStoreCore::IsResumable(const BatchContext& batch_context) const {
  return !batch_context.resumable_upload_url.empty() ||
         batch_context.entry_size >= resumable_upload_minimum_size_bytes_;
}

void CloudStoreCore::BatchMutateWithListener(std::vector<BatchContext> batch,
                                             ContentCache* content_cache,
                                             CloudStore::UploadUrlListener listener,
                                             BatchMutateCallback callback) {
  if (batch.empty()) {
    callback(Responses());
    return;
  }
  GroupIndexes indexes;
  Responses invalid_responses;
  std::array<std::vector<BatchContext>, 4> groups;
  for (size_t i = 0; i < batch.size(); ++i) {
    BatchContext& element = batch[i];
    if (element.metadata_request) {
      MutateItemResponse validation = ValidateMutateRequest(*element.metadata_request);
      if (validation.status() != plenko::ds::SUCCESS) {
        OMBREL_LOG(ERROR) << "Invalid mutation request with status "
                          << plenko::ds::StatusText(validation.status())
                          << " and error message: " << validation.error_message();
        invalid_responses.push_back(std::move(validation));
        indexes[kInvalidGroup].push_back(i);
        continue;
      }
    }
    Group group = kMetadataGroup;
    if (element.has_content()) {
      group = element.metadata_request && !IsResumable(element) ? kMetadataWithContentGroup
                                                                : kContentUpdateGroup;
    }
    indexes[group].push_back(i);
    groups[group].push_back(std::move(element));
  }

  PromiseAll<Responses> join;
  BatchMutateCallback inputs[4] = {join.GetNext(), join.GetNext(), join.GetNext(), join.GetNext()};
  inputs[kInvalidGroup](std::move(invalid_responses));
  BatchMutateInternal(std::move(groups[kMetadataGroup]), content_cache,
                      std::move(inputs[kMetadataGroup]));
  BatchMutateInternal(std::move(groups[kMetadataWithContentGroup]), content_cache,
                      std::move(inputs[kMetadataWithContentGroup]));
  if (groups[kContentUpdateGroup].empty()) {
    inputs[kContentUpdateGroup](Responses());
  } else {
    auto context = std::make_shared<SequentialBatchMutateContext>();
    std::vector<BatchContext>& uploads = groups[kContentUpdateGroup];
    context->uploads.assign(std::make_move_iterator(uploads.begin()),
                            std::make_move_iterator(uploads.end()));
    context->listener = std::move(listener);
    context->completion = std::move(inputs[kContentUpdateGroup]);
    SequentialBatchMutateInternal(std::move(context), content_cache);
  }
  join.Then([core = shared_from_this(), indexes = std::move(indexes),
             callback = std::move(callback)](std::vector<std::tuple<Responses>> result) {
    core->OnBatchMutateCompleted(indexes, callback, std::move(result));
  });
}

void CloudStoreCore::BatchMutateInternal(std::vector<BatchContext> group,
                                         ContentCache* content_cache,
                                         BatchMutateCallback group_callback) {
  if (group.empty()) {
    group_callback(Responses());
    return;
  }
  if (AnyContent(group) && QuotaExceededRecently()) {
    OMBREL_LOG(INFO) << "Quota was exceeded recently, skipping upload.";
    group_callback(MakeAnswerWithStatus<Responses>(plenko::ds::THROTTLED, group.size()));
    return;
  }
  const size_t count = group.size();
  auto shared_group = std::make_shared<std::vector<BatchContext>>(std::move(group));
  Forward(OMBREL_FROM_HERE, std::move(group_callback), count,
          [shared_group, content_cache, clock = clock_](CloudDataSource* source,
                                                        BatchMutateCallback answer) {
            // Every answer of the service carries the moment its request left.
            const int64_t sent_ms = clock->NowUnixMillis();
            source->BatchMutate(std::move(*shared_group), content_cache,
                                [sent_ms, answer = std::move(answer)](Responses responses) {
                                  for (MutateItemResponse& response : responses) {
                                    response.set_request_timestamp_ms(sent_ms);
                                  }
                                  answer(std::move(responses));
                                });
          });
}

void CloudStoreCore::OnBatchMutateCompleted(const GroupIndexes& indexes,
                                            const BatchMutateCallback& callback,
                                            std::vector<std::tuple<Responses>> result) {
  Check(result.size() == 4, kJoinResultCountCode, "result.size() == 4", OMBREL_FROM_HERE);
  size_t batch_size = 0;
  for (const std::vector<size_t>& group_indexes : indexes) batch_size += group_indexes.size();
  Responses merged(batch_size);
  for (size_t group = 0; group < indexes.size(); ++group) {
    Responses* responses = group < result.size() ? &std::get<0>(result[group]) : nullptr;
    const size_t answered = responses != nullptr ? responses->size() : 0;
    Check(answered == indexes[group].size(), kJoinGroupSizeCodes[group],
          kJoinGroupSizeExpressions[group], OMBREL_FROM_HERE);
    for (size_t j = 0; j < indexes[group].size(); ++j) {
      MutateItemResponse& slot = merged[indexes[group][j]];
      if (j >= answered) {
        slot = MissingAnswer();
        continue;
      }
      if ((*responses)[j].status() == plenko::ds::QUOTA_EXCEEDED) NoteQuotaExceeded();
      slot = std::move((*responses)[j]);
    }
  }
  callback(std::move(merged));
}

void CloudStoreCore::SequentialBatchMutateInternal(
    std::shared_ptr<SequentialBatchMutateContext> context, ContentCache* content_cache) {
  if (context->uploads.empty()) {
    BatchMutateCallback completion = std::move(context->completion);
    completion(std::move(context->responses));
    return;
  }
  BatchContext upload = std::move(context->uploads.front());
  context->uploads.pop_front();
  if (IsResumable(upload)) {
    if (is_shutdown_ || context->pool_stopped) {
      // No new upload starts once the store or its pool has stopped.
      context->responses.push_back(MakeAnswerWithStatus<MutateItemResponse>(
          is_shutdown_ ? plenko::ds::CANCELLED : plenko::ds::INTERRUPTED));
      SequentialBatchMutateInternal(std::move(context), content_cache);
      return;
    }
    auto shared_upload = std::make_shared<BatchContext>(std::move(upload));
    execution_context_pool_->Run(
        OMBREL_FROM_HERE, [core = shared_from_this(), context, content_cache,
                           shared_upload](ExecutionContext* execution_context) {
          core->ResumableUploadInternal(context, content_cache, std::move(*shared_upload),
                                        execution_context);
        });
    return;
  }
  Check(!upload.metadata_request, kSmallUploadWithMetadataCode, "!upload.metadata_request",
        OMBREL_FROM_HERE);
  std::vector<BatchContext> single;
  single.push_back(std::move(upload));
  BatchMutateInternal(std::move(single), content_cache,
                      [core = shared_from_this(), context, content_cache](Responses responses) {
                        core->OnSingleUploadComplete(context, content_cache, std::move(responses));
                      });
}

void CloudStoreCore::OnSingleUploadComplete(std::shared_ptr<SequentialBatchMutateContext> context,
                                            ContentCache* content_cache, Responses responses) {
  Check(responses.size() == 1, kSingleResponseCode, "responses.size() == 1", OMBREL_FROM_HERE);
  context->responses.push_back(responses.empty() ? MissingAnswer() : std::move(responses.front()));
  SequentialBatchMutateInternal(std::move(context), content_cache);
}

}  // namespace sync
}  // namespace ombrel
