#include "client/sync/operation_queue.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "client/base/callbacks.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/local_data_source.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/operation_queue_impl.h"
#include "client/sync/operation_text.h"
#include "client/sync/operation_util.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;

constexpr uint32_t kBackOfEmptyQueueCode = 1038716291;
constexpr uint32_t kUpdateChangesIdCode = 204151338;
constexpr uint32_t kEraseWithoutIdCode = 2899704054;
constexpr uint32_t kEraseFromEmptyListCode = 2031190502;
constexpr uint32_t kMissingPredecessorCode = 1540083622;
constexpr uint32_t kPredecessorLacksSuccessorCode = 4078483360;
constexpr uint32_t kMissingSuccessorCode = 3218986283;
constexpr uint32_t kSuccessorLacksPredecessorCode = 115697140;
constexpr uint32_t kNotInStableIdMapCode = 2167241604;
constexpr uint32_t kRepairedStoredOperationCode = 3961245817;

// Removes the first entry equal to `value`; false when there is none.
bool RemoveFirst(google::protobuf::RepeatedField<int64_t>* list, int64_t value) {
  auto found = std::find(list->begin(), list->end(), value);
  if (found == list->end()) return false;
  list->erase(found);
  return true;
}

bool Contains(const google::protobuf::RepeatedField<int64_t>& list, int64_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Calls `f` with each parent the operation names: its initial item's, then its final item's.
template <typename F>
void ForEachParentStableId(const Operation& operation, F f) {
  if (operation.has_initial_item()) {
    for (int64_t parent : operation.initial_item().parent_stable_id()) f(parent);
  }
  if (operation.has_final_item()) {
    for (int64_t parent : operation.final_item().parent_stable_id()) f(parent);
  }
}

// Whether the item's parents change as sets, for an update that does not upload content.
bool HasParentChange(const Operation& operation) {
  return IsMoveOperation(operation);
}

// Keeps the first occurrence of every value of `list` that `keep` accepts; true when it changed.
template <typename Keep>
bool FilterLinks(google::protobuf::RepeatedField<int64_t>* list, Keep keep) {
  absl::flat_hash_set<int64_t> seen;
  google::protobuf::RepeatedField<int64_t> kept;
  for (int64_t value : *list) {
    if (keep(value) && seen.insert(value).second) kept.Add(value);
  }
  if (kept.size() == list->size()) return false;
  list->Swap(&kept);
  return true;
}

// Makes the final item carry the initial item's etag and version (as an update must).
bool AlignItemVersions(Operation* operation) {
  if (!operation->has_initial_item() || !operation->has_final_item()) return false;
  const plenko::ds::Item& initial = operation->initial_item();
  plenko::ds::Item* final_item = operation->mutable_final_item();
  bool changed = false;
  if (initial.has_etag() != final_item->has_etag() || initial.etag() != final_item->etag()) {
    if (initial.has_etag()) {
      final_item->set_etag(initial.etag());
    } else {
      final_item->clear_etag();
    }
    changed = true;
  }
  if (initial.has_version() != final_item->has_version() ||
      initial.version() != final_item->version()) {
    if (initial.has_version()) {
      final_item->set_version(initial.version());
    } else {
      final_item->clear_version();
    }
    changed = true;
  }
  return changed;
}

}  // namespace

int64_t OperationSubject(const Operation& operation) {
  return operation.has_source_stable_id() ? operation.source_stable_id() : operation.stable_id();
}

bool IsTrashOperation(const Operation& operation) {
  return operation.has_initial_item() && operation.has_final_item() &&
         !operation.initial_item().trashed() && operation.final_item().trashed();
}

// ---------------------------------------------------------------------------------------------
// LoggedOperationList

LoggedOperationList::LoggedOperationList(MetricsDelegate* metrics_delegate,
                                         OperationList operations)
    : metrics_delegate_(metrics_delegate),
      operations_(std::move(operations)),
      mutation_log_(std::make_shared<MutationLog<Operation>>()),
      operation_list_size_(static_cast<int64_t>(operations_.size())) {}

