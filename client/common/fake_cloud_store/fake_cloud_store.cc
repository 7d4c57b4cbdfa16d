// The in-memory cloud store's data model, identifiers and every operation except the item
// mutations, uploads and downloads (fake_cloud_store_mutations.cc).

#include "client/common/fake_cloud_store/fake_cloud_store.h"

#include <algorithm>
#include <utility>

#include "absl/strings/escaping.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/itemcomparator.h"
#include "client/common/queryhelper.h"
#include "client/proto/activity_minimal.pb.h"
#include "dataservice/proto/app.pb.h"
#include "dataservice/proto/enterprise_metadata.pb.h"
#include "dataservice/proto/item_suggest.pb.h"
#include "dataservice/proto/suggest.pb.h"

namespace ombrel {

using plenko::ds::Item;
using plenko::ds::ItemQueryResponse;
using plenko::ds::Status;

bool FakeCloudStore::HeldMutation::Resume() {
  if (!mutation || request == nullptr) return false;
  Mutation body = std::move(mutation);
  MutateCallback done = std::move(callback);
  mutation = nullptr;
  callback = nullptr;
  done(body(*request));
  return true;
}

FakeCloudStore::FakeCloudStore(const Clock* clock) : clock_(clock) {}

FakeCloudStore::~FakeCloudStore() = default;

std::string FakeCloudStore::NewCloudId() {
  return "9" + absl::WebSafeBase64Escape(absl::StrCat("cloud-id-", next_cloud_id_++));
}

std::string FakeCloudStore::NextEtag(int64_t* version) {
  std::string etag = absl::StrCat(next_version_++);
  if (version != nullptr) *version = next_version_;
  return etag;
}

void FakeCloudStore::FillItemDefaults(Item* item) {
  if (!item->has_etag()) item->set_etag(NextEtag(nullptr));
  if (!item->has_version()) item->set_version(next_version_);
  if (!item->has_file_size()) item->set_file_size(0);
  if (!item->has_head_revision_id()) item->set_head_revision_id(item->etag());
  if (!item->has_mime_type()) item->set_mime_type("data");
  if (!item->has_editable()) item->set_editable(true);
}

Item FakeCloudStore::AddRootItem() {
  Item root;
  root.set_id(kRootId);
  root.set_title("My Plenko");
  root.set_mime_type(kFolderMimeType);
  root.set_subscribed(true);
  root.set_trashed(false);
  root.mutable_capabilities()->set_can_download(true);
  FillItemDefaults(&root);
  StoreItem(root);
  return items_[kRootId];
}

void FakeCloudStore::StoreItem(Item item) {
  item.clear_property();
  const std::string id = item.id();
  const std::string revision = item.head_revision_id();
  items_[id] = std::move(item);
  if (!item_id_by_revision_.try_emplace(revision, id).second) {
    OMBREL_LOG(FINE) << "Trying to remap item ids for revision " << revision;
  }
}

void FakeCloudStore::StoreRevision(const std::string& revision_id, const std::string& item_id,
                                   int64_t size) {
  plenko::ds::Revision revision;
  revision.set_id(revision_id);
  revision.set_file_size(size);
  auto item = items_.find(item_id);
  if (size != 0 && item != items_.end()) revision.set_original_item_name(item->second.title());
  revisions_[item_id].push_back(std::move(revision));
}

void FakeCloudStore::SetContent(const std::string& revision_id, const std::string& item_id,
                                Buffer content) {
  StoreRevision(revision_id, item_id, static_cast<int64_t>(content.size()));
  content_by_revision_.insert_or_assign(revision_id, std::move(content));
  auto [mapped, inserted] = item_id_by_revision_.try_emplace(revision_id, item_id);
  if (inserted || mapped->second == item_id) return;
  OMBREL_LOG(ERROR) << "Trying to remap revision " << revision_id << " to new item id. old "
                    << mapped->second << ", new " << item_id;
}

const Buffer* FakeCloudStore::FindContent(const std::string& revision_id) const {
  auto found = content_by_revision_.find(revision_id);
  return found == content_by_revision_.end() ? nullptr : &found->second;
}

void FakeCloudStore::UpsertTeamPlenko(Item item) {
  for (Item& existing : team_plenkos_) {
    if (existing.id() != item.id()) continue;
    existing = std::move(item);
    return;
  }
  team_plenkos_.push_back(std::move(item));
}

std::vector<const Item*> FakeCloudStore::GatherMatchingItems(
    const plenko::ds::ItemQueryRequest& request) const {
  std::vector<const Item*> result;
  std::unique_ptr<QueryMatcher> matcher = QueryMatcher::Create(request, std::string(kRootId));
  if (matcher != nullptr) {
    const ItemLookup lookup = [this](std::string id) -> const Item* {
      auto found = items_.find(id);
      return found == items_.end() ? nullptr : &found->second;
    };
    for (const auto& [id, item] : items_) {
      if (ItemMatchesQueryAndAncestors(*matcher, item, lookup)) result.push_back(&item);
    }
  }
  if (request.has_sort() && request.sort().type() != plenko::ds::SortSpec::RELEVANCE) {
    const ItemComparator comparator(request.sort(), true);
    std::stable_sort(result.begin(), result.end(), [&comparator](const Item* a, const Item* b) {
      return ItemLess(comparator, a, b);
    });
  }
  if (result.empty() && !request.id().empty()) {
    for (const Item& root : team_plenkos_) {
      if (root.id() == request.id()) result.push_back(&root);
    }
  }
  return result;
}

std::vector<Item> FakeCloudStore::GatherItemsForQuery(const plenko::ds::ItemQueryRequest& request) {
  std::vector<Item> items;
  for (const Item* item : GatherMatchingItems(request)) items.push_back(*item);
  return items;
}

// --- Operations in slot order ---------------------------------------------------------------

void FakeCloudStore::Initialize(const options::InitializeOptions& /*options*/,
                                const std::set<plenko::ds::Field>& /*default_fields*/,
                                bool /*lumbra_space*/, Platform* /*platform*/,
                                UploadTracker* /*upload_tracker*/,
                                StructuredLogger* /*structured_logger*/,
                                std::shared_ptr<TaskExecutor> /*executor*/,
                                std::shared_ptr<TaskExecutor> /*transport_executor*/,
                                StatusCallback callback) {
  callback(plenko::ds::SUCCESS);
}

void FakeCloudStore::SetMetricsDelegate(MetricsDelegate* /*metrics_delegate*/) {}

void FakeCloudStore::Shutdown() {}

void FakeCloudStore::GetAccountSettings(
    const plenko::ds::ListUserPrefsRequest& /*request*/,
    std::function<void(const plenko::ds::ListUserPrefsResponse&)> callback) {
  plenko::ds::ListUserPrefsResponse response;
  response.set_status(query_status_);
  if (query_status_ == plenko::ds::SUCCESS) *response.mutable_user_preferences() = account_settings_;
  callback(response);
}

void FakeCloudStore::GetAccount(
    const plenko::ds::UserAccountRequest& /*request*/,
    std::function<void(const plenko::ds::UserAccountResponse&)> callback) {
  plenko::ds::UserAccountResponse response;
  response.set_status(plenko::ds::SUCCESS);
  plenko::ds::Account* account = response.mutable_account();
  *account = account_;
  account->mutable_metadata()->set_root_folder_id(kRootId);
  account->mutable_metadata()->mutable_quota()->set_quota_bytes_used_aggregate(0);
  account->mutable_metadata()->mutable_quota()->set_quota_type(plenko::ds::UserMetadata::UNLIMITED);
  callback(response);
}

void FakeCloudStore::GetAppList(
    std::function<void(const plenko::ds::AppSettingsResponse&)> callback) {
  plenko::ds::AppSettingsResponse response;
  response.set_status(plenko::ds::SUCCESS);
  callback(response);
}

void FakeCloudStore::GetCategoryMetadata(
    const plenko::ds::CategoryMetadataRequest& /*request*/,
    std::function<void(const plenko::ds::CategoryMetadataResponse&)> callback) {
  plenko::ds::CategoryMetadataResponse response;
  response.set_status(plenko::ds::SUCCESS);
  callback(response);
}

namespace {

// The query the store runs for a fresh request: full-text terms without a title term search
// titles, and parents match by id only.
plenko::ds::ItemQueryRequest PrepareFakeQuery(plenko::ds::ItemQueryRequest request) {
  if (request.full_text_size() > 0 && request.title_size() == 0) {
    for (const plenko::ds::FullTextSpec& term : request.full_text()) {
      plenko::ds::TitleSpec* title = request.add_title();
      title->set_operator_(plenko::ds::TitleSpec::CONTAINS);
      title->set_value(term.value());
      title->set_invert(term.invert());
    }
    request.clear_full_text();
  }
  for (plenko::ds::ParentSpec& parent : *request.mutable_parent()) parent.clear_stable_id();
  return request;
}

ItemQueryResponse EmptyFakePage() {
  ItemQueryResponse page;
  page.set_status(plenko::ds::SUCCESS);
  page.set_results_source(plenko::ds::CLOUD_STORE);
  page.set_has_more_data(true);
  return page;
}

// Gives `response` the next queued status, used up; false when none is queued.
template <typename Response>
bool TakeQueuedStatus(std::deque<Status>* queue, Response* response) {
  if (queue->empty()) return false;
  response->set_status(queue->front());
  queue->pop_front();
  return true;
}

std::unique_ptr<ItemQueryResponse> BadTokenAnswer() {
  auto answer = std::make_unique<ItemQueryResponse>();
  answer->set_status(plenko::ds::INVALID_ARGUMENT);
  answer->set_error_message("Bad continuation token.");
  return answer;
}

}  // namespace

std::vector<ItemQueryResponse> FakeCloudStore::CutIntoPages(
    const plenko::ds::ItemQueryRequest& request, int32_t page_size) const {
  const std::vector<const Item*> items = GatherMatchingItems(PrepareFakeQuery(request));
  const size_t per_page = page_size <= 0 ? std::max<size_t>(items.size(), 1)
                                         : static_cast<size_t>(page_size);
  std::vector<ItemQueryResponse> pages;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i % per_page == 0) pages.push_back(EmptyFakePage());
    *pages.back().add_item() = *items[i];
  }
  if (pages.empty()) pages.push_back(EmptyFakePage());
  pages.back().set_has_more_data(false);
  if (query_status_ != plenko::ds::SUCCESS) {
    ItemQueryResponse failure;
    failure.set_status(query_status_);
    const size_t at = std::clamp<size_t>(std::max(query_failure_page_, 1) - 1, 0, pages.size());
    pages.insert(pages.begin() + at, std::move(failure));
  }
  return pages;
}

