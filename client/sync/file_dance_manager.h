// The file-dance manager recognises applications' save dances (write a new file, trash or rename
// the original away, give the new file the original's name) while local mutations are committed,
// and turns them into a swap: the original cloud item keeps its identity and receives the new
// content and place (swap_flow.h).
//
// It has two faces:
// - a commit-flow delegate: remembers trashed and renamed-away items as dance cards and, when an
//   update or a create gives an item a remembered name in a remembered folder, runs the swap;
// - a push delegate: after a swap an item may have to upload content that exists only as a cloud
//   revision of the other item; the push task asks it before uploading such content, and it has
//   that revision downloaded into the item's content-cache entry first.
//
// Threading: everything runs on the sync engine's executor; the delegates are called from tasks
// running in execution contexts there, and the engine delivers download completions there too. No
// locks. A download completion arriving after the manager is gone does nothing.

#ifndef CLIENT_SYNC_FILE_DANCE_MANAGER_H_
#define CLIENT_SYNC_FILE_DANCE_MANAGER_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "client/proto/content.pb.h"
#include "client/proto/mutation.pb.h"
#include "client/proto/options.pb.h"
#include "client/sync/commit_flow_delegate.h"
#include "client/sync/operation_util.h"
#include "client/sync/push_delegate.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ContentCache;
class ExecutionContext;
class MetricsDelegate;
class StructuredLogger;

namespace sync {

class ContentContextCache;
class DanceCardManager;
class FileDanceManagerDelegate;
class LocalStore;
class OperationQueue;
class TransactionHelper;

// Failed-check codes of the file-dance manager. Never reuse or renumber.
enum FileDanceCheckCode : uint32_t {
  kCheckDanceEntryHasCacheId = 2992172719u,
  kCheckDanceEntryHasDirtyCount = 1419428773u,
  kCheckDanceEntryNotEvictable = 1631623862u,
  kCheckDancePendingDownloadKnown = 1776327241u,
  kCheckDanceRevisionIdPresent = 945832171u,
  kCheckDanceRequestIsUpdate = 2301474122u,
  kCheckDanceOriginalTitlePresent = 4079421210u,
  kCheckDanceCardParentMapped = 4136157111u,
};

// The key of an entry's pending download: "<cache id>:<item id>:<revision id>".
std::string MakePendingDownloadKey(const LocalContentEntry& entry);

class PushDelegateImpl : public PushDelegate {
 public:
  // None of the pointers is owned; `delegate` and `content_cache` must outlive this object.
  PushDelegateImpl(FileDanceManagerDelegate* delegate, MetricsDelegate* metrics_delegate,
                   ContentCache* content_cache);
  PushDelegateImpl(const PushDelegateImpl&) = delete;
  PushDelegateImpl& operator=(const PushDelegateImpl&) = delete;

  bool IsContentReadyForUpload(const plenko::ds::Item& item,
                               const LocalContentEntry& entry) override;
  bool ShouldDelayContentUpload(const plenko::ds::Item& item,
                                const LocalContentEntry& entry) override;
  void OnContentUploaded(const plenko::ds::Item& item, const LocalContentEntry& entry) override;
  plenko::ds::Status ProcessFailedContentCacheLookup(const options::InitializeOptions& options,
                                                     const plenko::ds::Item& item,
                                                     const LocalContentEntry& entry,
                                                     bool* retry_later,
                                                     ExecutionContext* context) override;

 private:
  struct PendingDownload {
    bool done = false;
    plenko::ds::Status status = plenko::ds::SUCCESS;
  };

  void StartDownload(const plenko::ds::Item& item, const LocalContentEntry& entry);
  void OnSourceContentDownloaded(const LocalContentEntry& entry, plenko::ds::Status status);
  // An empty file whose entry is gone: makes the entry exist again, empty.
  plenko::ds::Status RecreateEmptyEntry(const LocalContentEntry& entry, bool* retry_later,
                                        ExecutionContext* context);