MutableOperationIterator LoggedOperationList::Append(const Operation& operation) {
  operations_.push_back(operation);
  ++operation_list_size_;
  mutation_log_->AddPersist(operation.id(), std::make_unique<Operation>(operation));
  return std::prev(operations_.end());
}

void LoggedOperationList::Update(MutableOperationIterator it, const Operation& new_operation) {
  if (it->id() >= 0 && new_operation.id() >= 0) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, it->id() == new_operation.id(),
                           kUpdateChangesIdCode);
  }
  if (!CheckOperationConsistency(new_operation)) {
    // The queue made this operation itself: its links or items are broken beyond repair here.
    std::abort();
  }
  if (&*it != &new_operation) {
    Touch(it);
    *it = new_operation;
  }
  mutation_log_->AddPersist(new_operation.id(), std::make_unique<Operation>(new_operation));
}

MutableOperationIterator LoggedOperationList::Erase(MutableOperationIterator it) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, it->has_id(), kEraseWithoutIdCode);
  mutation_log_->AddDelete(it->id());
  if (OMBREL_CHECK_WITH_CODE(metrics_delegate_, operation_list_size_ > 0,
                             kEraseFromEmptyListCode)) {
    --operation_list_size_;
  }
  return operations_.erase(it);
}

void LoggedOperationList::Touch(MutableOperationIterator it) {
  if (!journal_open_ || !journaled_.insert(&*it).second) return;
  journal_.emplace_back(it, *it);
}

void LoggedOperationList::OpenJournal() {
  journal_open_ = true;
  journal_log_size_ = mutation_log_->size();
  journal_.clear();
  journaled_.clear();
}

void LoggedOperationList::RollBackJournal() {
  for (auto& [it, before] : journal_) *it = std::move(before);
  auto& mutations = mutation_log_->mutable_mutations();
  mutations.erase(mutations.begin() + static_cast<std::ptrdiff_t>(journal_log_size_),
                  mutations.end());
  CloseJournal();
}

void LoggedOperationList::CloseJournal() {
  journal_open_ = false;
  journal_.clear();
  journaled_.clear();
}

// ---------------------------------------------------------------------------------------------
// MutableParentMap

std::vector<int64_t> MutableParentMap::ParentsOf(int64_t stable_id) const {
  std::vector<int64_t> parents;
  if (stored_parents != nullptr) {
    auto stored = stored_parents->find(stable_id);
    if (stored != stored_parents->end()) parents = stored->second;
  }
  auto queued = operation_parents.find(stable_id);
  if (queued != operation_parents.end()) {
    parents.insert(parents.end(), queued->second.begin(), queued->second.end());
  }
  return parents;
}

// ---------------------------------------------------------------------------------------------
// OperationQueue::Impl: loading, maps, erasing

OperationQueue::Impl::Impl(const options::InitializeOptions& options,
                           OperationQueueHost* local_store, ActivityDelegate* activity_delegate,
                           MetricsDelegate* metrics_delegate, OperationList operations,
                           std::shared_ptr<const FolderParentMap> folder_parent_map)
    : local_store_(local_store),
      activity_delegate_(activity_delegate),
      metrics_delegate_(metrics_delegate),
      options_(options),
      logged_operation_list_(metrics_delegate, OperationList()) {
  parent_map_.stored_parents = std::move(folder_parent_map);
  if (local_store_ == nullptr) return;  // a receiver built from the options alone
  const absl::flat_hash_set<int64_t> repaired = RepairLoadedOperations(&operations);
  logged_operation_list_ = LoggedOperationList(metrics_delegate, std::move(operations));
  for (const Operation& operation : logged_operation_list_.operations()) {
    if (!repaired.contains(operation.id())) continue;
    repaired_operation_ids_.push_back(operation.id());
    logged_operation_list_.mutation_log().AddPersist(operation.id(),
                                                     std::make_unique<Operation>(operation));
  }
  BuildOperationMaps();
}

