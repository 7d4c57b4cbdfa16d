// The thumbnail fetch task (see fetch_thumbnail_task.h).

#include "client/sync/fetch_thumbnail_task.h"

#include <optional>
#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/match.h"
#include "client/base/buffer.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/cloud_data_source.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/cloud_store.h"
#include "client/sync/download_manager.h"
#include "client/sync/local_store.h"
#include "client/sync/notification_helper.h"
#include "client/sync/task_context.h"
#include "client/sync/transaction_helper.h"
#include "dataservice/util/thumbnail_cache_id.h"

namespace ombrel {
namespace sync {

namespace {

using plenko::ds::Item;
using plenko::ds::Status;

constexpr char kThumbnailTaskFile[] = "fetch_thumbnail_task";
constexpr char kPlainTextMimeType[] = "text/plain";

std::string ThumbnailStatusText(Status status) {
  return "Status::" + plenko::ds::Status_Name(status);
}

// The cache id of `request`, or nothing when the id cannot name it alone (see the header).
std::optional<int64_t> CacheIdOf(const plenko::ds::ThumbnailRequest& request) {
  // An empty size names no image, and its id would be negative (see the codec).
  if (request.stable_id() <= 0 || request.width() < 1 || request.height() < 1) {
    return std::nullopt;
  }
  const std::optional<uint64_t> id = plenko::ds::ThumbnailCacheIdFromRequest(request);
  if (!id.has_value()) return std::nullopt;
  return static_cast<int64_t>(*id);
}

// Closes `stream` and answers `status`, or INTERRUPTED when the close was interrupted.
Status CloseThumbnailStream(ContentCache* cache, CacheStream* stream, Status status,
                            ExecutionContext* context) {
  const Status closed = CallSync0(&ContentCache::Close, cache, context, &stream);
  return closed == plenko::ds::INTERRUPTED ? plenko::ds::INTERRUPTED : status;
}

class FetchThumbnailTaskImpl : public FetchThumbnailTask {
 public:
  FetchThumbnailTaskImpl(TypeId type, bool download, const plenko::ds::ThumbnailRequest& request,
                         TaskContext* context)
      : type_(std::move(type)),
        download_(download),
        request_(request),
        options_(context->options),
        context_(context),
        transaction_helper_(context->local_store) {
    if (context_->metrics_delegate != nullptr) {
      context_->metrics_delegate->NoteLocation(
          Location{"FetchThumbnailTaskImpl", kThumbnailTaskFile, 0});
    }
  }

  void Run(Completion done) override;
  const TypeId& GetTypeId() const override { return type_; }
  bool CanRunConcurrentlyWith(SyncEngineTask* blocker) override;
  int64_t stable_id() const override { return request_.stable_id(); }

 private:
  void RunInContext(Completion done, ExecutionContext* execution_context);
  Status ReadThumbnail(int64_t cache_id, ExecutionContext* execution_context);
  Status DownloadThumbnail(int64_t cache_id, Buffer* out, ExecutionContext* execution_context);
  // Why the item's thumbnail is not downloaded, or SUCCESS.
  Status CheckItem(const Item& item) const;
  // Names the item in the request, with the access key that belongs to it.
  void AuthorizeRequest(const Item& item);
  // The item's own id and key, or no authorization when the item has no key.
  void SetItemAuthorization(const Item& item);
  Status PersistThumbnailCacheId(int64_t cache_id, ExecutionContext* execution_context);
  Status CacheThumbnail(int64_t cache_id, ChunkedBuffer chunks,
                        ExecutionContext* execution_context);