std::unique_ptr<ItemQueryResponse> FakeCloudStore::AnswerPage(int64_t query_id, size_t page) {
  std::vector<ItemQueryResponse>& pages = query_pages_[query_id];
  auto answer = std::make_unique<ItemQueryResponse>(pages[page]);
  if (answer->status() != plenko::ds::SUCCESS) {
    // A failure is answered once: the same token then reaches the page behind it.
    pages.erase(pages.begin() + page);
    return answer;
  }
  if (page + 1 < pages.size()) {
    answer->set_has_more_data(true);
    answer->set_continuation_token(absl::StrCat(query_id, "-", page + 1));
  }
  return answer;
}

void FakeCloudStore::PagedQuery(const plenko::ds::ItemQueryWithOptions& request,
                                ItemQueryCallback callback) {
  if (request.continuation_token().empty()) {
    received_queries_.push_back(request.request());
    const int32_t page_size =
        request.options().has_page_size() ? request.options().page_size() : kDefaultPageSize;
    std::vector<ItemQueryResponse> pages = CutIntoPages(request.request(), page_size);
    const int64_t query_id = next_query_id_++;
    if (pages.size() == 1 && pages.front().status() == plenko::ds::SUCCESS) {
      // Answered whole: no token will ever name this query, so nothing is kept for it.
      callback(std::make_unique<ItemQueryResponse>(std::move(pages.front())));
      return;
    }
    query_pages_[query_id] = std::move(pages);
    while (query_pages_.size() > kMaxStoredQueries) query_pages_.erase(query_pages_.begin());
    callback(AnswerPage(query_id, 0));
    return;
  }
  std::vector<std::string> parts = absl::StrSplit(request.continuation_token(), '-');
  int64_t query_id = 0;
  int64_t page = 0;
  if (parts.size() != 2 || !absl::SimpleAtoi(parts[0], &query_id) ||
      !absl::SimpleAtoi(parts[1], &page)) {
    callback(BadTokenAnswer());
    return;
  }
  auto pages = query_pages_.find(query_id);
  if (pages == query_pages_.end() || page < 0 ||
      static_cast<size_t>(page) >= pages->second.size()) {
    callback(BadTokenAnswer());
    return;
  }
  callback(AnswerPage(query_id, static_cast<size_t>(page)));
}