// A stored operation that breaks the queue's invariants would stop every start of the engine.
// What can be mended keeps its change: repeated and backward links and links to operations that
// are not queued are dropped, one-sided links are completed, and an update's final item takes its
// initial item's etag and version. An operation without an id cannot be linked or rewritten and
// is left out. Repairs are logged and go out with the next save.
absl::flat_hash_set<int64_t> OperationQueue::Impl::RepairLoadedOperations(
    OperationList* list) {
  auto report = [this](const Operation& operation, const char* what) {
    OMBREL_LOG(ERROR) << what << OperationToLogText(operation);
    ReportFailedCheck(metrics_delegate_, kRepairedStoredOperationCode,
                      "CheckOperationConsistency(operation)", OMBREL_FROM_HERE);
  };
  absl::flat_hash_map<int64_t, Operation*> by_id;
  for (auto it = list->begin(); it != list->end();) {
    if (!it->has_id() || by_id.contains(it->id())) {
      report(*it, "Dropping stored operation without a unique id: ");
      if (it->has_id()) repaired_operation_ids_.push_back(it->id());
      it = list->erase(it);
      continue;
    }
    by_id.emplace(it->id(), &*it);
    ++it;
  }
  absl::flat_hash_set<int64_t> repaired;
  for (Operation& operation : *list) {
    const int64_t id = operation.id();
    bool changed = FilterLinks(operation.mutable_predecessor(), [&](int64_t link) {
      return link < id && by_id.contains(link);
    });
    changed |= FilterLinks(operation.mutable_successor(), [&](int64_t link) {
      return link > id && by_id.contains(link);
    });
    changed |= AlignItemVersions(&operation);
    if (changed) repaired.insert(id);
  }
  for (Operation& operation : *list) {
    for (int64_t successor_id : operation.successor()) {
      Operation* successor = by_id[successor_id];
      if (Contains(successor->predecessor(), operation.id())) continue;
      successor->add_predecessor(operation.id());
      repaired.insert(successor_id);
    }
    for (int64_t predecessor_id : operation.predecessor()) {
      Operation* predecessor = by_id[predecessor_id];
      if (Contains(predecessor->successor(), operation.id())) continue;
      predecessor->add_successor(operation.id());
      repaired.insert(predecessor_id);
    }
  }
  for (const Operation& operation : *list) {
    if (repaired.contains(operation.id())) report(operation, "Repaired stored operation: ");
  }
  return repaired;
}

void OperationQueue::Impl::BuildOperationMaps() {
  for (auto it = logged_operation_list_.begin(); it != logged_operation_list_.end(); ++it) {
    AddOperationToMaps(it, /*with_title=*/false);
  }
  if (activity_delegate_ != nullptr) {
    activity_delegate_->SetOperationQueueSize(size(), stable_id_count());
  }
}

void OperationQueue::Impl::AddOperationToMaps(MutableOperationIterator it, bool with_title) {
  const Operation& operation = *it;
  const OpType type = GetOperationType(operation);
  stable_id_operations_map_[operation.stable_id()].push_back(it);
  id_operation_map_.try_emplace(operation.id(), it);
  if (operation.has_shared_root_stable_id()) {
    shared_root_operation_map_.try_emplace(operation.id(), it);
  }
  if (type == METADATA_CREATE_OR_COPY && operation.source_stable_id() > 0) {
    source_stable_id_operations_map_[operation.source_stable_id()].push_back(it);
  }
  if (operation.state() == Operation::PROCESSING && operation.has_content_upload() &&
      (type == CONTENT_UPDATE || type == METADATA_CREATE_OR_COPY)) {
    uploading_operation_map_.try_emplace(operation.id(), it);
  }
  const std::string& old_title = operation.initial_item().title();
  if (IsTrashOperation(operation)) {
    trash_operation_map_.try_emplace(operation.id(), it);
    if (with_title) title_operations_map_[old_title].push_back(it);
    return;
  }
  if (!with_title || !operation.has_initial_item() || !operation.has_final_item()) return;
  if (old_title != operation.final_item().title() || HasParentChange(operation)) {
    title_operations_map_[old_title].push_back(it);
  }
}

