// The push task: sends the operations that local changes left in the operation queue to the
// service, with the content of new and changed files, and records in the queue what the service
// answered. One run selects a batch of queued operations and marks them PROCESSING (committed, so
// that no other push task takes them), builds one push context per operation or per create with
// its content update, gives plain creates their cloud ids, opens the content streams, sends the
// batch in one call of the sync-side cloud store and applies every response: the operation is
// completed, queued again or failed. The engine merges the completed work into the local store.
//
// A run that fails after its PROCESSING marks were committed puts the operations it marked back to
// QUEUED in a transaction of its own, so that they are not held back until the next start-up
// (except when the run was interrupted: the library is shutting down and start-up resets them).
//
// Threading: created, run and destroyed on the sync engine's executor; the run happens in one
// execution context of the engine's pool, and the completion is called once, after that context
// has been left. Every collaborator is borrowed from the task context and outlives the task.
//
// The methods are spread over push_task.cc (the run), push_operation_selection.cc, push_context.cc,
// push_cloud_ids.cc, push_batch.cc and push_response.cc.

#ifndef CLIENT_SYNC_PUSH_TASK_H_
#define CLIENT_SYNC_PUSH_TASK_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/time/time.h"
#include "client/common/cloud_data_source.h"
#include "client/proto/mutation.pb.h"
#include "client/proto/operation.pb.h"
#include "client/proto/options.pb.h"
#include "client/proto/structured_log.pb.h"
#include "client/sync/operation_queue.h"
#include "client/sync/sync_engine_task.h"
#include "client/sync/sync_engine_task_factory.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class CacheStream;
class ContentCache;
class ExecutionContext;
class ExecutionContextPool;
class MetricsDelegate;
class StructuredLogger;
class UploadTracker;
struct Platform;

namespace sync {

class ActivityDelegate;
class CloudStore;
class ContentContextCache;
class LocalStore;
class PushDelegate;
class TransactionHelper;
struct TaskContext;

// Shared by the push task's source files.
inline constexpr char kPushTaskFile[] = "push_task";
// "Status::" and the status's name, as the push task's log lines print a status.
std::string PushStatusText(plenko::ds::Status status);

// One pushed operation, or a create with its paired content update.
struct PushContext {
  std::unique_ptr<Operation> operation;
  // A local failure of this context: anything but SUCCESS keeps it out of the batch and stands in
  // for its cloud response.
  plenko::ds::Status local_status = plenko::ds::SUCCESS;
  // The content update paired with a create; null otherwise.
  std::unique_ptr<Operation> content_op;
  // The local item whose content is uploaded; null for a metadata-only context.
  std::unique_ptr<plenko::ds::Item> item_for_content_upload;
  CacheStream* input_stream = nullptr;
  // The content went into the batch.
  bool content_attached = false;
  std::string resumable_upload_url;
  int64_t content_size = 0;
  int64_t bytes_read = 0;
  // The item's create is still queued: the upload is the first content of a new item.
  bool initial_upload = false;

  // A content update, or a create paired with one.
  bool HasContent() const;
  // The operation whose content entry is uploaded (the paired update, else the operation).
  const Operation& ContentOperation() const { return content_op ? *content_op : *operation; }
};

// What the selection of one run yields.
struct PushSelection {
  // Queue positions in selection order; a paired content update directly follows its create.
  std::vector<OperationQueueIterator> selected;
  // Why the last operation was skipped and why the walk stopped, when they did.
  StructuredLogEntry entry;
};

// The answer of CheckOperationRecency.
struct OperationRecency {
  bool too_recent = false;
  // A create of an empty file that is still open.
  bool open_empty_file = false;
};

class PushTaskImpl : public SyncEngineTask {
 public:
  // Borrows the services of `context`; `push_delegate` may be null.
  PushTaskImpl(TypeId type, PushTaskOptions push_options, const options::InitializeOptions& options,
               PushDelegate* push_delegate, TaskContext* context);
  ~PushTaskImpl() override;

  void Run(Completion done) override;
  const TypeId& GetTypeId() const override { return type_; }
  // Final once the push contexts are built.
  bool HasCopyOperation() const override { return has_copy_operation_; }
  bool CreatesSharedPlenkoRoot() const override { return creates_shared_plenko_root_; }

  // --- Selection (push_operation_selection.cc). ----------------------------------------------
  plenko::ds::Status SelectOperationsToProcess(OperationQueue* queue, PushSelection* selection,
                                               ExecutionContext* context);
  // Whether the operation (or its open content) changed too recently to be pushed. `now_ms` is
  // the current Unix time in milliseconds.
  static OperationRecency CheckOperationRecency(const Operation& operation,
                                                absl::Duration upload_idle_delay,
                                                const ContentContextCache* content_contexts,
                                                int64_t empty_file_delay_ms, int64_t now_ms);
  // A folder delete, or a folder update that changes its trashed state or its parents.
  static bool HasRecursivePropagation(const Operation& operation);

