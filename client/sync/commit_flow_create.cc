// The create path of the commit flow: a new file, folder, shortcut or shared store made locally
// gets its local id, stable id and content entry from one reservation of the local counter, its
// parenting and shortcut rules are enforced, its do-not-upload bit is decided, and it is stored
// for the common tail to queue its create.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/platform.h"
#include "client/sync/commit_flow_internal.h"
#include "client/sync/mutation_util.h"

namespace ombrel {
namespace sync {
namespace commit_flow_internal {

using plenko::ds::Item;
using plenko::ds::Status;

namespace {

// The int64 property that records the item's own modification date, next to the local one.
constexpr char kCreateModifiedDateProperty[] = "modified-date";

// Whether `item` is the root of the shared store it names (by stable ids when it has one).
bool IsSharedStoreRootItem(const Item& item) {
  return item.has_stable_id() ? item.stable_id() == item.team_plenko_stable_id()
                              : item.id() == item.team_plenko_id();
}

Status RefuseShortcutTarget(const char* message) {
  OMBREL_LOG(ERROR) << message;
  return plenko::ds::INVALID_SHORTCUT_TARGET;
}

}  // namespace

Status CommitFlow::ProcessCreateRequest(ExecutionContext* context) {
  if (options_.plenko_api_options().enforce_single_parent() &&
      (request_->parent_size() > 1 || request_->parent_stable_id_size() > 1)) {
    OMBREL_LOG(ERROR) << "Multi-parenting of items is not allowed.";
    if (metrics_delegate_ != nullptr) metrics_delegate_->RecordCreateMultiparentingRefused();
    return plenko::ds::MULTIPARENTING_NOT_ALLOWED;
  }
  bool persist_flag = commit_options_.keep_unchanged_local_title;
  std::unique_ptr<Item> target;
  if (request_->mime_type() == kShortcutMimeType) {
    const Status checked = CheckShortcutTarget(context, &target);
    if (checked != plenko::ds::SUCCESS) return checked;
    persist_flag = true;
  }

  // Two counter values per create: R names the item, R - 1 its content entry.
  int64_t stable_id = 0;
  Status status = CallSync(&LocalStore::IncrementLocalCounterByDelta, local_store_, context,
                           &stable_id, int64_t{2});
  if (status != plenko::ds::SUCCESS) return status;
  // Below 2 the content entry would get id 0 or less, which names no entry of the cache.
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, stable_id > 1, kCheckCreateCounterAboveOne)) {
    return plenko::ds::COMMIT_FLOW_ERROR;
  }

  std::vector<LoadedParent> parents;
  status = LoadCreateParents(context, &parents);
  if (status != plenko::ds::SUCCESS) return status;
  const Item* first_parent = nullptr;
  if (!parents.empty() && parents.front().status != plenko::ds::UNAVAILABLE_RESOURCE) {
    if (parents.front().status != plenko::ds::SUCCESS) return parents.front().status;
    first_parent = parents.front().item.get();
    if (first_parent->capabilities().has_can_add_children() &&
        !first_parent->capabilities().can_add_children()) {
      return plenko::ds::PERMISSION_DENIED;
    }
  }

  Item& item = *local_operation_.mutable_final_item();
  status = BuildCreatedItem(stable_id, first_parent, target.get(), &item);
  if (status != plenko::ds::SUCCESS) return status;
  if (DecideCreateDoNotUpload(parents) && options_.compute_do_not_upload_automatically()) {
    SetBoolLocalOnlyProperty(kDoNotUploadProperty, true, &item);
  }
  item.mutable_offline_data()->set_local_only(true);
  item.set_stable_id(stable_id);
  status = SetContentCacheId(stable_id - 1, &item);
  if (status != plenko::ds::SUCCESS) return status;
  if (item.mime_type() != kFolderMimeType) {
    const int64_t modified = request_->has_modified_date_millis()
                                 ? request_->modified_date_millis()
                                 : absl::ToUnixMillis(absl::Now());
    SetLocalContentModifiedDate(absl::FromUnixMillis(modified), &item);
    SetInt64LocalOnlyProperty(kCreateModifiedDateProperty, modified, &item);
    SetLocalContentSize(0, &item);
  }
  local_operation_.set_item_id(item.id());
  local_operation_.set_stable_id(stable_id);

