// The commit flow's object and the helpers its paths share. The flow is one object per mutation
// request; its paths live in separate files (commit_flow.cc: entry, ids, copies, deletes and the
// recording of the operation; commit_flow_create.cc; commit_flow_update.cc;
// commit_flow_cancel_upload.cc). Only those files include this header: everyone else goes through
// RunCommitFlow (commit_flow.h).
//
// Threading: as commit_flow.h: inside one execution context on the sync thread, with the caller's
// transaction open. Every pointer the object holds is borrowed.

#ifndef CLIENT_SYNC_COMMIT_FLOW_INTERNAL_H_
#define CLIENT_SYNC_COMMIT_FLOW_INTERNAL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "client/proto/mutation.pb.h"
#include "client/proto/operation.pb.h"
#include "client/proto/options.pb.h"
#include "client/sync/commit_flow.h"
#include "client/sync/local_store.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {
namespace sync {
namespace commit_flow_internal {

inline constexpr char kCommitFlowFile[] = "commit_flow";
inline constexpr char kDoNotUploadProperty[] = "do-not-upload";
inline constexpr char kUploadCanceledProperty[] = "upload-canceled";
inline constexpr char kLocalTitleProperty[] = "local-title";
inline constexpr char kLocalContentModifiedDateProperty[] = "local-content-modified-date";

// How the flow writes an item of its own making: its local title is computed from its title (an
// unchanged item keeps its own) and unique among its siblings, and the transaction announces the
// change.
LocalStore::PersistOptions LocalOperationPersistOptions();

// Whether `id` names an item the service knows (not empty, not a local id).
bool IsCloudId(const std::string& id);

// The failure line of a parent-folder date update, which never names more than the status.
void LogParentTimeFailure(plenko::ds::Status status);

plenko::ds::Status PersistItemSync(const plenko::ds::Item& item,
                                   LocalStore::PersistOptions options, const char* function,
                                   LocalStore* local_store, ExecutionContext* context,
                                   std::unique_ptr<plenko::ds::Item>* stored);

plenko::ds::Status LoadItemByStableId(int64_t stable_id, LocalStore* local_store,
                                      ExecutionContext* context,
                                      std::unique_ptr<plenko::ds::Item>* item);

// The parent stable ids of `item` as a set.
absl::flat_hash_set<int64_t> ParentStableIdSet(const plenko::ds::Item& item);

class CommitFlow {
 public:
  CommitFlow(const options::InitializeOptions& options, CommitOptions commit_options,
             TransactionHelper* transaction_helper, MetricsDelegate* metrics_delegate,
             ActivityDelegate* activity_delegate, NotificationHelper* notification_helper,
             UploadTracker* upload_tracker, LocalStore* local_store, Platform* platform,
             ContentCache* content_cache, ContentContextCache* content_context_cache,
             CommitFlowDelegate* delegate, OperationQueue* operation_queue,
             std::unique_ptr<MutateItemRequest> request, plenko::ds::MutateItemResponse* response)
      : options_(options),
        commit_options_(commit_options),
        transaction_helper_(transaction_helper),
        metrics_delegate_(metrics_delegate),
        activity_delegate_(activity_delegate),
        notification_helper_(notification_helper),
        upload_tracker_(upload_tracker),
        local_store_(local_store),
        platform_(platform),
        content_cache_(content_cache),
        content_context_cache_(content_context_cache),
        delegate_(delegate),
        operation_queue_(operation_queue),
        request_(std::move(request)),
        response_(response) {}

  plenko::ds::Status Run(ExecutionContext* context);

 private:
  // The parents of a create, loaded in request order: a parent the store does not hold keeps its
  // status and no item.
  struct LoadedParent {
    plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
    std::unique_ptr<plenko::ds::Item> item;
  };