void FakeCloudStore::QueryByIds(const plenko::ds::FindByIdsRequest& request,
                                ItemQueryCallback callback) {
  auto response = std::make_unique<ItemQueryResponse>();
  response->set_status(plenko::ds::SUCCESS);
  for (const std::string& id : request.id()) {
    auto found = items_.find(id);
    if (found != items_.end()) *response->add_item() = found->second;
  }
  callback(std::move(response));
}

plenko::ds::ListChangesResponse FakeCloudStore::ListChangesFor(
    const plenko::ds::ListChangesRequest& request) {
  plenko::ds::ListChangesResponse response;
  if (request.has_team_plenko_id()) queried_team_plenko_ids_.insert(request.team_plenko_id());
  Status status = list_changes_status_;
  if (status == plenko::ds::SUCCESS && !list_changes_statuses_.empty()) {
    status = list_changes_statuses_.front();
    list_changes_statuses_.pop_front();
  }
  response.set_status(status);
  if (status != plenko::ds::SUCCESS) return response;
  response.set_largest_change_id(largest_change_id_);
  for (const plenko::ds::ItemChange& change : changes_) {
    if (request.has_max_results() && response.item_change_size() >= request.max_results()) {
      response.set_has_more_changes(true);
      break;
    }
    if (request.has_start_change_id() && change.change_id() < request.start_change_id()) continue;
    const bool both_shared = request.has_team_plenko_id() && change.has_team_plenko_id();
    if (both_shared && change.deleted()) continue;
    if (request.has_team_plenko_id()) {
      if (change.has_team_plenko_id() && change.team_plenko_id() != request.team_plenko_id()) {
        continue;
      }
    } else if (change.has_team_plenko_id() && change.item().has_subscribed() &&
               !change.item().subscribed()) {
      continue;
    }
    *response.add_item_change() = change;
  }
  return response;
}

