// LocalStore's item writes: PersistItems with its per-item steps on the data source's worker and
// the reply that notifies and keeps the cached folder parent map current.

#include <utility>

#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/base/task_executor.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/platform.h"
#include "client/common/structured_logger.h"
#include "client/proto/structured_log.pb.h"
#include "client/sync/local_store.h"
#include "client/sync/local_store_post.h"
#include "client/sync/local_store_titles.h"
#include "client/sync/local_store_walks.h"
#include "client/sync/notification_helper.h"
#include "client/sync/pinning_util.h"
#include "dataservice/util/redacted_text.h"

namespace ombrel {
namespace sync {

using plenko::ds::Item;
using plenko::ds::Status;
using internal::Hold;
using internal::PostOnce;

namespace {

constexpr int64_t kPreloadMinimumBatch = 1000;
constexpr int64_t kFullItemLogLevel = 4;

// Items carry resource keys, which must not reach a log line.
std::string TextOf(const Item& item) { return plenko::ds::RedactedDebugString(item); }

void LogBothItems(const Item& old_item, const Item& new_item) {
  OMBREL_LOG(ERROR) << "Old item: " << TextOf(old_item);
  OMBREL_LOG(ERROR) << "New item: " << TextOf(new_item);
}

bool PropertiesEqual(const Item& a, const Item& b) {
  if (a.property_size() != b.property_size()) return false;
  for (int i = 0; i < a.property_size(); ++i) {
    const plenko::ds::LocalOnlyProperty& x = a.property(i);
    const plenko::ds::LocalOnlyProperty& y = b.property(i);
    if (x.key() != y.key() || x.bool_value() != y.bool_value() ||
        x.int64_value() != y.int64_value() || x.string_value() != y.string_value() ||
        x.binary_value() != y.binary_value()) {
      return false;
    }
  }
  return true;
}

bool ParentsEqual(const Item& a, const Item& b) {
  if (a.parent_size() != b.parent_size()) return false;
  for (int i = 0; i < a.parent_size(); ++i) {
    if (a.parent(i) != b.parent(i)) return false;
  }
  return true;
}

// Writes the entry at level 4 when it is destroyed, whatever path the item took.
class PersistLogEntry {
 public:
  PersistLogEntry(StructuredLogger* logger, const Location& location, int64_t stable_id)
      : logger_(logger), location_(location) {
    entry_.set_type(StructuredLogEntry::PERSIST_ITEM);
    entry_.set_stable_id(stable_id);
  }
  ~PersistLogEntry() {
    if (logger_ == nullptr) return;
    entry_.set_location(location_.ToString());
    logger_->LogLevel(kFullItemLogLevel, std::move(entry_));
  }
  StructuredLogEntry* entry() { return &entry_; }

 private:
  StructuredLogger* const logger_;
  const Location& location_;
  StructuredLogEntry entry_;
};

LocalStore::ChangedItem KeptRecord(Status status, Status old_status, const Item& old_item) {
  LocalStore::ChangedItem record;
  record.status = status;
  record.old_item_status = old_status;
  record.old_item = std::make_unique<Item>(old_item);
  record.new_item = std::make_unique<Item>(old_item);
  return record;
}

// Everything a batch needs on the worker, copied on the store's executor.
struct PersistBatch {
  bool file_system_schema = false;
  LocalStore::PersistOptions options;
  bool indexes_present = true;
  Location location;
  LocalDataSource* data_source = nullptr;
  Platform* platform = nullptr;
  StructuredLogger* logger = nullptr;
  MetricsDelegate* metrics = nullptr;
  LocalStore::ItemChangedCallback item_changed;
};

class BatchWriter {
 public:
  explicit BatchWriter(const PersistBatch& batch)
      : batch_(batch),
        options_(batch.options),
        data_source_(batch.data_source),
        metrics_(batch.metrics),
        titles_(batch.data_source, batch.platform, batch.metrics) {
    visitor_ = [data_source = data_source_](
                   const Item& root, const std::function<Status(Item*)>& step) {
      return VisitDescendantsForPinning(data_source, root, step);
    };
  }

  Status Run(LocalStore::ItemList items, std::vector<LocalStore::ChangedItem>* changes) {
    if (batch_.file_system_schema && static_cast<int64_t>(items.size()) >= kPreloadMinimumBatch &&
        !batch_.indexes_present) {
      titles_.PreloadAllTitles();
    }
    for (auto& item : items) {
      const Status status = PersistOne(std::move(item), changes);
      if (status != plenko::ds::SUCCESS) return status;
    }
    return RecordCacheStates();
  }

