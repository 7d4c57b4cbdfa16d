// The in-memory cloud store's item mutations, batches, id supply, uploads and downloads.

#include <algorithm>
#include <limits>
#include <utility>

#include "client/base/callbacks.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/fake_cloud_store/fake_cloud_store.h"
#include "client/common/item_util.h"
#include "client/sync/mutation_util.h"

namespace ombrel {

using plenko::ds::Item;
using plenko::ds::MutateItemResponse;
using plenko::ds::Status;

namespace {

bool HasParentChanges(const MutateItemRequest& request) {
  return request.parent_size() > 0 || request.parents_to_add_size() > 0 ||
         request.parents_to_remove_size() > 0;
}

bool HasFolderFeature(const MutateItemRequest& request, const char* feature) {
  const auto& features = request.folder_features();
  return std::find(features.begin(), features.end(), feature) != features.end();
}

int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

Buffer CopyBuffer(const Buffer& source, uint64_t offset, uint64_t length) {
  Buffer copy;
  if (length > 0) copy.Append(source.data() + offset, length);
  return copy;
}

}  // namespace

MutateItemResponse FakeCloudStore::Failure(Status status) const {
  MutateItemResponse response;
  response.set_status(status);
  *response.mutable_extended_status() = mutation_extended_status_;
  return response;
}

void FakeCloudStore::RunMutation(const MutateItemRequest& request, Mutation body,
                                 MutateCallback callback) {
  if (held_mutation_ != nullptr) {
    HeldMutation* held = held_mutation_;
    held_mutation_ = nullptr;
    held->request = std::make_unique<MutateItemRequest>(request);
    held->mutation = std::move(body);
    held->callback = std::move(callback);
    return;
  }
  callback(body(request));
}

void FakeCloudStore::Create(const MutateItemRequest& request, MutateCallback callback) {
  RunMutation(request, [this](const MutateItemRequest& r) { return CreateInternal(r); },
              std::move(callback));
}

void FakeCloudStore::Copy(const MutateItemRequest& request, MutateCallback callback) {
  RunMutation(request, [this](const MutateItemRequest& r) { return CopyBody(r); },
              std::move(callback));
}

void FakeCloudStore::Update(const MutateItemRequest& request, MutateCallback callback) {
  RunMutation(request, [this](const MutateItemRequest& r) { return UpdateBody(r); },
              std::move(callback));
}

void FakeCloudStore::Delete(const MutateItemRequest& request, MutateCallback callback) {
  RunMutation(request, [this](const MutateItemRequest& r) { return DeleteBody(r); },
              std::move(callback));
}

void FakeCloudStore::Remove(const MutateItemRequest& request, MutateCallback callback) {
  RunMutation(request, [this](const MutateItemRequest& r) { return RemoveBody(r); },
              std::move(callback));
}

Status FakeCloudStore::ResolveShortcut(const MutateItemRequest& request, Item* item) {
  if (item->mime_type() != kShortcutMimeType) return plenko::ds::SUCCESS;
  auto target = items_.find(request.shortcut_target_id());
  if (target == items_.end()) return plenko::ds::UNAVAILABLE_RESOURCE;
  plenko::ds::ShortcutDetails* details = item->mutable_shortcut_details();
  details->set_target_id(target->second.id());
  details->set_target_mime_type(target->second.mime_type());
  details->set_target_lookup_status(plenko::ds::ShortcutDetails::OK);
  *details->mutable_target_item() = target->second;
  return plenko::ds::SUCCESS;
}

Status FakeCloudStore::ResolveCreateParent(Item* item) {
  if (item->parent_size() == 0) return plenko::ds::SUCCESS;
  const std::string& parent_id = item->parent(0);
  if (parent_id == kRootId) item->set_primary_sync_parent(kRootId);
  auto parent = items_.find(parent_id);
  if (parent != items_.end()) {
    item->set_team_plenko_id(parent->second.team_plenko_id());
    if (!item->team_plenko_id().empty()) InheritParentCapabilities(parent->second, item);
    return plenko::ds::SUCCESS;
  }
  for (const Item& root : team_plenkos_) {
    if (root.id() != parent_id) continue;
    item->set_team_plenko_id(root.id());
    InheritParentCapabilities(root, item);
    return plenko::ds::SUCCESS;
  }
  return parent_id == kRootId ? plenko::ds::SUCCESS : plenko::ds::UNAVAILABLE_RESOURCE;
}

MutateItemResponse FakeCloudStore::CreateInternal(const MutateItemRequest& request) {
  create_called_ = true;
  if (request.has_existing_item_id()) last_existing_item_id_ = request.existing_item_id();
  if (mutation_status_ != plenko::ds::SUCCESS) return Failure(mutation_status_);
  if (request.has_title()) {
    auto failure = create_failures_by_title_.find(request.title());
    if (failure != create_failures_by_title_.end()) {
      MutateItemResponse response;
      response.set_status(failure->second);
      create_failures_by_title_.erase(failure);
      return response;
    }
  }
  Item item;
  const int64_t now = clock_->NowUnixMillis();
  if (request.has_existing_item_id()) {
    item.set_id(request.existing_item_id());
  } else {
    item.set_id(NewCloudId());
    if (request.is_team_plenko()) item.set_team_plenko_id(item.id());
  }
  item.set_create_date_millis(request.has_create_date_millis() ? request.create_date_millis()
                                                               : now);
  item.set_modified_date_millis(request.has_modified_date_millis()
                                    ? request.modified_date_millis()
                                    : now);
  item.set_last_viewed_by_me_date_millis(request.has_last_viewed_by_me_date_millis()
                                             ? request.last_viewed_by_me_date_millis()
                                             : now);
  item.set_modified_by_me_date_millis(now);
  item.set_last_viewed_by_me_or_created_date_millis(now);
  item.set_recency_date_millis(now);
  item.set_recency_date_reason(plenko::ds::CREATED_BY_ME);
  int64_t version = 0;
  item.set_etag(NextEtag(&version));
  item.set_head_revision_id(item.etag());
  item.set_version(version);
  item.set_file_size(0);
  item.set_editable(!request.is_team_plenko());
  item.set_has_thumbnail(true);
  SetDefaultCapabilities(&item);

  MutateItemRequest merged = request;
  merged.set_id(item.id());
  merged.clear_etag();
  merged.clear_stable_id();
  if (!sync::ApplyMutateRequestToItem(merged, sync::ParentMergeOptions(), &metrics_delegate_, &item)) {
    OMBREL_LOG(ERROR) << "Could not merge item mutate request";
    return Failure(plenko::ds::GENERIC_ERROR);
  }
  Status status = ResolveShortcut(request, &item);
  if (status == plenko::ds::SUCCESS) status = ResolveCreateParent(&item);
  if (status != plenko::ds::SUCCESS) return Failure(status);
  if (!HasParentChanges(request) && !HasFolderFeature(request, kMachineRoot)) {
    item.add_parent(kRootId);
  }
  if (item.team_plenko_id().empty()) item.clear_team_plenko_id();
  item.set_owned_by_me(!item.has_team_plenko_id());

  // Stored before the answer goes out: a caller that reads the store from its callback (or on
  // the strength of the answer) finds the item it was told about.
  MutateItemResponse response;
  response.set_status(plenko::ds::SUCCESS);
  response.set_item_id(item.id());
  *response.mutable_item() = item;
  if (request.is_team_plenko()) {
    UpsertTeamPlenko(std::move(item));
  } else {
    StoreItem(std::move(item));
  }
  return response;
}

MutateItemResponse FakeCloudStore::CopyBody(const MutateItemRequest& request) {
  if (mutation_status_ != plenko::ds::SUCCESS) return Failure(mutation_status_);
  copy_called_ = true;
  auto source = items_.find(request.source_id());
  if (source == items_.end()) return Failure(plenko::ds::UNAVAILABLE_RESOURCE);
  Item copy = source->second;
  copy.set_id(NewCloudId());
  int64_t version = 0;
  copy.set_etag(NextEtag(&version));
  copy.set_head_revision_id(copy.etag());
  copy.set_version(version);
  if (request.has_mime_type()) copy.set_mime_type(request.mime_type());
  if (!request.title().empty()) copy.set_title(request.title());
  copy.set_owned_by_me(true);
  copy.set_starred(false);
  if (request.parent_size() > 0) *copy.mutable_parent() = request.parent();

  const Buffer& content = content_by_revision_[source->second.head_revision_id()];
  SetContent(copy.etag(), copy.id(), CopyBuffer(content, 0, content.size()));
  MutateItemResponse response;
  response.set_status(plenko::ds::SUCCESS);
  response.set_item_id(copy.id());
  *response.mutable_item() = copy;
  StoreItem(std::move(copy));
  return response;
}

void FakeCloudStore::RecordRequestDescriptor(const MutateItemRequest& request) {
  if (!request.has_request_descriptor()) return;
  const plenko::ds::DataserviceRequestDescriptor& descriptor = request.request_descriptor();
  if (descriptor.has_retry_count()) last_retry_count_ = descriptor.retry_count();
  if (descriptor.has_last_attempt_time_ms()) {
    last_attempt_ = ClampToInt32(descriptor.last_attempt_time_ms());
  }
}

MutateItemResponse FakeCloudStore::UpdateBody(const MutateItemRequest& request) {
  ++update_count_;
  MutateItemResponse response;
  response.set_item_id(request.id());
  if (mutation_status_ != plenko::ds::SUCCESS) {
    response = Failure(mutation_status_);
    response.set_item_id(request.id());
    return response;
  }
  Item* item = nullptr;
  if (request.is_team_plenko()) {
    for (Item& root : team_plenkos_) {
      if (root.id() == request.id()) item = &root;
    }
  } else {
    auto found = items_.find(request.id());
    if (found != items_.end()) item = &found->second;
  }
  if (item == nullptr) {
    response.set_status(plenko::ds::UNAVAILABLE_RESOURCE);
    return response;
  }
  if (request.has_etag() && (!item->has_etag() || item->etag() != request.etag())) {
    response.set_status(plenko::ds::PRECONDITION_FAILED);
    return response;
  }
  item_changed_ = true;
  RecordRequestDescriptor(request);
  item->set_modified_date_millis(clock_->NowUnixMillis());
  int64_t version = 0;
  item->set_etag(NextEtag(&version));
  item->set_version(version);
  MutateItemRequest merged = request;
  merged.clear_etag();
  // A refused parent merge leaves the fields applied before it; the service answers the rest.
  sync::ApplyMutateRequestToItem(merged, sync::ParentMergeOptions(), &metrics_delegate_, item);
  response.set_status(plenko::ds::SUCCESS);
  *response.mutable_item() = *item;
  response.mutable_item()->clear_property();
  return response;
}

MutateItemResponse FakeCloudStore::DeleteBody(const MutateItemRequest& request) {
  MutateItemResponse response;
  response.set_item_id(request.id());
  response.set_is_team_plenko(request.is_team_plenko());
  auto failure = delete_failures_by_id_.find(request.id());
  if (failure != delete_failures_by_id_.end()) {
    response.set_status(failure->second);
    return response;
  }
  if (mutation_status_ != plenko::ds::SUCCESS) {
    response.set_status(mutation_status_);
    *response.mutable_extended_status() = mutation_extended_status_;
    return response;
  }
  bool removed = false;
  if (request.is_team_plenko()) {
    auto root = std::find_if(team_plenkos_.begin(), team_plenkos_.end(),
                             [&request](const Item& r) { return r.id() == request.id(); });
    if (root != team_plenkos_.end()) {
      team_plenkos_.erase(root);
      removed = true;
    }
  } else {
    removed = items_.erase(request.id()) > 0;
  }
  if (!removed) {
    response.set_status(plenko::ds::GENERIC_ERROR);
    *response.mutable_extended_status() = mutation_extended_status_;
    return response;
  }
  item_changed_ = true;
  response.set_status(plenko::ds::SUCCESS);
  return response;
}

MutateItemResponse FakeCloudStore::RemoveBody(const MutateItemRequest& request) {
  MutateItemRequest derived;
  derived.set_id(request.id());
  auto found = items_.find(request.id());
  if (found != items_.end() && found->second.owned_by_me()) {
    // Removing one's own item trashes it.
    derived.set_type(MutateItemRequest::UPDATE_ITEM);
    derived.set_trashed(true);
    return UpdateBody(derived);
  }
  if (request.parent_size() == 0) {
    derived.set_type(MutateItemRequest::DELETE_ITEM);
    return DeleteBody(derived);
  }
  derived.set_type(MutateItemRequest::UPDATE_ITEM);
  *derived.mutable_parents_to_remove() = request.parent();
  return UpdateBody(derived);
}

void FakeCloudStore::BatchMutate(std::vector<BatchContext> batch, ContentCache* content_cache,
                                 BatchMutateCallback callback) {
  PromiseAll<MutateItemResponse> join;
  for (const BatchContext& context : batch) {
    if (batch_context_observer_) batch_context_observer_(context);
    const MutateItemRequest* request = context.metadata_request.get();
    if (request == nullptr) {
      const std::string id =
          context.item_for_content_upload != nullptr ? context.item_for_content_upload->id() : "";
      Upload(id, true, context.input_stream, content_cache, join.GetNext());
      continue;
    }
    switch (request->type()) {
      case MutateItemRequest::COPY_ITEM:
        Copy(*request, join.GetNext());
        break;
      case MutateItemRequest::UPDATE_ITEM:
        Update(*request, join.GetNext());
        break;
      case MutateItemRequest::DELETE_ITEM:
        Delete(*request, join.GetNext());
        break;
      case MutateItemRequest::REMOVE_ITEM:
        Remove(*request, join.GetNext());
        break;
      case MutateItemRequest::CREATE_ITEM: {
        MutateCallback input = join.GetNext();
        if (context.item_for_content_upload == nullptr) {
          Create(*request, std::move(input));
          break;
        }
        CacheStream* stream = context.input_stream;
        Create(*request, [this, stream, content_cache,
                          input = std::move(input)](const MutateItemResponse& created) {
          if (created.status() != plenko::ds::SUCCESS) {
            input(created);
            return;
          }
          Upload(created.item().id(), false, stream, content_cache, input);
        });
        break;
      }
      default:
        OMBREL_LOG(ERROR) << "Unsupported mutation type for batching";
        break;
    }
  }
  ++batch_count_;
  last_batch_size_ = static_cast<int32_t>(batch.size());
  join.Then([callback = std::move(callback)](PromiseAll<MutateItemResponse>::Results results) {
    std::vector<MutateItemResponse> responses;
    responses.reserve(results.size());
    for (auto& result : results) responses.push_back(std::move(std::get<0>(result)));
    callback(std::move(responses));
  });
}

void FakeCloudStore::FetchCloudIds(
    const plenko::ds::GenerateIdsRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::GenerateIdsResponse>)> callback) {
  ids_fetched_ = true;
  auto response = std::make_unique<plenko::ds::GenerateIdsResponse>();
  const Status status = fetch_ids_status_.value_or(mutation_status_);
  response->set_status(status);
  if (status == plenko::ds::SUCCESS) {
    const int64_t count = request.has_limit() ? request.limit() : 1000;
    for (int64_t i = 0; i < count; ++i) response->add_id(NewCloudId());
  }
  callback(std::move(response));
}