void FakeCloudStore::ListChanges(
    const std::vector<plenko::ds::ListChangesRequest>& requests,
    std::function<void(std::vector<plenko::ds::ListChangesResponse>)> callback) {
  ++list_changes_count_;
  std::vector<plenko::ds::ListChangesResponse> responses;
  responses.reserve(requests.size());
  for (const plenko::ds::ListChangesRequest& request : requests) {
    responses.push_back(ListChangesFor(request));
  }
  list_changes_observer_();
  callback(std::move(responses));
}

void FakeCloudStore::GetDumpStats(
    std::function<void(plenko::ds::Status, plenko::ds::DumpombrelStats)> callback) {
  callback(plenko::ds::SUCCESS, dump_stats_);
}

void FakeCloudStore::ListPlenkos(const plenko::ds::TeamPlenkoQueryRequest& /*request*/,
                                 ItemQueryCallback callback) {
  auto response = std::make_unique<ItemQueryResponse>();
  if (TakeQueuedStatus(&team_plenkos_statuses_, response.get())) {
    callback(std::move(response));
    return;
  }
  response->set_status(plenko::ds::SUCCESS);
  for (const Item& root : team_plenkos_) *response->add_item() = root;
  callback(std::move(response));
}

void FakeCloudStore::ListByFeature(const std::string& feature,
                                   const std::deque<plenko::ds::Status>& queue,
                                   const std::string& parent, ItemQueryCallback callback) {
  auto response = std::make_unique<ItemQueryResponse>();
  // The queue is read, never consumed: every call answers its front.
  if (!queue.empty()) {
    response->set_status(queue.front());
    callback(std::move(response));
    return;
  }
  response->set_status(plenko::ds::SUCCESS);
  for (const auto& [id, item] : items_) {
    const auto& features = item.folder_features();
    if (std::find(features.begin(), features.end(), feature) == features.end()) continue;
    if (!parent.empty() &&
        std::find(item.parent().begin(), item.parent().end(), parent) == item.parent().end()) {
      continue;
    }
    *response->add_item() = item;
  }
  callback(std::move(response));
}