 private:
  Status PersistOne(std::unique_ptr<Item> item, std::vector<LocalStore::ChangedItem>* changes);
  Status CheckAgainstStored(const Item& old_item, const Item& item);
  Status ResolveTitle(const Item& old_item, Item* item,
                      std::unique_ptr<Item>* conflicting_item);
  void UpdatePins(const Item& old_item, Item* item, bool parents_changed,
                  bool properties_changed);
  void MaybeUpdatePrimarySyncParent(Item* item);
  Status UnpinAncestors(const Item& item);
  Status RecordCacheStates();
  void ReportPinFailure(Status status) {
    if (status != plenko::ds::SUCCESS && metrics_ != nullptr) {
      metrics_->ReportPinUpdateFailure(status);
    }
  }

  const PersistBatch& batch_;
  const LocalStore::PersistOptions& options_;
  LocalDataSource* const data_source_;
  MetricsDelegate* const metrics_;
  ItemTitleGenerator titles_;
  DescendantVisitor visitor_;
};

Status BatchWriter::CheckAgainstStored(const Item& old_item, const Item& item) {
  OMBREL_CHECK_WITH_CODE(metrics_, !old_item.id().empty(), 1714571173u);
  OMBREL_CHECK_WITH_CODE(metrics_, !item.id().empty(), 1107489227u);
  const bool local_id =
      old_item.id().rfind(kLocalIdPrefix, 0) == 0 || item.id().rfind(kLocalIdPrefix, 0) == 0;
  if (!local_id && old_item.id() != item.id()) {
    OMBREL_LOG(ERROR) << "Item ID mismatch for stable ID " << item.stable_id();
    LogBothItems(old_item, item);
    OMBREL_CHECK_WITH_CODE(metrics_, old_item.stable_id() == item.stable_id(), 290736286u);
    OMBREL_CHECK_WITH_CODE(metrics_, false, 2150948034u);
    if (metrics_ != nullptr) metrics_->MarkLocalStateInconsistent();
    if (options_.detect_stable_id_reuse) return plenko::ds::UNEXPECTED_ITEM_ID;
  }
  if (!old_item.mime_type().empty() && !item.mime_type().empty() &&
      (old_item.mime_type() == kFolderMimeType) != (item.mime_type() == kFolderMimeType)) {
    OMBREL_LOG(ERROR) << "Item " << item.id()
                      << " changed from folder to file (or the other way around)";
    LogBothItems(old_item, item);
    OMBREL_CHECK_WITH_CODE(metrics_, false, 3629368938u);
    return plenko::ds::SYNC_LOCAL_STORE_ERROR;
  }
  if (options_.fail_if_stable_id_exists) {
    OMBREL_LOG(ERROR) << "Item with same stable ID already exists";
    LogBothItems(old_item, item);
    OMBREL_CHECK_WITH_CODE(metrics_, false, 3776555078u);
    return plenko::ds::ITEM_WITH_SAME_STABLE_ID_EXISTS;
  }
  return plenko::ds::SUCCESS;
}

Status BatchWriter::ResolveTitle(const Item& old_item, Item* item,
                                 std::unique_ptr<Item>* conflicting_item) {
  const bool is_root = IsTeamPlenkoRoot(*item);
  Status status = GenerateLocalTitle(options_, is_root, old_item, item, &titles_);
  if ((status != plenko::ds::INVALID_LOCAL_TITLE && status != plenko::ds::FILE_EXISTS) ||
      !options_.file_name_uniqueness || !options_.report_title_conflicts) {
    return status;
  }
  OMBREL_LOG(FINE) << "Looking up conflicting item by name [" << item->title() << "]";
  const std::string wanted = titles_.MapTitle(*item, 0);
  auto conflict = std::make_unique<Item>();
  // An item without a parent has no sibling to conflict with: it is numbered instead.
  const Status lookup =
      item->parent_stable_id_size() == 0
          ? plenko::ds::UNAVAILABLE_RESOURCE
          : data_source_->GetItemByParentStableIdAndLocalTitle(item->parent_stable_id(0), wanted,
                                                               conflict.get());
  OMBREL_LOG(FINE) << "Conflict lookup status: Status::" << plenko::ds::Status_Name(lookup);
  if (lookup == plenko::ds::SUCCESS) {
    *conflicting_item = std::move(conflict);
    return status;
  }
  LocalStore::PersistOptions retry = options_;
  retry.report_title_conflicts = false;
  status = GenerateLocalTitle(retry, is_root, old_item, item, &titles_);
  OMBREL_LOG(FINE) << "Conflict not found; using title [" << GetLocalTitle(*item)
                   << "], status Status::" << plenko::ds::Status_Name(status);
  return status;
}

void BatchWriter::MaybeUpdatePrimarySyncParent(Item* item) {
  if (!data_source_->GetDefaultFields().count(plenko::ds::Field::PRIMARY_SYNC_PARENT) ||
      item->has_primary_sync_parent()) {
    return;
  }
  std::string root_id;
  const Status root_status = data_source_->GetRootIdSync(&root_id);
  for (const std::string& parent_id : item->parent()) {
    if (parent_id == kRootSpecialName || parent_id == root_id) {
      if (root_id.empty()) {
        OMBREL_LOG(ERROR) << "Error getting root id: Status::"
                          << plenko::ds::Status_Name(root_status);
        return;
      }
      item->set_primary_sync_parent(root_id);
      return;
    }
    Item parent;
    const Status status = data_source_->GetItem(parent_id, &parent);
    if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(INFO) << "Parent lookup error: Status::" << plenko::ds::Status_Name(status)
                       << "; id = " << parent_id;
      continue;
    }
    if (parent.has_primary_sync_parent()) {
      item->set_primary_sync_parent(parent_id);
      return;
    }
  }
  item->clear_primary_sync_parent();
}

Status BatchWriter::UnpinAncestors(const Item& item) {
  const std::string pinned_key = GetLocalPropertyKeyName(LocalPropertyKey::PINNED);
  ChildrenCache cache;
  auto pinned_parents = [this, &pinned_key](int64_t id, std::vector<int64_t>* out) {
    std::vector<int64_t> parents;
    const Status status = data_source_->GetParentStableIds(id, &parents);
    if (status != plenko::ds::SUCCESS) return status;
    for (int64_t parent : parents) {
      plenko::ds::LocalOnlyProperty property;
      if (data_source_->GetLocalProperty(parent, pinned_key, &property) == plenko::ds::SUCCESS &&
          property.bool_value()) {
        out->push_back(parent);
      }
    }
    return plenko::ds::SUCCESS;
  };
  auto unpin = [this](int64_t id) {
    Item ancestor;
    const Status status = data_source_->GetItemByStableId(id, &ancestor);
    if (status != plenko::ds::SUCCESS) return status;
    if (!IsPinned(ancestor)) return plenko::ds::SUCCESS;
    bool changed = false;
    return PersistPinnedState(false, &changed, &ancestor, options_, data_source_);
  };
  return VisitDescendants(item.stable_id(), pinned_parents, unpin, &cache);
}

void BatchWriter::UpdatePins(const Item& old_item, Item* item, bool parents_changed,
                             bool properties_changed) {
  if (properties_changed && IsPinned(*item) != IsPinned(old_item)) {
    ReportPinFailure(SetPinned(IsPinned(*item), options_, data_source_, item, visitor_,
                               batch_.item_changed, metrics_));
  }
  if (parents_changed) {
    MaybeUpdatePrimarySyncParent(item);
    ReportPinFailure(MaybeInheritPin(options_, data_source_, item, visitor_, batch_.item_changed,
                                     metrics_));
  } else if (options_.unpin_ancestors) {
    ReportPinFailure(UnpinAncestors(*item));
  }
}

Status BatchWriter::PersistOne(std::unique_ptr<Item> item,
                               std::vector<LocalStore::ChangedItem>* changes) {
  PersistLogEntry log_entry(batch_.logger, batch_.location, item->stable_id());
  auto old_item = std::make_unique<Item>();
  const Status old_status = data_source_->GetItemByStableId(item->stable_id(), old_item.get());
  if (old_status != plenko::ds::SUCCESS && old_status != plenko::ds::UNAVAILABLE_RESOURCE) {
    return old_status;
  }
  const bool old_exists = old_status == plenko::ds::SUCCESS;
  if (!old_exists) old_item->Clear();
  if (old_exists) {
    const Status status = CheckAgainstStored(*old_item, *item);
    if (status != plenko::ds::SUCCESS) return status;
  }
  if (old_exists && old_item->has_version() && item->has_version() &&
      static_cast<uint64_t>(old_item->version()) > static_cast<uint64_t>(item->version())) {
    OMBREL_LOG(INFO) << "Keeping existing version of item " << item->id();
    changes->push_back(KeptRecord(plenko::ds::SUCCESS, old_status, *old_item));
    return plenko::ds::SUCCESS;
  }

  if (batch_.file_system_schema) {
    if (old_exists) {
      OMBREL_CHECK_WITH_CODE(metrics_, !old_item->title().empty(), 3206429431u);
      OMBREL_CHECK_WITH_CODE(metrics_, !GetLocalTitle(*old_item).empty(), 3594422641u);
    }
    OMBREL_CHECK_WITH_CODE(metrics_, !item->title().empty(), 8766522u);
    std::unique_ptr<Item> conflicting_item;
    const Status title_status = ResolveTitle(*old_item, item.get(), &conflicting_item);
    if (title_status == plenko::ds::FILE_EXISTS ||
        title_status == plenko::ds::INVALID_LOCAL_TITLE) {
      LocalStore::ChangedItem record = KeptRecord(title_status, old_status, *old_item);
      if (conflicting_item != nullptr) {
        record.conflicting_item = std::move(conflicting_item);
        record.requested_item = std::move(item);
      }
      changes->push_back(std::move(record));
      return plenko::ds::SUCCESS;
    }
    if (title_status != plenko::ds::SUCCESS) return title_status;
  }

  SetInt64LocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::VERSION_COUNTER),
                            GetVersionCounter(*item) + 1, item.get());
  const bool properties_changed = !PropertiesEqual(*old_item, *item);
  const bool parents_changed = !ParentsEqual(*old_item, *item);
  UpdatePins(*old_item, item.get(), parents_changed, properties_changed);
  const bool title_changed =
      batch_.file_system_schema && GetLocalTitle(*old_item) != GetLocalTitle(*item);