bool OperationQueue::Impl::RemoveFromOperationsMap(MutableOperationIterator it, OperationsMap* map,
                                                   int64_t key) {
  auto found = map->find(key);
  if (found == map->end()) return false;
  std::vector<MutableOperationIterator>& list = found->second;
  auto position = std::find(list.begin(), list.end(), it);
  if (position != list.end()) list.erase(position);
  if (list.empty()) map->erase(found);
  return true;
}

void OperationQueue::Impl::RemoveOperationFromMaps(MutableOperationIterator it,
                                                   const std::string& title,
                                                   bool remove_parents) {
  const Operation& operation = *it;
  const bool found_iterator =
      RemoveFromOperationsMap(it, &stable_id_operations_map_, operation.stable_id());
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, found_iterator, kNotInStableIdMapCode);
  RemoveFromOperationsMap(it, &source_stable_id_operations_map_, operation.source_stable_id());
  id_operation_map_.erase(operation.id());
  shared_root_operation_map_.erase(operation.id());
  trash_operation_map_.erase(operation.id());
  uploading_operation_map_.erase(operation.id());
  auto titled = title_operations_map_.find(title);
  if (titled != title_operations_map_.end()) {
    auto position = std::find(titled->second.begin(), titled->second.end(), it);
    if (position != titled->second.end()) titled->second.erase(position);
    if (titled->second.empty()) title_operations_map_.erase(titled);
  }
  if (remove_parents) RemoveParentsAddedBy(operation.id());
}

void OperationQueue::Impl::UpdateParentMap(const Operation& operation) {
  std::vector<int64_t>& parents = parent_map_.operation_parents[operation.stable_id()];
  auto& record = parent_map_.added_by_operation[operation.id()];
  record.first = operation.stable_id();
  ForEachParentStableId(operation, [&](int64_t parent) {
    parents.push_back(parent);
    record.second.push_back(parent);
  });
}

// Takes away one occurrence of every parent the operation added, leaving those that other queued
// operations of the same item added. The item's key stays.
void OperationQueue::Impl::RemoveParentsAddedBy(int64_t operation_id) {
  auto record = parent_map_.added_by_operation.find(operation_id);
  if (record == parent_map_.added_by_operation.end()) return;
  auto parents = parent_map_.operation_parents.find(record->second.first);
  if (parents != parent_map_.operation_parents.end()) {
    for (int64_t parent : record->second.second) {
      auto position = std::find(parents->second.begin(), parents->second.end(), parent);
      if (position != parents->second.end()) parents->second.erase(position);
    }
  }
  parent_map_.added_by_operation.erase(record);
}