  plenko::ds::Status MergeIdsIntoRequest(ExecutionContext* context);
  plenko::ds::Status ProcessRequest(ExecutionContext* context);
  plenko::ds::Status ProcessCopyRequest(const plenko::ds::Item& source, ExecutionContext* context);
  plenko::ds::Status ProcessDeleteRequest(const plenko::ds::Item& item,
                                          ExecutionContext* context);
  plenko::ds::Status OnItemPersistedToStorage(const plenko::ds::Item* item, CommitOptions options,
                                              ExecutionContext* context);

  // The create path (commit_flow_create.cc).
  plenko::ds::Status ProcessCreateRequest(ExecutionContext* context);
  plenko::ds::Status CheckShortcutTarget(ExecutionContext* context,
                                         std::unique_ptr<plenko::ds::Item>* target);
  plenko::ds::Status LoadCreateParents(ExecutionContext* context,
                                       std::vector<LoadedParent>* parents);
  bool DecideCreateDoNotUpload(const std::vector<LoadedParent>& parents) const;
  plenko::ds::Status BuildCreatedItem(int64_t stable_id, const plenko::ds::Item* first_parent,
                                      const plenko::ds::Item* target, plenko::ds::Item* item);
  plenko::ds::Status PrepareCreatedContent(int64_t stable_id, ExecutionContext* context);
  plenko::ds::Status PersistCreatedItem(ExecutionContext* context,
                                        std::unique_ptr<plenko::ds::Item>* stored);
  plenko::ds::Status StoreFolderQueries(const plenko::ds::Item& folder,
                                        ExecutionContext* context);

  // The update path (commit_flow_update.cc).
  plenko::ds::Status ProcessUpdateRequest(plenko::ds::Item item, ExecutionContext* context);
  plenko::ds::Status RunUpdatingHook(plenko::ds::Item* item, ExecutionContext* context);
  plenko::ds::Status MaybeUpdateDoNotUpload(const plenko::ds::Item& item,
                                            MergeOperationOptions* merge_options,
                                            ExecutionContext* context);
  plenko::ds::Status UpdateMoveOperation(const plenko::ds::Item& item, plenko::ds::Item* updated,
                                         ExecutionContext* context);
  plenko::ds::Status PersistUpdatedItem(ExecutionContext* context,
                                        std::unique_ptr<plenko::ds::Item>* stored);

  // Cancel-upload requests (commit_flow_cancel_upload.cc).
  void MaybeProcessCancelUploadRequest();

  // Parts of OnItemPersistedToStorage.
  plenko::ds::Status GuardContentEntry(const plenko::ds::Item& item);
  plenko::ds::Status CommitLocalOnlyChange(const plenko::ds::Item* item);
  void ApplyDatesToQueuedCreates(const plenko::ds::Item& final_item);
  plenko::ds::Status MergeResourceKeysIntoOperation(ExecutionContext* context);
  plenko::ds::Status AnswerFromDelegate(const plenko::ds::Item& item, ExecutionContext* context);
  void AnswerWithOperation();

  // Loads `stable_id` and marks it as an item whose queued work cancelled out.
  plenko::ds::Status DeleteObsoleteItem(int64_t stable_id, ExecutionContext* context);

  const options::InitializeOptions options_;
  const CommitOptions commit_options_;
  TransactionHelper* const transaction_helper_;
  MetricsDelegate* const metrics_delegate_;
  ActivityDelegate* const activity_delegate_;
  NotificationHelper* const notification_helper_;
  UploadTracker* const upload_tracker_;
  LocalStore* const local_store_;
  Platform* const platform_;
  ContentCache* const content_cache_;
  ContentContextCache* const content_context_cache_;
  CommitFlowDelegate* const delegate_;
  OperationQueue* const operation_queue_;
  Operation local_operation_;
  std::unique_ptr<MutateItemRequest> request_;
  plenko::ds::MutateItemResponse* const response_;
  // A local-properties-only update of an item the store does not hold: the flow works on an item
  // made of the request's ids, which the persist must not take for a stored one.
  bool item_missing_from_local_store_ = false;
};

}  // namespace commit_flow_internal
}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_COMMIT_FLOW_INTERNAL_H_