  const TypeId type_;
  const bool download_;
  plenko::ds::ThumbnailRequest request_;
  const options::InitializeOptions options_;
  TaskContext* const context_;
  TransactionHelper transaction_helper_;
  Buffer data_;
};

void FetchThumbnailTaskImpl::Run(Completion done) {
  context_->pool->Run(Location{"Run", kThumbnailTaskFile, 0},
                      [this, done = std::move(done)](ExecutionContext* execution_context) mutable {
                        RunInContext(std::move(done), execution_context);
                      });
}

bool FetchThumbnailTaskImpl::CanRunConcurrentlyWith(SyncEngineTask* blocker) {
  if (blocker->GetTypeId() != type_) return false;
  const auto* other = dynamic_cast<const FetchThumbnailTask*>(blocker);
  return other != nullptr && other->stable_id() != stable_id();
}

void FetchThumbnailTaskImpl::RunInContext(Completion done, ExecutionContext* execution_context) {
  const std::optional<int64_t> cache_id = CacheIdOf(request_);
  Status status = plenko::ds::INVALID_ARGUMENT;
  if (!cache_id.has_value()) {
    OMBREL_LOG(ERROR) << "Refusing thumbnail request that no thumbnail cache id can name";
  } else if (download_) {
    status = DownloadThumbnail(*cache_id, &data_, execution_context);
  } else {
    status = ReadThumbnail(*cache_id, execution_context);
  }
  execution_context->CallAfterLeaving([this, status, done = std::move(done)] {
    Result result(status);
    if (status == plenko::ds::SUCCESS) result.data = std::move(data_);
    done(std::move(result));
  });
}

Status FetchThumbnailTaskImpl::ReadThumbnail(int64_t cache_id,
                                             ExecutionContext* execution_context) {
  ContentCache* cache = context_->thumbnail_cache;
  CacheStream* stream = nullptr;
  Status status = CallSync(&ContentCache::OpenInputStream, cache, execution_context, &stream,
                           cache_id, ContentCache::kDefault);
  int64_t size = 0;
  if (status == plenko::ds::SUCCESS) {
    status = cache->GetSize(stream, &size);
    if (status != plenko::ds::SUCCESS) {
      return CloseThumbnailStream(cache, stream, status, execution_context);
    }
    // An entry left empty by a failed write holds no image: count it as missing.
    if (size == 0) {
      status =
          CloseThumbnailStream(cache, stream, plenko::ds::UNAVAILABLE_RESOURCE, execution_context);
    }
  }
  if (status == plenko::ds::UNAVAILABLE_RESOURCE) {
    context_->thumbnail_download_manager->EnqueueFront(cache_id);
    return status;
  }
  if (status != plenko::ds::SUCCESS) return status;
  status = CallSync(&ContentCache::Read, cache, execution_context, &data_, int64_t{0}, size,
                    ContentCache::kIgnoreHoles, stream);
  if (status == plenko::ds::INTERRUPTED) return status;
  return CloseThumbnailStream(cache, stream, status, execution_context);
}

Status FetchThumbnailTaskImpl::CheckItem(const Item& item) const {
  if (absl::StartsWith(item.id(), kLocalIdPrefix)) {
    OMBREL_LOG(FINE) << "Rejecting thumbnail request for the local-only file";
    return plenko::ds::UNAVAILABLE_RESOURCE;
  }
  if (HasLocalContentSize(item)) {
    OMBREL_LOG(FINE) << "Rejecting thumbnail request for a locally modified file";
    return plenko::ds::UNAVAILABLE_RESOURCE;
  }
  if (!item.has_has_thumbnail()) {
    OMBREL_LOG(ERROR)
        << "Thumbnail requested but HAS_THUMBNAIL field isn't present in options.default_fields";
    return plenko::ds::FETCH_THUMBNAIL_TASK_ERROR;
  }
  if (!item.has_thumbnail()) {
    OMBREL_LOG(FINE) << "File " << item.stable_id() << " doesn't have a thumbnail";
    return plenko::ds::UNSUPPORTED;
  }
  if (item.mime_type() == kPlainTextMimeType) {
    OMBREL_LOG(FINE) << "File's mime type is blacklisted for thumbnailing: " << item.stable_id();
    return plenko::ds::UNSUPPORTED;
  }
  return plenko::ds::SUCCESS;
}

void FetchThumbnailTaskImpl::AuthorizeRequest(const Item& item) {
  request_.set_item_id(item.id());
  if (options_.disable_sending_resource_keys()) {
    request_.clear_authorized_item_id();
    return;
  }
  if (!request_.has_authorized_item_id()) {
    SetItemAuthorization(item);
    return;
  }
  const plenko_storage::AuthorizedItemId& authorized = request_.authorized_item_id();
  if (authorized.id() != item.id()) {
    OMBREL_LOG(ERROR) << "Provided authorized item ID has mismatching item ID";
    // The key given belongs to another item: it must not travel with this one.
    SetItemAuthorization(item);
    return;
  }
  if (authorized.resource_key().empty()) {
    OMBREL_LOG(ERROR) << "Provided authorized item ID has missing resource key";
    SetItemAuthorization(item);
  }
}

void FetchThumbnailTaskImpl::SetItemAuthorization(const Item& item) {
  if (item.resource_key().empty()) {
    request_.clear_authorized_item_id();
    return;
  }
  request_.mutable_authorized_item_id()->set_id(item.id());
  request_.mutable_authorized_item_id()->set_resource_key(item.resource_key());
}

Status FetchThumbnailTaskImpl::DownloadThumbnail(int64_t cache_id, Buffer* out,
                                                 ExecutionContext* execution_context) {
  std::unique_ptr<Item> item;
  Status status = CallSync(&LocalStore::GetItemByStableId, context_->local_store, execution_context,
                           &item, request_.stable_id());
  if (status != plenko::ds::SUCCESS) return status;
  status = CheckItem(*item);
  if (status != plenko::ds::SUCCESS) return status;
  AuthorizeRequest(*item);

  ChunkedBuffer chunks;
  CloudDataSource::DataCallback on_chunk = [&chunks](Buffer chunk) {
    chunks.push_back(std::move(chunk));
    return plenko::ds::SUCCESS;
  };
  status = CallSync0(&CloudDataSource::DownloadThumbnail,
                     static_cast<CloudDataSource*>(context_->cloud_store), execution_context,
                     request_, on_chunk);
  if (status != plenko::ds::SUCCESS) return status;
  *out = Concatenate(chunks);

  NotificationHelper notifications(context_->change_notification_target);
  status = transaction_helper_.RunInTransaction(
      &notifications, execution_context,
      [this, cache_id](ExecutionContext* c) { return PersistThumbnailCacheId(cache_id, c); });
  if (status != plenko::ds::SUCCESS) return status;
  return CacheThumbnail(cache_id, std::move(chunks), execution_context);
}

Status FetchThumbnailTaskImpl::PersistThumbnailCacheId(int64_t cache_id,
                                                       ExecutionContext* execution_context) {
  std::unique_ptr<Item> item;
  Status status = CallSync(&LocalStore::GetItemByStableId, context_->local_store, execution_context,
                           &item, request_.stable_id());
  if (status != plenko::ds::SUCCESS) return status;
  status = AddThumbnailCacheId(cache_id, item.get());
  if (status == plenko::ds::NO_OP) return plenko::ds::SUCCESS;
  if (status != plenko::ds::SUCCESS) return status;
  LocalStore::PersistOptions options;
  options.generate_local_title = true;
  options.file_name_uniqueness = true;
  options.result_of_local_operation = true;
  const Location location{"PersistThumbnailCacheId", kThumbnailTaskFile, 0};
  if (context_->metrics_delegate != nullptr) context_->metrics_delegate->NoteLocation(location);
  std::unique_ptr<Item> persisted;
  return CallSync(&LocalStore::PersistItem, context_->local_store, execution_context, &persisted,
                  *item, options, location);
}

Status FetchThumbnailTaskImpl::CacheThumbnail(int64_t cache_id, ChunkedBuffer chunks,
                                              ExecutionContext* execution_context) {
  ContentCache* cache = context_->thumbnail_cache;
  CacheStream* stream = nullptr;
  Status status =
      CallSync(&ContentCache::OpenOutputStream, cache, execution_context, &stream, cache_id);
  if (status != plenko::ds::SUCCESS) return status;
  const int64_t length = static_cast<int64_t>(TotalSize(chunks));
  WriteResults results;
  status = CallSync(&ContentCache::Write, cache, execution_context, &results, std::move(chunks),
                    int64_t{0}, stream);
  if (status == plenko::ds::INTERRUPTED) return status;
  // A thumbnail downloaded again may be shorter than the one it replaces: the old image's tail
  // must not stay behind the new bytes.
  if (status == plenko::ds::SUCCESS) {
    status = CallSync0(&ContentCache::Truncate, cache, execution_context, length, stream);
    if (status == plenko::ds::INTERRUPTED) return status;
  }
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to cache thumbnail: " << ThumbnailStatusText(status);
  }
  status = CloseThumbnailStream(cache, stream, status, execution_context);
  if (status != plenko::ds::SUCCESS && status != plenko::ds::INTERRUPTED) {
    // Whatever part of the image reached the entry must not be served as the thumbnail.
    cache->ScheduleDeleteWithCallbacks({cache_id},
                                       absl::flat_hash_map<int64_t, std::function<void()>>());
  }
  return status;
}

}  // namespace

std::unique_ptr<SyncEngineTask> CreateFetchThumbnailTaskImpl(
    SyncEngineTask::TypeId type, bool download, const plenko::ds::ThumbnailRequest& request,
    TaskContext* context) {
  return std::make_unique<FetchThumbnailTaskImpl>(std::move(type), download, request, context);
}

}  // namespace sync
}  // namespace ombrel