void OperationQueue::Impl::DetachOperation(MutableOperationIterator it) {
  const int64_t id = it->id();
  for (int64_t predecessor_id : it->predecessor()) {
    auto found = id_operation_map_.find(predecessor_id);
    if (found == id_operation_map_.end()) {
      OMBREL_LOG(ERROR) << "Cannot find predecessor " << predecessor_id << " in operation map.";
      ReportFailedCheck(metrics_delegate_, kMissingPredecessorCode, "false", OMBREL_FROM_HERE);
      continue;
    }
    MutableOperationIterator predecessor = found->second;
    if (!Contains(predecessor->successor(), id)) {
      OMBREL_LOG(ERROR) << "Cannot find successor " << id << " in predecessor's successors.";
      ReportFailedCheck(metrics_delegate_, kPredecessorLacksSuccessorCode, "false",
                        OMBREL_FROM_HERE);
      continue;
    }
    logged_operation_list_.Touch(predecessor);
    RemoveFirst(predecessor->mutable_successor(), id);
    logged_operation_list_.Update(predecessor, *predecessor);
  }
  for (int64_t successor_id : it->successor()) {
    auto found = id_operation_map_.find(successor_id);
    if (found == id_operation_map_.end()) {
      OMBREL_LOG(ERROR) << "Cannot find successor " << successor_id << " in operation map.";
      ReportFailedCheck(metrics_delegate_, kMissingSuccessorCode, "false", OMBREL_FROM_HERE);
      continue;
    }
    MutableOperationIterator successor = found->second;
    if (!Contains(successor->predecessor(), id)) {
      OMBREL_LOG(ERROR) << "Cannot find predecessor " << id << " in successor's predecessors.";
      ReportFailedCheck(metrics_delegate_, kSuccessorLacksPredecessorCode, "false",
                        OMBREL_FROM_HERE);
      continue;
    }
    logged_operation_list_.Touch(successor);
    RemoveFirst(successor->mutable_predecessor(), id);
    logged_operation_list_.Update(successor, *successor);
  }
}

OperationQueueIterator OperationQueue::Impl::Erase(OperationQueueIterator position) {
  MutableOperationIterator it = logged_operation_list_.Mutable(position);
  // Detaching rewrites the neighbours only: the operation itself stays as it is until unlinked.
  DetachOperation(it);
  RemoveOperationFromMaps(it, it->initial_item().title(), /*remove_parents=*/true);
  if (activity_delegate_ != nullptr) {
    activity_delegate_->OnOperationRemoved(*it, std::max<int64_t>(size() - 1, 0),
                                           stable_id_count());
  }
  return logged_operation_list_.Erase(it);
}

// ---------------------------------------------------------------------------------------------
// OperationQueue::Impl: reading

OperationQueueIterator OperationQueue::Impl::Find(int64_t id) const {
  auto found = id_operation_map_.find(id);
  return found == id_operation_map_.end() ? operations().end() : found->second;
}

std::vector<OperationQueueIterator> OperationQueue::Impl::GetOperationsForStableId(
    int64_t stable_id) const {
  std::vector<OperationQueueIterator> result;
  auto found = stable_id_operations_map_.find(stable_id);
  if (found == stable_id_operations_map_.end()) return result;
  result.assign(found->second.begin(), found->second.end());
  std::sort(result.begin(), result.end(),
            [](OperationQueueIterator a, OperationQueueIterator b) { return a->id() < b->id(); });
  return result;
}

std::vector<OperationQueueIterator> OperationQueue::Impl::ValuesOf(const OperationMap& map) const {
  std::vector<OperationQueueIterator> result;
  result.reserve(map.size());
  for (const auto& [id, it] : map) result.push_back(it);
  return result;
}

bool OperationQueue::Impl::IsContentUpdateAfterQueuedCreate(const Operation& operation) const {
  if (GetOperationType(operation) != CONTENT_UPDATE) return false;
  auto found = stable_id_operations_map_.find(operation.stable_id());
  if (found == stable_id_operations_map_.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(),
                     [](MutableOperationIterator it) {
                       return GetOperationType(*it) == METADATA_CREATE_OR_COPY;
                     });
}

// ---------------------------------------------------------------------------------------------
// OperationQueue

OperationQueue::OperationQueue(const options::InitializeOptions& options)
    : impl_(std::make_unique<Impl>(options, nullptr, nullptr, nullptr, OperationList(),
                                   std::make_shared<const FolderParentMap>())) {}

OperationQueue::OperationQueue(const options::InitializeOptions& options,
                               OperationQueueHost* local_store,
                               ActivityDelegate* activity_delegate,
                               MetricsDelegate* metrics_delegate, std::list<Operation> operations,
                               std::shared_ptr<const FolderParentMap> folder_parent_map)
    : impl_(std::make_unique<Impl>(options, local_store, activity_delegate, metrics_delegate,
                                   std::move(operations), std::move(folder_parent_map))) {}