  // --- Push contexts and streams (push_context.cc). ---------------------------------------------
  plenko::ds::Status FillPushContexts(const PushSelection& selection, OperationQueue* queue,
                                      TransactionHelper* helper, ExecutionContext* context);
  plenko::ds::Status LookUpContentItems(ExecutionContext* context);
  plenko::ds::Status OpenContentCacheStreams(ExecutionContext* context);

  // --- Cloud ids (push_cloud_ids.cc). --------------------------------------------------------
  plenko::ds::Status PrefetchCloudIds(plenko::ds::GenerateIdsRequest::Type type,
                                      TransactionHelper* helper, ExecutionContext* context);

  // --- The batch (push_batch.cc). ------------------------------------------------------------
  // Fills `request` for the service from a metadata operation whose cloud ids are filled in.
  static plenko::ds::Status ConvertOperationToCloudRequest(const Operation& operation,
                                                           MutateItemRequest* request,
                                                           MetricsDelegate* metrics_delegate);
  plenko::ds::Status SendBatchOperationsToCloudStore(TransactionHelper* helper,
                                                     ExecutionContext* context);

  // --- Responses (push_response.cc). ---------------------------------------------------------
  // Folds one response status into the run's overall status.
  static void UpdateOverallStatus(const options::InitializeOptions& options,
                                  plenko::ds::Status* overall, plenko::ds::Status status,
                                  MetricsDelegate* metrics_delegate);

  const std::vector<PushContext>& contexts() const { return contexts_; }
  int32_t rerun_task_mode() const { return rerun_task_mode_; }

 private:
  plenko::ds::Status RunInternal(TransactionHelper* helper, ExecutionContext* context);
  // Logs and persists what a run that selected nothing leaves behind; answers NO_OP on success.
  plenko::ds::Status FinishEmptySelection(OperationQueue* queue, const PushSelection& selection,
                                          ExecutionContext* context);
  // Puts the operations this run marked PROCESSING, and that still are, back to QUEUED.
  void RequeueProcessingOperations(ExecutionContext* context);
  void Report(const Completion& done, plenko::ds::Status status);
  plenko::ds::Status LoadQueue(OperationQueue* queue, ExecutionContext* context);
  plenko::ds::Status SaveQueue(OperationQueue* queue, ExecutionContext* context);
  int64_t NowMillis() const;

  // Selection helpers.
  struct SelectionWalk;
  plenko::ds::Status PrepareSelection(OperationQueue* queue, SelectionWalk* walk,
                                      ExecutionContext* context);
  // The steps for a QUEUED operation without predecessors: selects it (with its paired content
  // update), or records in `walk` why it is skipped or that the selection ends.
  plenko::ds::Status SelectCandidate(OperationQueueIterator it, OperationQueue* queue,
                                     SelectionWalk* walk, PushSelection* selection,
                                     ExecutionContext* context);
  plenko::ds::Status CountResumableCandidate(const Operation& operation, SelectionWalk* walk,
                                             bool* skip, ExecutionContext* context);
  plenko::ds::Status MarkOperationProcessing(OperationQueueIterator it, OperationQueue* queue);
  void RunSharedTrashPrePass(OperationQueue* queue, bool* ready);
  void RunTrashPrePass(OperationQueue* queue, bool* ready);
  plenko::ds::Status CountResumableUploadsInFlight(const OperationQueue& queue, int64_t* count,
                                                   ExecutionContext* context);
  plenko::ds::Status GetContentEntrySize(const Operation& operation, int64_t* size,
                                         ExecutionContext* context);
  OperationQueueIterator FindContentUpdateForCreate(const Operation& create,
                                                    const OperationQueue& queue, bool* too_recent);
  void SetRerunSoon();
  OperationRecency CheckRecency(const Operation& operation) const;

  // Stream helpers.
  plenko::ds::Status OpenContextStream(PushContext* context, ExecutionContext* execution_context);
  plenko::ds::Status HandleFailedStreamOpen(PushContext* context, plenko::ds::Status failure,
                                            ExecutionContext* execution_context);
  void InstallReadObserver(PushContext* context);

  // Cloud-id helpers.
  std::vector<int64_t> CollectCloudIdPatchSet(plenko::ds::GenerateIdsRequest::Type type) const;
  plenko::ds::Status GatherCloudIds(plenko::ds::GenerateIdsRequest::Type type,
                                    const std::vector<int64_t>& patch_set,
                                    plenko::ds::GenerateIdsResponse* ids, bool* cloud_failed,
                                    ExecutionContext* context);
  plenko::ds::Status UpdateOperationQueueWithCloudIds(const std::vector<int64_t>& patch_set,
                                                      plenko::ds::GenerateIdsResponse* ids,
                                                      ExecutionContext* context);
  plenko::ds::Status TakeUsableCloudId(int64_t stable_id, plenko::ds::GenerateIdsResponse* ids,
                                       std::string* cloud_id, ExecutionContext* context);