void FakeCloudStore::ListMachineRoots(const plenko::ds::MachineRootQueryRequest& /*request*/,
                                      ItemQueryCallback callback) {
  ListByFeature(kMachineRoot, machine_roots_statuses_, "", std::move(callback));
}

void FakeCloudStore::ListExternalMediaRoots(
    const plenko::ds::MachineRootQueryRequest& /*request*/, ItemQueryCallback callback) {
  ListByFeature("externalMedia", external_media_statuses_, "", std::move(callback));
}

void FakeCloudStore::ListArbitrarySyncFolders(
    const plenko::ds::ArbitrarySyncFolderQueryRequest& request, ItemQueryCallback callback) {
  ListByFeature("arbitrarySyncFolder", arbitrary_sync_folders_statuses_,
                request.machine_root_id(), std::move(callback));
}

void FakeCloudStore::ListWorkspaces(
    const plenko::ds::WorkspaceQueryRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::WorkspaceQueryResponse>)> callback) {
  auto response = std::make_unique<plenko::ds::WorkspaceQueryResponse>();
  if (TakeQueuedStatus(&workspaces_statuses_, response.get())) {
    callback(std::move(response));
    return;
  }
  response->set_status(plenko::ds::SUCCESS);
  for (const plenko::ds::Workspace& workspace : workspaces_) {
    if (request.state() != 0 && workspace.state() != request.state()) continue;
    *response->add_workspace() = workspace;
  }
  callback(std::move(response));
}

void FakeCloudStore::ListWorkspacesByIds(
    const plenko::ds::WorkspaceFindByIdsRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::WorkspaceFindByIdsResponse>)> callback) {
  auto response = std::make_unique<plenko::ds::WorkspaceFindByIdsResponse>();
  if (TakeQueuedStatus(&workspaces_statuses_, response.get())) {
    callback(std::move(response));
    return;
  }
  response->set_status(plenko::ds::SUCCESS);
  for (const std::string& id : request.id()) {
    for (const plenko::ds::Workspace& workspace : workspaces_) {
      if (workspace.id() == id) (*response->mutable_workspace())[id] = workspace;
    }
  }
  callback(std::move(response));
}

void FakeCloudStore::ListApprovals(
    const plenko::ds::ApprovalQueryRequest& /*request*/,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalQueryResponse>)> callback) {
  auto response = std::make_unique<plenko::ds::ApprovalQueryResponse>();
  response->set_status(plenko::ds::SUCCESS);
  for (const plenko::ds::Approval& approval : approvals_) *response->add_approval() = approval;
  callback(std::move(response));
}

void FakeCloudStore::ListApprovalsByIds(
    const plenko::ds::ApprovalFindByIdsRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalFindByIdsResponse>)> callback) {
  auto response = std::make_unique<plenko::ds::ApprovalFindByIdsResponse>();
  response->set_status(plenko::ds::SUCCESS);
  for (const std::string& id : request.approval_id()) {
    if (const plenko::ds::Approval* approval = FindApproval(id)) {
      (*response->mutable_approval())[id] = *approval;
    }
  }
  callback(std::move(response));
}

void FakeCloudStore::ListApprovalEvents(
    const plenko::ds::ApprovalEventQueryRequest& /*request*/,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalEventQueryResponse>)> callback) {
  auto response = std::make_unique<plenko::ds::ApprovalEventQueryResponse>();
  response->set_status(plenko::ds::SUCCESS);
  for (const plenko::ds::ApprovalEvent& event : approval_events_) {
    *response->add_approval_event() = event;
  }
  callback(std::move(response));
}

plenko::ds::Approval* FakeCloudStore::FindApproval(const std::string& approval_id) {
  for (plenko::ds::Approval& approval : approvals_) {
    if (approval.id() == approval_id) return &approval;
  }
  return nullptr;
}