OperationQueue::OperationQueue(OperationQueue&& other) noexcept = default;
OperationQueue& OperationQueue::operator=(OperationQueue&& other) noexcept = default;
OperationQueue::~OperationQueue() = default;

OperationQueueIterator OperationQueue::begin() const { return impl_->operations().begin(); }
OperationQueueIterator OperationQueue::end() const { return impl_->operations().end(); }

const Operation& OperationQueue::back() const {
  if (!OMBREL_CHECK_WITH_CODE(impl_->metrics_delegate(), impl_->size() > 0,
                              kBackOfEmptyQueueCode)) {
    static const Operation* const kEmpty = new Operation();
    return *kEmpty;
  }
  return impl_->operations().back();
}

int64_t OperationQueue::size() const { return impl_->size(); }
int64_t OperationQueue::stable_id_count() const { return impl_->stable_id_count(); }

OperationQueueIterator OperationQueue::Find(int64_t id) const { return impl_->Find(id); }

std::vector<OperationQueueIterator> OperationQueue::GetOperationsForStableId(
    int64_t stable_id) const {
  return impl_->GetOperationsForStableId(stable_id);
}

bool OperationQueue::HasOperationsForStableId(int64_t stable_id) const {
  return impl_->HasOperationsForStableId(stable_id);
}

std::vector<OperationQueueIterator> OperationQueue::GetSharedRootOperations() const {
  return impl_->ValuesOf(impl_->shared_root_operation_map());
}
std::vector<OperationQueueIterator> OperationQueue::GetTrashOperations() const {
  return impl_->ValuesOf(impl_->trash_operation_map());
}
std::vector<OperationQueueIterator> OperationQueue::GetUploadingOperations() const {
  return impl_->ValuesOf(impl_->uploading_operation_map());
}

bool OperationQueue::IsContentUpdateAfterQueuedCreate(const Operation& operation) const {
  return impl_->IsContentUpdateAfterQueuedCreate(operation);
}

Status OperationQueue::ApplyDelta(OperationQueueIterator it, Operation* delta) {
  return impl_->ApplyDelta(it, delta);
}

OperationQueueIterator OperationQueue::Erase(OperationQueueIterator it) {
  return impl_->Erase(it);
}

const MutationLog<Operation>& OperationQueue::pending_mutations() const {
  return impl_->mutation_log();
}

const std::vector<int64_t>& OperationQueue::repaired_operation_ids() const {
  return impl_->repaired_operation_ids();
}

const options::InitializeOptions& OperationQueue::options() const { return impl_->options(); }

// ---------------------------------------------------------------------------------------------
// Loading and saving

void OperationQueue::Load(const options::InitializeOptions& options,
                          OperationQueueHost* local_store, ActivityDelegate* activity_delegate,
                          MetricsDelegate* metrics_delegate, LoadCallback callback) {
  local_store->LoadOperationQueue([options, local_store, activity_delegate, metrics_delegate,
                                   callback = std::move(callback)](
                                      Status status, std::list<Operation> operations,
                                      std::unique_ptr<OperationQueue> parked) mutable {
    if (status != plenko::ds::SUCCESS) {
      callback(status, OperationQueue(options));
      return;
    }
    if (parked != nullptr) {
      callback(plenko::ds::SUCCESS, std::move(*parked));
      return;
    }
    auto loaded = std::make_shared<std::list<Operation>>(std::move(operations));
    local_store->GetFolderParentMap(
        [options, local_store, activity_delegate, metrics_delegate, loaded,
         callback = std::move(callback)](Status map_status,
                                         std::shared_ptr<const FolderParentMap> parent_map) {
          if (map_status != plenko::ds::SUCCESS) {
            callback(map_status, OperationQueue(options));
            return;
          }
          callback(plenko::ds::SUCCESS,
                   OperationQueue(options, local_store, activity_delegate, metrics_delegate,
                                  std::move(*loaded), std::move(parent_map)));
        });
  });
}