void FakeCloudStore::DownloadContent(const std::string& item_id, const std::string& revision_id,
                                     int64_t offset, int64_t length, int64_t total_size,
                                     DownloadPriority /*priority*/,
                                     ContentCache* /*content_cache*/, DataCallback data_callback,
                                     StatusCallback done) {
  ++download_counts_[item_id];
  if (download_status_ != plenko::ds::SUCCESS && !fail_download_after_data_) {
    done(download_status_);
    return;
  }
  if (mutation_status_ != plenko::ds::SUCCESS) {
    done(mutation_status_);
    return;
  }
  if (items_.find(item_id) == items_.end()) {
    done(plenko::ds::GENERIC_ERROR);
    return;
  }
  const Buffer* content = FindContent(revision_id);
  if (content == nullptr) {
    data_callback(Buffer());
    done(plenko::ds::SUCCESS);
    return;
  }
  auto owner = item_id_by_revision_.find(revision_id);
  if (owner == item_id_by_revision_.end() || owner->second != item_id) {
    OMBREL_LOG(ERROR) << "Item ID mismatch for revision id " << revision_id << ", item id "
                      << item_id;
    done(plenko::ds::INVALID_ARGUMENT);
    return;
  }
  const int64_t size = static_cast<int64_t>(content->size());
  if (offset < 0 || length < 0 || size < offset + length || size != total_size) {
    done(plenko::ds::INVALID_ARGUMENT);
    return;
  }
  downloaded_item_ids_.insert(item_id);
  for (int64_t position = offset; position < offset + length;) {
    const int64_t piece = std::min(kDownloadPieceSize, offset + length - position);
    // A receiver that refuses a piece ends the download with its answer, as the interface says:
    // going on would hand it bytes it has said it cannot take.
    const Status accepted = data_callback(CopyBuffer(*content, position, piece));
    position += piece;
    if (accepted != plenko::ds::SUCCESS) {
      done(accepted);
      return;
    }
    if (cancel_download_at_ != 0 && position >= cancel_download_at_) {
      cancel_download_at_ = 0;
      done(plenko::ds::CANCELLED);
      return;
    }
  }
  done(download_status_);
}