  LocalDataSource::PersistItemOptions write;
  write.parents_changed = parents_changed;
  write.properties_changed = properties_changed;
  write.local_title_changed = title_changed;
  write.workspaces_changed = true;
  const Status status = data_source_->PersistItem(item.get(), write);
  log_entry.entry()->set_status(status);
  if (status == plenko::ds::SUCCESS && batch_.logger != nullptr &&
      batch_.logger->level() >= kFullItemLogLevel) {
    *log_entry.entry()->mutable_item() = *item;
  }

  LocalStore::ChangedItem record;
  record.status = status;
  record.old_item_status = old_status;
  record.old_item = std::move(old_item);
  record.new_item = std::move(item);
  changes->push_back(std::move(record));
  if (status == plenko::ds::SUCCESS || status == plenko::ds::DELETED_RESOURCE ||
      status == plenko::ds::ITEM_WITHOUT_LOCAL_TITLE_ERROR) {
    return plenko::ds::SUCCESS;
  }
  return status;
}

Status BatchWriter::RecordCacheStates() {
  auto acceptable = [](Status status) {
    return status == plenko::ds::SUCCESS || status == plenko::ds::PARTIAL_RESULTS;
  };
  if (options_.mark_team_plenkos_cached) {
    const Status status = data_source_->SetTeamPlenkosCacheStateSync(kRootsCached);
    if (!acceptable(status)) {
      OMBREL_LOG(ERROR) << "Failed to record cache state of shared plenkos list withstatus "
                        << "Status::" << plenko::ds::Status_Name(status);
      return status;
    }
  }
  if (options_.mark_machine_roots_state_2 || options_.mark_machine_roots_state_1) {
    OMBREL_CHECK_WITH_CODE(
        metrics_, data_source_->GetDefaultFields().count(plenko::ds::Field::FOLDER_FEATURES),
        226926667u);
    const Status status = data_source_->SetMachineRootsCacheState(
        options_.mark_machine_roots_state_2 ? kMachineRootsCached : kExternalMediaRootsCached);
    if (!acceptable(status)) {
      OMBREL_LOG(ERROR) << "Failed to record cache state of machine roots list withstatus "
                        << "Status::" << plenko::ds::Status_Name(status);
      return status;
    }
  }
  if (options_.mark_arbitrary_sync_folders_cached) {
    const Status status = data_source_->SetArbitrarySyncFoldersCacheState(kRootsCached);
    if (!acceptable(status)) {
      OMBREL_LOG(ERROR) << "Failed to record cache state of arbitrary sync folderlist with status "
                        << "Status::" << plenko::ds::Status_Name(status);
      return status;
    }
  }
  return plenko::ds::SUCCESS;
}

}  // namespace