  status = PrepareCreatedContent(stable_id, context);
  if (status != plenko::ds::SUCCESS) return status;
  status = MergeStableIdsIntoItem(&item, local_store_, context);
  if (status != plenko::ds::SUCCESS) return status;
  std::unique_ptr<Item> stored;
  status = PersistCreatedItem(context, &stored);
  if (status != plenko::ds::SUCCESS) return status;
  if (stored->mime_type() == kFolderMimeType) {
    status = StoreFolderQueries(*stored, context);
    if (status != plenko::ds::SUCCESS) return status;
  }
  // Unlike a delete or an update, a create whose folders cannot be dated fails.
  status = UpdateModificationTime(ParentStableIdSet(*stored), local_store_, context);
  if (status != plenko::ds::SUCCESS) {
    if (status != plenko::ds::INTERRUPTED) LogParentTimeFailure(status);
    return status;
  }
  CommitOptions options = commit_options_;
  options.keep_unchanged_local_title = persist_flag;
  return OnItemPersistedToStorage(stored.get(), options, context);
}

Status CommitFlow::CheckShortcutTarget(ExecutionContext* context,
                                       std::unique_ptr<Item>* target) {
  Status status = LoadItemByStableId(request_->shortcut_target_stable_id(), local_store_,
                                     context, target);
  if (status != plenko::ds::SUCCESS) return status;
  const Item& item = **target;
  if (IsSharedStoreRootItem(item)) {
    return RefuseShortcutTarget("Shortcuts cannot point to shared plenko roots");
  }
  if (item.mime_type() == kShortcutMimeType) {
    return RefuseShortcutTarget("Shortcuts cannot point to shortcuts");
  }
  if (item.trashed()) return RefuseShortcutTarget("Shortcuts cannot point to trashed items");
  std::string root_id;
  status = CallSync(&LocalStore::GetRootId, local_store_, context, &root_id);
  if (status != plenko::ds::SUCCESS) return status;
  if (item.id() == root_id) return RefuseShortcutTarget("Shortcuts cannot point to My Plenko root");
  return plenko::ds::SUCCESS;
}

Status CommitFlow::LoadCreateParents(ExecutionContext* context,
                                     std::vector<LoadedParent>* parents) {
  for (int64_t parent_stable_id : request_->parent_stable_id()) {
    LoadedParent parent;
    parent.status = LoadItemByStableId(parent_stable_id, local_store_, context, &parent.item);
    if (parent.status == plenko::ds::INTERRUPTED) return parent.status;
    parents->push_back(std::move(parent));
  }
  return plenko::ds::SUCCESS;
}

bool CommitFlow::DecideCreateDoNotUpload(const std::vector<LoadedParent>& parents) const {
  // A new shared store is always uploaded, and so is a folder unless folders may stay local.
  if (request_->is_team_plenko()) return false;
  if (!options_.enable_do_not_upload_folders() && request_->mime_type() == kFolderMimeType) {
    return false;
  }
  if (!platform_->delegate->ShouldUploadItemWithTitle(request_->title(), request_->mime_type())) {
    return true;
  }
  if (!options_.enable_do_not_upload_folders()) return false;
  for (const LoadedParent& parent : parents) {
    if (parent.status == plenko::ds::SUCCESS && IsDoNotUpload(*parent.item)) return true;
  }
  return false;
}

Status CommitFlow::BuildCreatedItem(int64_t stable_id, const Item* first_parent,
                                    const Item* target, Item* item) {
  const std::string item_id = absl::StrCat(kLocalIdPrefix, stable_id);
  std::string shared_id;
  int64_t shared_stable_id = 0;
  if (first_parent != nullptr && first_parent->has_team_plenko_id()) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, first_parent->has_team_plenko_stable_id(),
                           kCheckCreateParentHasSharedStableId);
    shared_id = first_parent->team_plenko_id();
    shared_stable_id = first_parent->team_plenko_stable_id();
  }
  const bool in_shared_store = !shared_id.empty() || shared_stable_id != 0;
  if (in_shared_store &&
      std::max(request_->parent_size(), request_->parent_stable_id_size()) > 1) {
    OMBREL_LOG(ERROR) << "Shared plenko items cannot have multiple parents.";
    return plenko::ds::TP_PARENT_LIMIT_EXCEEDED;
  }

  if (request_->is_team_plenko()) {
    *item = TeamPlenkoRootFromMutateItemRequest(*request_, item_id);
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, shared_stable_id == 0,
                           kCheckNewSharedStoreOutsideSharedStore);
    item->set_team_plenko_stable_id(stable_id);
    return plenko::ds::SUCCESS;
  }
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_,
                              ItemFromMutateItemRequest(*request_, item_id, in_shared_store, item),
                              kCheckCreateItemBuilt)) {
    return plenko::ds::COMMIT_FLOW_ERROR;
  }
  if (target != nullptr) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, !target->mime_type().empty(),
                           kCheckShortcutTargetHasMimeType);
    item->mutable_shortcut_details()->set_target_mime_type(target->mime_type());
    item->mutable_shortcut_details()->set_target_lookup_status(plenko::ds::ShortcutDetails::OK);
  }
  if (!in_shared_store) return plenko::ds::SUCCESS;
  item->set_team_plenko_id(shared_id);
  item->set_team_plenko_stable_id(shared_stable_id);
  InheritParentCapabilities(*first_parent, item);
  return plenko::ds::SUCCESS;
}