  // Batch helpers.
  // Appends the context's entry; false when its metadata request could not be made (the failure
  // is then its local status).
  bool AddBatchEntry(PushContext* push_context, std::vector<CloudDataSource::BatchContext>* batch);
  std::vector<StructuredLogEntry> MakeBatchLogEntries(
      const std::vector<CloudDataSource::BatchContext>& batch) const;
  void LogBatchEntries(std::vector<StructuredLogEntry> entries,
                       const std::vector<plenko::ds::MutateItemResponse>& responses);
  plenko::ds::Status CloseContentStreams(ExecutionContext* context);
  // Closes the open streams without waiting for the answers.
  void ReleaseContentStreams();
  // Stores a resumable upload's session URL in the queued operation, in a transaction of its own.
  plenko::ds::Status UpdateOperationQueueWithResumableUploadUrl(int64_t operation_id,
                                                                const std::string& url,
                                                                ExecutionContext* context);

  // Response helpers.
  plenko::ds::Status OnMetadataAndContentPushed(std::vector<plenko::ds::MutateItemResponse> cloud,
                                                plenko::ds::Status* overall_status,
                                                ExecutionContext* context);
  plenko::ds::Status ProcessContextResponse(size_t index,
                                            const plenko::ds::MutateItemResponse& response,
                                            OperationQueue* queue,
                                            absl::flat_hash_map<int64_t, std::string>* mappings,
                                            plenko::ds::Status* overall, bool* all_succeeded,
                                            ExecutionContext* context);
  // Answers true when the cancelled upload's context is done.
  plenko::ds::Status MaybeProcessCancelUpload(const PushContext& context,
                                              const plenko::ds::MutateItemResponse& response,
                                              OperationQueue* queue, bool* done);
  plenko::ds::Status ProcessSingleBatchResponse(const plenko::ds::MutateItemResponse& response,
                                                const Operation& operation,
                                                const PushContext& context, OperationQueue* queue,
                                                absl::flat_hash_map<int64_t, std::string>* mappings,
                                                bool* change_added,
                                                ExecutionContext* execution_context);
  plenko::ds::Status ProcessSuccessResponse(const plenko::ds::MutateItemResponse& response,
                                            const Operation& operation,
                                            OperationQueueIterator queued, OperationQueue* queue,
                                            absl::flat_hash_map<int64_t, std::string>* mappings,
                                            bool* change_added);
  plenko::ds::Status ProcessFailureResponse(const plenko::ds::MutateItemResponse& response,
                                            const Operation& operation, const PushContext& context,
                                            OperationQueueIterator queued, OperationQueue* queue,
                                            ExecutionContext* execution_context);
  void AddItemChangeNotification(const plenko::ds::MutateItemResponse& response,
                                 const Operation& operation,
                                 absl::flat_hash_map<int64_t, std::string>* mappings);
  bool IsLastViewedOnlyFailure(const Operation& operation, plenko::ds::Status status) const;
  void AdjustBatchSize(bool all_succeeded);

  const TypeId type_;
  const absl::Duration upload_idle_delay_;
  const absl::Duration recursive_delete_idle_threshold_;
  const bool collapse_recursive_deletes_;
  const options::InitializeOptions options_;
  PushDelegate* const push_delegate_;
  UploadTracker* const upload_tracker_;
  LocalStore* const local_store_;
  ContentCache* const content_cache_;
  ContentContextCache* const content_context_cache_;
  CloudStore* const cloud_store_;
  ActivityDelegate* const activity_delegate_;
  MetricsDelegate* const metrics_delegate_;
  ExecutionContextPool* const execution_context_pool_;

  std::vector<int64_t> processed_operation_ids_;
  std::vector<std::pair<int64_t, plenko::ds::Item>> processed_uploads_;
  std::vector<std::string> out_of_sync_item_ids_;
  std::deque<std::unique_ptr<plenko::ds::ItemChange>> item_change_notifications_;
  // Not resized once built: the read observers refer to their context.
  std::vector<PushContext> contexts_;
  int32_t rerun_task_mode_ = 0;
  bool has_copy_operation_ = false;
  bool creates_shared_plenko_root_ = false;
  StructuredLogger* const structured_logger_;
  Platform* const platform_;

  // The PROCESSING marks of this run are committed and its responses are not yet applied.
  bool holds_processing_marks_ = false;
  // Read observers hold this weakly: a read reported after the task is gone changes nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Whether the item is the root of a shared plenko: its stable id is its shared store's, or, lacking
// one of the two, its id is its shared store's id.
bool IsSharedPlenkoRootItem(const plenko::ds::Item& item);

// A plain create (no copy source) of the root of a shared plenko.
bool IsSharedPlenkoRootCreate(const Operation& operation);

// The statuses a push retries by queueing the operation again.
bool IsRetryablePushStatus(const options::InitializeOptions& options, plenko::ds::Status status);

std::unique_ptr<SyncEngineTask> CreatePushTaskImpl(SyncEngineTask::TypeId type,
                                                   PushTaskOptions push_options,
                                                   const options::InitializeOptions& options,
                                                   PushDelegate* push_delegate,
                                                   TaskContext* context);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_PUSH_TASK_H_