void LocalStore::PersistItems(ItemList items, PersistOptions options, const Location& location,
                              std::function<void(Status, std::vector<ChangedItem>)> callback) {
  options.file_name_uniqueness = options_.file_name_uniqueness();
  options.detect_stable_id_reuse = options_.detect_stable_id_reuse();
  options.pin_editor_files = options_.pin_editor_files();

  auto batch = std::make_shared<PersistBatch>();
  batch->file_system_schema = options_.schema_group() == options::FS;
  batch->options = options;
  batch->indexes_present = indexes_present_;
  batch->location = location;
  batch->data_source = local_data_source_;
  batch->platform = platform_;
  batch->logger = structured_logger_;
  batch->metrics = metrics_delegate_;
  TaskExecutor* executor = task_executor_;
  if (item_changed_callback_) {
    batch->item_changed = [changed = item_changed_callback_, executor](const Item& item,
                                                                      bool pinned) {
      executor->PostTask(OMBREL_FROM_HERE, [changed, item, pinned] { changed(item, pinned); });
    };
  }

  std::weak_ptr<bool> alive = alive_;
  const Location reply_location = OMBREL_FROM_HERE;
  auto held_items = Hold(std::move(items));
  local_data_source_->ScheduleWork(
      [this, alive, batch, held_items, executor, reply_location, callback] {
        std::vector<ChangedItem> changes;
        const Status status = BatchWriter(*batch).Run(std::move(*held_items), &changes);
        PostOnce(executor, reply_location,
                 [this, alive, batch, callback, status, changes = std::move(changes)]() mutable {
                   if (!alive.expired()) {
                     OnItemsPersisted(batch->options, batch->location, status, changes);
                   }
                   callback(status, std::move(changes));
                 });
      },
      reply_location);
}