void FakeCloudStore::MutateApproval(const std::string& approval_id,
                                    const std::function<void(plenko::ds::Approval*)>& change,
                                    ApprovalMutationCallback callback) {
  plenko::ds::MutateApprovalResponse response;
  plenko::ds::Approval* approval = FindApproval(approval_id);
  if (approval == nullptr) {
    response.set_status(plenko::ds::UNAVAILABLE_RESOURCE);
    callback(response);
    return;
  }
  change(approval);
  response.set_status(plenko::ds::SUCCESS);
  *response.mutable_approval() = *approval;
  callback(response);
}

void FakeCloudStore::CreateApproval(const plenko::ds::CreateApprovalRequest& request,
                                    ApprovalMutationCallback callback) {
  plenko::ds::Approval approval;
  approval.set_id(absl::StrCat("cloud-approval-id", next_approval_id_++));
  if (request.has_due_time_millis()) approval.set_due_time_millis(request.due_time_millis());
  plenko::ds::Approval* existing = FindApproval(approval.id());
  if (existing != nullptr) {
    *existing = approval;
  } else {
    approvals_.push_back(approval);
  }
  plenko::ds::MutateApprovalResponse response;
  response.set_status(plenko::ds::SUCCESS);
  *response.mutable_approval() = std::move(approval);
  callback(response);
}

void FakeCloudStore::CancelApproval(const plenko::ds::CancelApprovalRequest& request,
                                    ApprovalMutationCallback callback) {
  MutateApproval(
      request.approval_id(),
      [](plenko::ds::Approval* approval) { approval->set_status(plenko::ds::Approval::CANCELLED); },
      std::move(callback));
}

void FakeCloudStore::CommentApproval(const plenko::ds::CommentApprovalRequest& request,
                                     ApprovalMutationCallback callback) {
  MutateApproval(request.approval_id(), [](plenko::ds::Approval*) {}, std::move(callback));
}

void FakeCloudStore::RecordApprovalDecision(
    const plenko::ds::RecordApprovalDecisionRequest& request, ApprovalMutationCallback callback) {
  const bool approved = request.decision() == plenko::ds::ReviewerDecision::APPROVED;
  MutateApproval(
      request.approval_id(),
      [approved](plenko::ds::Approval* approval) {
        approval->set_status(approved ? plenko::ds::Approval::APPROVED
                                      : plenko::ds::Approval::DECLINED);
      },
      std::move(callback));
}

void FakeCloudStore::SetApprovalDueTime(const plenko::ds::SetApprovalDueTimeRequest& request,
                                        ApprovalMutationCallback callback) {
  MutateApproval(
      request.approval_id(),
      [&request](plenko::ds::Approval* approval) {
        if (request.has_due_time_millis()) {
          approval->set_due_time_millis(request.due_time_millis());
        } else {
          approval->clear_due_time_millis();
        }
      },
      std::move(callback));
}

void FakeCloudStore::ChangeApprovalReviewers(
    const plenko::ds::ChangeApprovalReviewersRequest& request, ApprovalMutationCallback callback) {
  MutateApproval(
      request.approval_id(),
      [&request](plenko::ds::Approval* approval) {
        for (const std::string& address : request.reviewer_email_addresses_to_add()) {
          approval->add_reviewer_decision()->set_reviewer_id(address);
        }
        for (const auto& reassignment : request.reviewer_reassignment()) {
          for (auto& decision : *approval->mutable_reviewer_decision()) {
            if (decision.reviewer_id() != reassignment.reviewer_email_address_to_remove()) continue;
            decision.set_reviewer_id(reassignment.reviewer_email_address_to_add());
          }
        }
      },
      std::move(callback));
}