Status OperationQueue::LoadSync(OperationQueueHost* local_store,
                                ActivityDelegate* activity_delegate,
                                MetricsDelegate* metrics_delegate, OperationQueue* queue,
                                ExecutionContext* context) {
  if (context->IsInterrupted()) return plenko::ds::INTERRUPTED;
  auto wait = std::make_shared<ombrel::internal::SyncWait>(context);
  Load(queue->options(), local_store, activity_delegate, metrics_delegate,
       resume_functions::Resume1(queue, wait));
  return wait->Wait(Location{"CallSync", "execution_context_util", __LINE__});
}

void OperationQueue::Save(OperationQueue queue, OperationQueueHost* local_store,
                          SaveCallback callback) {
  MutationLog<Operation> log = queue.impl_->mutation_log().Take();
  auto held = std::make_shared<OperationQueue>(std::move(queue));
  local_store->ApplyOperationQueueMutations(
      std::move(log), [held, local_store, callback = std::move(callback)](Status status) {
        if (status == plenko::ds::SUCCESS) local_store->SetOperationQueue(std::move(*held));
        callback(status);
      });
}

Status OperationQueue::SaveSync(OperationQueue* queue, OperationQueueHost* local_store,
                                ExecutionContext* context) {
  if (context->IsInterrupted()) return plenko::ds::INTERRUPTED;
  auto wait = std::make_shared<ombrel::internal::SyncWait>(context);
  Save(std::move(*queue), local_store, resume_functions::Resume0(wait));
  return wait->Wait(Location{"CallSync0", "execution_context_util", __LINE__});
}

// ---------------------------------------------------------------------------------------------
// OperationQueueHost

OperationQueueHost::OperationQueueHost(LocalDataSource* data_source, TaskExecutor* task_executor)
    : data_source_(data_source), task_executor_(task_executor) {}

OperationQueueHost::~OperationQueueHost() = default;

void OperationQueueHost::LoadOperationQueue(LoadOperationQueueCallback callback) {
  if (operation_queue_ != nullptr) {
    callback(plenko::ds::SUCCESS, std::list<Operation>(), std::move(operation_queue_));
    return;
  }
  data_source_->LoadOperationQueue(
      [this, callback = std::move(callback)](Status status, std::list<Operation> operations) {
        if (!operations.empty()) RaiseLargestOperationId(operations.back().id());
        callback(status, std::move(operations), nullptr);
      });
}

void OperationQueueHost::SetOperationQueue(OperationQueue queue) {
  operation_queue_ = std::make_unique<OperationQueue>(std::move(queue));
}

void OperationQueueHost::DropParkedOperationQueue() { operation_queue_.reset(); }

void OperationQueueHost::ApplyOperationQueueMutations(
    MutationLog<Operation> log, std::function<void(Status)> callback) {
  LocalDataSource* data_source = data_source_;
  auto reply = MakeReplyCallback(OMBREL_FROM_HERE, task_executor_, std::move(callback));
  auto held_log = std::make_shared<MutationLog<Operation>>(std::move(log));
  data_source_->ScheduleWork(
      [data_source, held_log, reply] {
        Status status = plenko::ds::SUCCESS;
        for (auto& mutation : held_log->mutable_mutations()) {
          status = mutation.kind == MutationLog<Operation>::kDelete
                       ? data_source->DeleteOperation(mutation.id)
                       : data_source->PersistOperation(std::move(mutation.value));
          if (status != plenko::ds::SUCCESS) break;
        }
        reply(status);
      },
      Location{"ApplyOperationQueueMutations", OMBREL_FILE_BASENAME, __LINE__});
}

}  // namespace sync
}  // namespace ombrel