void FakeCloudStore::DownloadThumbnail(const plenko::ds::ThumbnailRequest& request,
                                       DataCallback data_callback, StatusCallback done) {
  if (query_status_ != plenko::ds::SUCCESS) {
    done(plenko::ds::UNAVAILABLE_WHILE_OFFLINE);
    return;
  }
  auto item = items_.find(request.item_id());
  const Buffer* content = item == items_.end() || !item->second.has_head_revision_id()
                              ? nullptr
                              : FindContent(item->second.head_revision_id());
  if (content == nullptr) {
    done(plenko::ds::GENERIC_ERROR);
    return;
  }
  data_callback(CopyBuffer(*content, 0, content->size()));
  done(plenko::ds::SUCCESS);
}

void FakeCloudStore::GetResumableUploadUrl(
    const Item& /*item*/, const MutateItemRequest& request,
    std::function<void(plenko::ds::Status, std::string)> callback) {
  RecordRequestDescriptor(request);
  callback(plenko::ds::SUCCESS, "placeholder_url");
}

void FakeCloudStore::GetResumableUploadStatus(
    const std::string& /*upload_url*/, std::function<void(plenko::ds::Status, int64_t)> callback) {
  resumable_upload_used_ = true;
  callback(mutation_status_, resumable_upload_offset_);
}