  FileDanceManagerDelegate* const delegate_;
  MetricsDelegate* const metrics_delegate_;
  ContentCache* const content_cache_;
  absl::flat_hash_map<std::string, PendingDownload> pending_downloads_;
  // Download completions hold it weakly, so that one arriving after this object is gone does
  // nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// What the commit-flow delegate needs besides the dance cards. Every pointer is borrowed;
// `thumbnail_cache`, `content_context_cache` and `structured_logger` may be null.
struct FileDanceServices {
  LocalStore* local_store = nullptr;
  ContentContextCache* content_context_cache = nullptr;
  ContentCache* content_cache = nullptr;
  ContentCache* thumbnail_cache = nullptr;
  MetricsDelegate* metrics_delegate = nullptr;
  StructuredLogger* structured_logger = nullptr;
};

class CommitFlowDelegateImpl : public CommitFlowDelegate {
 public:
  CommitFlowDelegateImpl(FileDanceServices services, DanceCardManager* dance_cards);
  CommitFlowDelegateImpl(const CommitFlowDelegateImpl&) = delete;
  CommitFlowDelegateImpl& operator=(const CommitFlowDelegateImpl&) = delete;

  void SetMergeOperationOptions(MergeOperationOptions options) { merge_options_ = options; }

  // The item is about to be marked for deletion: its card goes.
  void OnItemDeletedFromOperationQueue(int64_t stable_id, LocalStore* local_store) override;
  // An update: a trash or a rename away leaves a card; a rename onto a card's name and folder
  // swaps the item with the card's item, and the update is then redirected to that item.
  plenko::ds::Status OnItemUpdating(const plenko::ds::Item& item,
                                    const MutateItemRequest& request,
                                    OperationQueue* operation_queue,
                                    TransactionHelper* transaction_helper, UpdateResult* result,
                                    ExecutionContext* context) override;
  // A create that takes a card's name and folder swaps the new item with the card's item.
  plenko::ds::Status OnOperationQueued(const plenko::ds::Item& item,
                                       const MutateItemRequest& request,
                                       OperationQueue* operation_queue,
                                       TransactionHelper* transaction_helper, Result* result,
                                       ExecutionContext* context) override;

 private:
  void RecordDanceCard(const plenko::ds::Item& item);
  // Points the request at every parent of a card with several parents, so that the original
  // keeps all of them.
  plenko::ds::Status MoveRequestIntoCardParents(const std::set<int64_t>& card_parents,
                                                MutateItemRequest* request,
                                                ExecutionContext* context);
  // Swaps `item` with the card item `original_stable_id` when that card is still fresh; sets
  // `result->handled` when a swap ran.
  plenko::ds::Status MaybeExecuteSwap(const plenko::ds::Item& item, int64_t original_stable_id,
                                      const std::string& title, OperationQueue* queue,
                                      TransactionHelper* transaction_helper, Result* result,
                                      ExecutionContext* context);

  const FileDanceServices services_;
  DanceCardManager* const dance_cards_;
  MergeOperationOptions merge_options_;
};

// Owns the dance cards and both delegates for the sync engine's lifetime.
class FileDanceManager {
 public:
  // `delegate` (the engine) and the services are borrowed and must outlive the manager.
  FileDanceManager(FileDanceManagerDelegate* delegate, FileDanceServices services,
                   std::unique_ptr<DanceCardManager> dance_cards);
  ~FileDanceManager();
  FileDanceManager(const FileDanceManager&) = delete;
  FileDanceManager& operator=(const FileDanceManager&) = delete;

  void SetMergeOperationOptions(MergeOperationOptions options);
  PushDelegate* push_delegate() { return push_delegate_.get(); }
  CommitFlowDelegate* commit_flow_delegate() { return commit_flow_delegate_.get(); }

 private:
  std::unique_ptr<DanceCardManager> dance_cards_;
  std::unique_ptr<PushDelegateImpl> push_delegate_;
  std::unique_ptr<CommitFlowDelegateImpl> commit_flow_delegate_;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_FILE_DANCE_MANAGER_H_
