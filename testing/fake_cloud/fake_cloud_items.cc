// The stateful item model behind the scripted fake cloud: ids, batch elements applied the way the
// service applies them, uploaded bytes, and the change log.

#include "testing/fake_cloud/fake_cloud_items.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/buffer.h"
#include "client/common/content_cache.h"

namespace ombrel {

namespace {

using plenko::ds::Item;
using plenko::ds::MutateItemResponse;

// How many ids the service hands out when the request names no number.
constexpr int32_t kDefaultIdCount = 100;

MutateItemResponse Failure(plenko::ds::Status status, const std::string& item_id) {
  MutateItemResponse response;
  response.set_status(status);
  if (!item_id.empty()) response.set_item_id(item_id);
  return response;
}

void RemoveParent(const std::string& parent, Item* item) {
  auto* parents = item->mutable_parent();
  parents->erase(std::remove(parents->begin(), parents->end(), parent), parents->end());
}

// The metadata a create or an update sets; the service keeps no client-side stable ids.
void ApplyMetadata(const MutateItemRequest& request, Item* item) {
  if (request.has_title()) item->set_title(request.title());
  if (request.has_mime_type()) item->set_mime_type(request.mime_type());
  if (request.has_description()) item->set_description(request.description());
  if (request.has_trashed()) {
    item->set_trashed(request.trashed());
    item->set_explicitly_trashed(request.trashed());
  }
  if (request.parent_size() > 0) *item->mutable_parent() = request.parent();
  for (const std::string& parent : request.parents_to_remove()) RemoveParent(parent, item);
  for (const std::string& parent : request.parents_to_add()) {
    RemoveParent(parent, item);
    item->add_parent(parent);
  }
}

}  // namespace

plenko::ds::Capabilities FakeCloudItems::OwnerCapabilities() {
  plenko::ds::Capabilities capabilities;
  capabilities.set_can_add_children(true);
  capabilities.set_can_copy(true);
  capabilities.set_can_delete(true);
  capabilities.set_can_download(true);
  capabilities.set_can_edit(true);
  capabilities.set_can_list_children(true);
  capabilities.set_can_modify_content(true);
  capabilities.set_can_remove_children(true);
  capabilities.set_can_rename(true);
  capabilities.set_can_share(true);
  capabilities.set_can_trash(true);
  capabilities.set_can_untrash(true);
  capabilities.set_can_delete_children(true);
  capabilities.set_can_trash_children(true);
  return capabilities;
}

void FakeCloudItems::Serve(FakeCloudDataSource* fake) {
  fake->fetch_cloud_ids.SetDefault([this](const plenko::ds::GenerateIdsRequest& request) {
    return std::make_unique<plenko::ds::GenerateIdsResponse>(GenerateIds(request));
  });
  fake->list_changes.SetDefault(
      [this](const std::vector<plenko::ds::ListChangesRequest>& requests) {
        std::vector<plenko::ds::ListChangesResponse> responses;
        responses.reserve(requests.size());
        for (const plenko::ds::ListChangesRequest& request : requests) {
          responses.push_back(ListChanges(request));
        }
        return responses;
      });
  fake->batch_mutate.SetDefault([this](const std::vector<FakeBatchElement>& elements) {
    std::vector<MutateItemResponse> responses;
    responses.reserve(elements.size());
    for (const FakeBatchElement& element : elements) responses.push_back(Apply(element));
    return responses;
  });
}

void FakeCloudItems::Put(const Item& item) {
  absl::MutexLock lock(&mu_);
  items_[item.id()] = item;
  LogChange(item);
}

void FakeCloudItems::LogChange(const Item& item) {
  plenko::ds::ItemChange& change = changes_.emplace_back();
  change.set_item_id(item.id());
  change.set_change_id(static_cast<int64_t>(changes_.size()));
  *change.mutable_item() = item;
}

void FakeCloudItems::LogDeletion(const std::string& id) {
  plenko::ds::ItemChange& change = changes_.emplace_back();
  change.set_item_id(id);
  change.set_change_id(static_cast<int64_t>(changes_.size()));
  change.set_deleted(true);
}

plenko::ds::ListChangesResponse FakeCloudItems::ListChanges(
    const plenko::ds::ListChangesRequest& request) const {
  absl::MutexLock lock(&mu_);
  plenko::ds::ListChangesResponse response;
  response.set_status(plenko::ds::SUCCESS);
  response.set_largest_change_id(static_cast<int64_t>(changes_.size()));
  for (const plenko::ds::ItemChange& change : changes_) {
    if (change.change_id() >= request.start_change_id()) *response.add_item_change() = change;
  }
  return response;
}

MutateItemResponse FakeCloudItems::Apply(const FakeBatchElement& element) {
  MutateItemResponse response;
  {
    absl::MutexLock lock(&mu_);
    response = ApplyLocked(element);
  }
  // Outside the lock: the cache may answer inside the call.
  if (response.status() == plenko::ds::SUCCESS && element.input_stream != nullptr &&
      element.content_cache != nullptr) {
    ReadContent(element, response.item_id());
  }
  return response;
}

void FakeCloudItems::ReadContent(const FakeBatchElement& element, const std::string& id) {
  element.content_cache->Read(0, element.entry_size, ContentCache::kIgnoreHoles,
                              element.input_stream,
                              [this, id](plenko::ds::Status status, Buffer bytes) {
                                if (status != plenko::ds::SUCCESS) return;
                                absl::MutexLock lock(&mu_);
                                contents_[id] = std::string(bytes.AsStringView());
                              });
}

MutateItemResponse FakeCloudItems::ApplyLocked(const FakeBatchElement& element) {
  Item* item = nullptr;
  if (!element.metadata_request) {
    if (!element.item_for_content_upload) return Failure(plenko::ds::INVALID_ARGUMENT, "");
    auto found = items_.find(element.item_for_content_upload->id());
    if (found == items_.end()) {
      return Failure(plenko::ds::UNAVAILABLE_RESOURCE, element.item_for_content_upload->id());
    }
    item = &found->second;
  } else {
    const MutateItemRequest& request = *element.metadata_request;
    switch (request.type()) {
      case MutateItemRequest::CREATE_ITEM: {
        const std::string id =
            request.has_existing_item_id() ? request.existing_item_id() : request.id();
        if (id.empty() || items_.contains(id)) return Failure(plenko::ds::INVALID_ARGUMENT, id);
        item = &items_[id];
        item->set_id(id);
        *item->mutable_capabilities() = OwnerCapabilities();
        ApplyMetadata(request, item);
        break;
      }
      case MutateItemRequest::UPDATE_ITEM: {
        auto found = items_.find(request.id());
        if (found == items_.end()) return Failure(plenko::ds::UNAVAILABLE_RESOURCE, request.id());
        item = &found->second;
        ApplyMetadata(request, item);
        break;
      }
      case MutateItemRequest::DELETE_ITEM:
      case MutateItemRequest::REMOVE_ITEM: {
        if (!items_.contains(request.id())) {
          return Failure(plenko::ds::UNAVAILABLE_RESOURCE, request.id());
        }
        EraseWithOrphans(request.id());
        MutateItemResponse response;
        response.set_status(plenko::ds::SUCCESS);
        response.set_item_id(request.id());
        return response;
      }
      default:
        return Failure(plenko::ds::INVALID_ARGUMENT, request.id());
    }
  }
  if (element.input_stream != nullptr) {
    item->set_head_revision_id(absl::StrCat("rev-", next_revision_++));
    item->set_file_size(element.entry_size);
  }
  item->set_etag(absl::StrCat("etag-", next_revision_++));
  LogChange(*item);
  MutateItemResponse response;
  response.set_status(plenko::ds::SUCCESS);
  response.set_item_id(item->id());
  *response.mutable_item() = *item;
  return response;
}

void FakeCloudItems::EraseWithOrphans(const std::string& id) {
  std::vector<std::string> gone = {id};
  while (!gone.empty()) {
    const std::string erased = gone.back();
    gone.pop_back();
    items_.erase(erased);
    contents_.erase(erased);
    LogDeletion(erased);
    for (auto& [child_id, child] : items_) {
      if (std::find(child.parent().begin(), child.parent().end(), erased) == child.parent().end()) {
        continue;
      }
      RemoveParent(erased, &child);
      if (child.parent_size() == 0) gone.push_back(child_id);
    }
  }
}

plenko::ds::GenerateIdsResponse FakeCloudItems::GenerateIds(
    const plenko::ds::GenerateIdsRequest& request) {
  absl::MutexLock lock(&mu_);
  plenko::ds::GenerateIdsResponse response;
  response.set_status(plenko::ds::SUCCESS);
  const int32_t count = request.limit() > 0 ? request.limit() : kDefaultIdCount;
  for (int32_t i = 0; i < count; ++i) {
    response.add_id(absl::StrCat("cloud-new-", next_id_++));
  }
  return response;
}

std::optional<Item> FakeCloudItems::Find(const std::string& id) const {
  absl::MutexLock lock(&mu_);
  auto found = items_.find(id);
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> FakeCloudItems::Content(const std::string& id) const {
  absl::MutexLock lock(&mu_);
  auto found = contents_.find(id);
  if (found == contents_.end()) return std::nullopt;
  return found->second;
}

std::map<std::string, Item> FakeCloudItems::items() const {
  absl::MutexLock lock(&mu_);
  return items_;
}

}  // namespace ombrel