void FakeCloudStore::ResumableUpload(const std::string& /*upload_url*/, const Item& item,
                                     int64_t /*offset*/, int64_t /*length*/, CacheStream* stream,
                                     ContentCache* content_cache, MutateCallback callback) {
  resumable_upload_used_ = true;
  resumable_upload_succeeded_ = true;
  Upload(item.id(), true, stream, content_cache,
         [this, callback = std::move(callback)](const MutateItemResponse& response) {
           resumable_upload_succeeded_ = response.status() == plenko::ds::SUCCESS;
           callback(response);
         });
}

void FakeCloudStore::Upload(const std::string& item_id, bool touch_modified, CacheStream* stream,
                            ContentCache* content_cache, MutateCallback callback) {
  auto found = items_.find(item_id);
  if (found == items_.end()) {
    MutateItemResponse response = Failure(mutation_status_ != plenko::ds::SUCCESS
                                              ? mutation_status_
                                              : plenko::ds::UNAVAILABLE_RESOURCE);
    response.set_item_id(item_id);
    callback(response);
    return;
  }
  int64_t size = 0;
  Status status = content_cache->GetSize(stream, &size);
  if (status == plenko::ds::SUCCESS) status = mutation_status_;
  MutateItemResponse response = Failure(status);
  response.set_item_id(item_id);
  if (status != plenko::ds::SUCCESS) {
    callback(response);
    return;
  }
  Item version = found->second;
  int64_t version_number = 0;
  version.set_etag(NextEtag(&version_number));
  version.set_head_revision_id(version.etag());
  version.set_version(version_number);
  version.set_file_size(size);
  if (touch_modified) version.set_modified_date_millis(clock_->NowUnixMillis());
  const std::string revision = version.etag();
  *response.mutable_item() = version;
  StoreItem(std::move(version));
  content_cache->Read(
      0, size, ContentCache::kIgnoreHoles, stream,
      [this, revision, item_id, response = std::move(response),
       callback = std::move(callback)](Status read_status, Buffer data) mutable {
        SetContent(revision, item_id, std::move(data));
        content_uploaded_ = true;
        response.set_status(read_status);
        callback(response);
      });
}

}  // namespace ombrel