Status CommitFlow::PrepareCreatedContent(int64_t stable_id, ExecutionContext* context) {
  const int64_t content_id = stable_id - 1;
  content_cache_->SetEntryContentId(content_id, stable_id);
  if (!request_->create_content_cache_entry()) return plenko::ds::SUCCESS;
  // The file then exists in the cache with zero bytes; a cache that cannot make one leaves it to
  // the first write.
  CacheStream* stream = nullptr;
  const Status opened =
      CallSync(&ContentCache::OpenOutputStream, content_cache_, context, &stream, content_id);
  if (opened == plenko::ds::UNSUPPORTED) return plenko::ds::SUCCESS;
  if (opened != plenko::ds::SUCCESS) return opened;
  const Status closed = CallSync0(&ContentCache::Close, content_cache_, context, &stream);
  return closed == plenko::ds::INTERRUPTED ? closed : plenko::ds::SUCCESS;
}

Status CommitFlow::PersistCreatedItem(ExecutionContext* context,
                                      std::unique_ptr<Item>* stored) {
  Item item = local_operation_.final_item();
  LocalStore::PersistOptions options = LocalOperationPersistOptions();
  // With unique file names the user's name is the local title, and a taken one fails the create;
  // otherwise the store computes one from the title. (A new item has no stored local title to
  // keep, so the keep-unchanged flag of the options passed on changes nothing here.)
  if (options_.file_name_uniqueness()) {
    SetStringLocalOnlyProperty(kLocalTitleProperty, item.title(), &item);
    options.generate_local_title = false;
  }
  options.fail_if_stable_id_exists = true;
  Status status = PersistItemSync(item, options, "PersistCreatedItem", local_store_, context,
                                  stored);
  if (status != plenko::ds::SUCCESS) return status;
  return CallSync0(&LocalStore::MarkStableIdAsLocal, local_store_, context, item.stable_id(),
                   true);
}

Status CommitFlow::StoreFolderQueries(const Item& folder, ExecutionContext* context) {
  // A new folder is known to be empty: its listings, by stable id and by id, are complete.
  plenko::ds::ItemQueryRequest by_stable_id;
  by_stable_id.set_trashed(false);
  plenko::ds::ParentSpec* parent = by_stable_id.add_parent();
  parent->set_stable_id(folder.stable_id());
  plenko::ds::ItemQueryRequest by_id;
  by_id.set_trashed(false);
  by_id.add_parent()->set_value(folder.id());
  for (const plenko::ds::ItemQueryRequest* query : {&by_stable_id, &by_id}) {
    const Status status = CallSync0(&LocalStore::StoreQuery, local_store_, context, *query, true,
                                    int32_t{0}, int32_t{-1});
    if (status != plenko::ds::SUCCESS) return status;
  }
  return plenko::ds::SUCCESS;
}

}  // namespace commit_flow_internal
}  // namespace sync
}  // namespace ombrel
