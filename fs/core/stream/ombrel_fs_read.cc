// Reading through a handle: hooks first, then link-file text from memory, then the sync library,
// with read-ahead for sequential readers. Indexers, icon services and thumbnailers read only what
// needs no download, so that browsing a folder does not fetch every file in it.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "dataservice/proto/status.pb.h"
#include "fs/core/stream/client_classes.h"
#include "fs/core/stream/notification.h"
#include "fs/core/stream/ombrel_fs_delegate.h"
#include "fs/core/stream/ombrel_fs_impl.h"
#include "fs/core/stream/sync_ombrel.h"

namespace ombrel::fs {
namespace {

using plenko::ds::Status;

// The bytes [offset, offset + size) of `text`, cut to its end.
Buffer SliceOf(const std::string& text, int64_t size, int64_t offset) {
  int64_t length = static_cast<int64_t>(text.size());
  int64_t begin = std::clamp<int64_t>(offset, 0, length);
  int64_t end = std::clamp<int64_t>(offset + std::max<int64_t>(size, 0), begin, length);
  Buffer buffer;
  buffer.Append(text.data() + begin, static_cast<uint64_t>(end - begin));
  return buffer;
}

}  // namespace

void OmbrelFSImpl::Read(const ClientId& client, int64_t handle, int64_t size, int64_t offset,
                        DataCallback callback) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  OperationLog log = StartOperationLog(StructuredLogEntry::OMBREL_FS_READ, &client);
  DataCallback answer = [this, log, handle, size, offset, callback = std::move(callback)](
                            Status status, Buffer buffer) {
    log->set_status(status);
    log->set_handle(handle);
    log->set_offset(offset);
    log->set_length(size);
    log->set_actual_length(static_cast<int64_t>(buffer.size()));
    WriteOperationLog(*log);
    if (status == plenko::ds::DOWNLOAD_QUOTA_EXCEEDED && delegate_ != nullptr) {
      std::unique_ptr<Notification> notice = std::make_unique<DownloadQuotaNotification>();
      delegate_->Notify(notice);
    }
    if (status == plenko::ds::SUCCESS) {
      SoftAssert(static_cast<int64_t>(buffer.size()) <= size, "buffer.size() <= size");
    }
    callback(status, std::move(buffer));
  };
  if (AskHandlers(log.get(), [&](OmbrelFSHandler* handler) {
        return handler->MaybeRead(handle, size, offset, answer);
      })) {
    return;
  }
  const ClientProcessClasses& classes = GetClientProcessClasses(options_);
  if (!options_.global_feature_config().use_mac_fileprovider() &&
      (IsSpotlightProcess(classes, client) || IsIconServicesProcess(classes, client))) {
    return answer(plenko::ds::NO_OP, Buffer());
  }
  if (auto link = link_file_contents_.find(handle); link != link_file_contents_.end()) {
    return answer(plenko::ds::SUCCESS, SliceOf(link->second, size, offset));
  }
  EntryId entry = open_entry_table_.GetEntryId(handle);
  if (entry.value() < 1) return answer(plenko::ds::INVALID_ARGUMENT, Buffer());
  // The handle may outlive its record (a change removed it); the read goes on without it.
  const Entry* cached = entry_cache_.FindByEntryId(entry);
  log->set_entry_id(entry.value());
  if (cached != nullptr) log->set_stable_id(cached->stable_id);
  plenko::ds::Item item;
  if (ShouldRefuseThumbnailRead(client, cached, &item)) {
    return MaybeHandleQuickLookRead(item, handle, size, offset, answer);
  }
  ReadInternal(handle, size, offset, answer);
}

void OmbrelFSImpl::ReadContent(const ClientId& client, EntryId entry, int64_t size,
                               int64_t offset, DataCallback callback) {
  Open(client, entry, [this, client, size, offset, callback = std::move(callback)](
                          Status opened, int64_t handle) {
    if (opened != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "open: failed with status Status::" << plenko::ds::Status_Name(opened);
      return callback(opened, Buffer());
    }
    Read(client, handle, size, offset, [this, handle, callback](Status read, Buffer buffer) {
      // The answer waits for the close, so the handle is gone once the caller hears back.
      auto data = std::make_shared<Buffer>(std::move(buffer));
      Close(handle, [read, data, callback](Status closed) {
        if (closed != plenko::ds::SUCCESS) {
          OMBREL_LOG(ERROR) << "close: failed with status Status::"
                            << plenko::ds::Status_Name(closed);
        }
        if (read == plenko::ds::SUCCESS) return callback(read, std::move(*data));
        OMBREL_LOG(ERROR) << "read failed with status: Status::" << plenko::ds::Status_Name(read);
        callback(read, Buffer());
      });
    });
  });
}

bool OmbrelFSImpl::ShouldRefuseThumbnailRead(const ClientId& client, const Entry* entry,
                                             plenko::ds::Item* item) {
  if (options_.global_feature_config().use_mac_fileprovider() ||
      !options_.feature_config().account().quicklook_thumbnails() || entry == nullptr ||
      !IsThumbnailingProcess(GetClientProcessClasses(options_), client)) {
    return false;
  }
  if (SyncOmbrel(ombrel_).GetItemByStableId(entry->stable_id, item) != plenko::ds::SUCCESS) {
    return false;
  }
  return !HasMediaExtension(GetLocalTitle(*item)) && !IsPinned(*item);
}

void OmbrelFSImpl::MaybeHandleQuickLookRead(const plenko::ds::Item& item, int64_t handle,
                                            int64_t size, int64_t offset,
                                            const DataCallback& callback) {
  ombrel_->HasFullyCachedContent(
      item, [this, handle, size, offset, callback](Status status, bool cached) {
        if (status != plenko::ds::SUCCESS || !cached) return callback(plenko::ds::NO_OP, Buffer());
        ReadInternal(handle, size, offset, callback);
      });
}

void OmbrelFSImpl::ReadInternal(int64_t handle, int64_t size, int64_t offset,
                                const DataCallback& callback) {
  std::shared_ptr<ContentContext> context = open_entry_table_.GetContentContext(handle);
  if (context == nullptr) return callback(plenko::ds::INVALID_ARGUMENT, Buffer());
  read_ahead_tracker_.RecordRead(handle, size, offset);
  ombrel_->Read(context, offset, size,
                [this, handle, size, offset, callback](Status status, Buffer buffer) {
                  callback(status, std::move(buffer));
                  read_ahead_tracker_.OnRangeDone(handle, size, offset);
                });
  PrefetchForRead(handle, offset, size);
}

void OmbrelFSImpl::PrefetchForRead(int64_t handle, int64_t offset, int64_t size) {
  int64_t length = read_ahead_tracker_.GetPrefetchLength(handle);
  int64_t start = offset + size;
  if (length < 0) {
    // A backward run: the range that ends where this read began, cut at the file's start.
    start = std::max<int64_t>(offset + length, 0);
    length = offset - start;
  }
  if (length == 0) return;
  std::shared_ptr<ContentContext> context = open_entry_table_.GetContentContext(handle);
  if (!SoftAssert(context != nullptr, "context")) return;
  read_ahead_tracker_.RecordPrefetch(handle, length, start);
  ombrel_->FetchContent(context, start, length, [this, handle, length, start](Status) {
    read_ahead_tracker_.OnRangeDone(handle, length, start);
  });
}

}  // namespace ombrel::fs