void LocalStore::OnItemsPersisted(const PersistOptions& options, const Location& location,
                                  Status /*status*/, std::vector<ChangedItem>& changes) {
  if (options.send_notifications &&
      OMBREL_CHECK_WITH_CODE(metrics_delegate_, notification_helper_, 3553418013u)) {
    std::vector<std::unique_ptr<plenko::ds::ItemChange>> item_changes;
    for (const ChangedItem& record : changes) {
      if (record.status != plenko::ds::SUCCESS || record.new_item == nullptr) continue;
      if (record.new_item->is_tombstone() && record.new_item->trashed()) continue;
      auto change = MakeItemChangeMergingItem(*record.new_item);
      // Copied, not moved: the caller's records keep their stored version.
      if (record.old_item_status == plenko::ds::SUCCESS && record.old_item != nullptr) {
        *change->mutable_old_item() = *record.old_item;
      }
      change->set_location(location.ToString());
      if (options.result_of_local_operation) change->set_result_of_local_operation(true);
      item_changes.push_back(std::move(change));
    }
    notification_helper_->AddChanges(std::move(item_changes));
  }
  // Local operations' parents are the operation queue's own business until the service confirms
  // them; the cached map follows the stored, confirmed tree.
  if (folder_parent_map_ == nullptr || options.result_of_local_operation) return;
  for (const ChangedItem& record : changes) {
    if (record.status != plenko::ds::SUCCESS || record.new_item == nullptr ||
        record.new_item->mime_type() != kFolderMimeType) {
      continue;
    }
    const Item& folder = *record.new_item;
    (*folder_parent_map_)[folder.stable_id()].assign(folder.parent_stable_id().begin(),
                                                     folder.parent_stable_id().end());
  }
}

void LocalStore::PersistItem(const Item& item, PersistOptions options, const Location& location,
                             const ItemCallback& callback) {
  ItemList items;
  items.push_back(std::make_unique<Item>(item));
  MetricsDelegate* metrics = metrics_delegate_;
  PersistItems(std::move(items), options, location,
               [callback, metrics](Status status, std::vector<ChangedItem> changes) {
                 if (status != plenko::ds::SUCCESS) {
                   callback(status, nullptr);
                   return;
                 }
                 if (!OMBREL_CHECK_WITH_CODE(metrics, changes.size() == 1, 3197927899u)) {
                   callback(plenko::ds::SYNC_LOCAL_STORE_ERROR, nullptr);
                   return;
                 }
                 callback(changes[0].status, std::move(changes[0].new_item));
               });
}

Status LocalStore::PersistItemsSync(ItemList items, PersistOptions options,
                                    const Location& location, ExecutionContext* context,
                                    std::vector<Status>* statuses) {
  if (context->IsInterrupted()) return plenko::ds::INTERRUPTED;
  const size_t items_size = items.size();
  auto wait = std::make_shared<ombrel::internal::SyncWait>(context);
  std::vector<ChangedItem> changes;
  PersistItems(std::move(items), options, location,
               resume_functions::Resume1<std::vector<ChangedItem>>(&changes, wait));
  const Status status = wait->Wait(location);
  if (statuses != nullptr) {
    statuses->clear();
    for (const ChangedItem& record : changes) statuses->push_back(record.status);
  }
  if (status == plenko::ds::SUCCESS) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, changes.size() == items_size, 2493101753u);
  }
  return status;
}

}  // namespace sync
}  // namespace ombrel