void FakeCloudStore::MutateWorkspace(
    const MutateWorkspaceRequest& request,
    std::function<void(const plenko::ds::MutateWorkspaceResponse&)> callback) {
  plenko::ds::MutateWorkspaceResponse response;
  if (mutation_status_ != plenko::ds::SUCCESS) {
    response.set_status(mutation_status_);
    *response.mutable_extended_status() = mutation_extended_status_;
    callback(response);
    return;
  }
  if (request.type() == MutateWorkspaceRequest::CREATE_WORKSPACE) {
    plenko::ds::Workspace workspace;
    workspace.set_id(absl::StrCat("cloud-ws-id", next_workspace_id_++));
    workspace.set_title(request.title());
    workspaces_.push_back(workspace);
    response.set_status(plenko::ds::SUCCESS);
    *response.mutable_workspace() = std::move(workspace);
    callback(response);
    return;
  }
  auto found = std::find_if(workspaces_.begin(), workspaces_.end(),
                            [&request](const plenko::ds::Workspace& w) {
                              return w.id() == request.id();
                            });
  if (found == workspaces_.end()) {
    response.set_status(plenko::ds::UNAVAILABLE_RESOURCE);
  } else if (request.type() == MutateWorkspaceRequest::UPDATE_WORKSPACE) {
    if (request.has_title()) found->set_title(request.title());
    if (request.has_state()) found->set_state(request.state());
    response.set_status(plenko::ds::SUCCESS);
    *response.mutable_workspace() = *found;
  } else if (request.type() == MutateWorkspaceRequest::DELETE_WORKSPACE) {
    workspaces_.erase(found);
    response.set_status(plenko::ds::SUCCESS);
  } else {
    response.set_status(plenko::ds::OPERATION_VALIDATION_ERROR);
  }
  callback(response);
}

void FakeCloudStore::ListRevisions(
    const plenko::ds::ListRevisionsRequest& request,
    std::function<void(const plenko::ds::ListRevisionsResponse&)> callback) {
  plenko::ds::ListRevisionsResponse response;
  response.set_status(plenko::ds::SUCCESS);
  auto found = revisions_.find(request.item_id());
  if (found != revisions_.end()) {
    for (const plenko::ds::Revision& revision : found->second) *response.add_revision() = revision;
  }
  callback(response);
}

void FakeCloudStore::GetRevision(
    const plenko::ds::GetRevisionRequest& request,
    std::function<void(const plenko::ds::GetRevisionResponse&)> callback) {
  plenko::ds::GetRevisionResponse response;
  response.set_status(plenko::ds::UNAVAILABLE_RESOURCE);
  auto found = revisions_.find(request.item_id());
  if (found != revisions_.end()) {
    for (const plenko::ds::Revision& revision : found->second) {
      if (revision.id() != request.revision_id()) continue;
      response.set_status(plenko::ds::SUCCESS);
      *response.mutable_revision() = revision;
      break;
    }
  }
  callback(response);
}

void FakeCloudStore::QueryPlenkoActivity(
    const ActivityQueryRequest& /*request*/,
    std::function<void(const ActivityQueryResponse&)> callback) {
  ActivityQueryResponse response;
  response.set_status(plenko::ds::UNSUPPORTED);
  callback(response);
}

void FakeCloudStore::GetRootId(std::function<void(plenko::ds::Status, std::string)> callback) {
  if (hold_root_id_) {
    // A callback parked earlier is dropped uncalled, as a service that never answers it would.
    held_root_id_callback_ = std::move(callback);
    return;
  }
  callback(root_id_status_, root_id_);
}

void FakeCloudStore::GetQuickAccessItems(int32_t max_items,
                                         const plenko::ds::ClientInfo& client_info,
                                         ItemQueryCallback callback) {
  auto response = std::make_unique<ItemQueryResponse>();
  response->set_status(plenko::ds::SUCCESS);
  response->set_has_more_data(false);
  const char* explanation = client_info.language_code() == "fr" ? "Édité par vous hier"
                                                                : "Edited by you yesterday";
  for (int32_t i = 0; i < max_items; ++i) {
    Item* item = response->add_item();
    item->set_id(absl::StrCat("id-", i));
    item->set_title(absl::StrCat("title-", i));
    item->set_mime_type("application/vnd.zarnok-apps.document");
    item->set_partial(plenko::ds::PARTIAL_ITEM_SUGGEST);
    item->mutable_quick_access()->set_explanation_message(explanation);
  }
  callback(std::move(response));
}

void FakeCloudStore::GetQuerySuggestions(
    const plenko::ds::GetQuerySuggestionsRequest& /*request*/,
    std::function<void(const plenko::ds::GetQuerySuggestionsResponse&)> callback) {
  plenko::ds::GetQuerySuggestionsResponse response;
  response.set_status(plenko::ds::SUCCESS);
  callback(response);
}

}  // namespace ombrel
