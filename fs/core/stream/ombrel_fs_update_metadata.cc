// Attribute changes asked by clients: times and permissions become local-only properties of the
// item, sent as one update; a change of size truncates the content through a handle of its own.
//
// The permission to truncate is the cached record's, never the caller's: the bridge passes a
// default record whose `writable` is always true. After a truncation the cache changes only its
// size and time, so the rest of the record stays what the store said until the close reloads it.

#include <memory>
#include <utility>

#include "absl/time/clock.h"
#include "client/base/logging.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/status.pb.h"
#include "fs/core/stream/ombrel_fs_impl.h"

namespace ombrel::fs {

using plenko::ds::Status;

void OmbrelFSImpl::UpdateMetadata(const ClientId& client, EntryId entry, EntryMetadata metadata,
                                  MetadataFlagSet flags, StatusCallback callback) {
  if (change_replayer_ != nullptr &&
      change_replayer_->MaybeUpdateMetadata(client, entry, metadata, flags, callback)) {
    return;
  }
  if (entry == entry_id::kTrashes || entry == entry_id::kUserTrashes) {
    return callback(plenko::ds::SUCCESS);
  }
  if (virtual_folders_ != nullptr &&
      virtual_folders_->MaybeUpdateMetadata(client, entry, metadata, flags, callback)) {
    return;
  }
  if (folder_thumbnails_ != nullptr && folder_thumbnails_->IsFolderIconEntry(entry)) {
    return callback(plenko::ds::SUCCESS);
  }
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  bool properties = flags.atime || flags.mtime || flags.crtime || flags.attr_mask;
  if (flags.size && properties) return callback(plenko::ds::UNSUPPORTED);
  if (flags.size) return TruncateInternal(client, entry, metadata.size, callback);
  if (!properties) return callback(plenko::ds::SUCCESS);
  UpdateItemProperties(entry, metadata, flags, callback);
}

void OmbrelFSImpl::UpdateItemProperties(EntryId entry, const EntryMetadata& metadata,
                                        const MetadataFlagSet& flags,
                                        const StatusCallback& callback) {
  const Entry* cached = FindOpenableEntry(entry);
  if (cached == nullptr) return callback(plenko::ds::UNAVAILABLE_RESOURCE);
  plenko::ds::UpdateItemRequest request;
  request.set_stable_id(cached->stable_id);
  if (flags.atime) SetAtimeProperty(metadata.atime, &request, options_.global_feature_config());
  if (flags.crtime) SetCrtimeProperty(metadata.crtime, &request);
  if (flags.mtime) SetContentModifiedDateProperty(metadata.mtime, &request);
  if (flags.attr_mask) {
    if (!cached->metadata.writable && (metadata.attr_mask & kAttrWrite) != 0) {
      return callback(plenko::ds::PERMISSION_DENIED);
    }
    SetAttrMaskProperty(metadata.attr_mask, &request);
  }
  ombrel_->Update(request, [callback](const plenko::ds::MutateItemResponse& response) {
    callback(response.status());
  });
}

void OmbrelFSImpl::TruncateInternal(const ClientId& client, EntryId entry, int64_t size,
                                    const StatusCallback& callback) {
  OperationLog log = StartOperationLog(StructuredLogEntry::OMBREL_FS_TRUNCATE, &client);
  log->set_entry_id(entry.value());
  log->set_size(size);
  StatusCallback answer = [this, log, entry, callback](Status status) {
    if (const Entry* cached = entry_cache_.FindByEntryId(entry)) {
      log->set_stable_id(cached->stable_id);
    }
    log->set_status(status);
    WriteOperationLog(*log);
    callback(status);
  };
  Open(client, entry, [this, entry, size, log, answer](Status status, int64_t handle) {
    // A hosted document's link text cannot be cut; its handle is released here.
    if (link_file_contents_.erase(handle) > 0) return answer(plenko::ds::UNSUPPORTED_FOR_SPOTLIGHT);
    if (status != plenko::ds::SUCCESS) return answer(status);
    log->set_handle(handle);
    TruncateOpenHandle(entry, handle, size, answer);
  });
}

void OmbrelFSImpl::TruncateOpenHandle(EntryId entry, int64_t handle, int64_t size,
                                      const StatusCallback& callback) {
  auto close_then_answer = [this, handle, callback](Status outcome) {
    Close(handle, [outcome, callback](Status closed) {
      callback(outcome != plenko::ds::SUCCESS ? outcome : closed);
    });
  };
  const Entry* cached = entry_cache_.FindByEntryId(entry);
  if (cached != nullptr && !cached->metadata.writable) {
    return close_then_answer(plenko::ds::PERMISSION_DENIED);
  }
  std::shared_ptr<ContentContext> context = open_entry_table_.GetContentContext(handle);
  // A hook served the open: there is no content to cut.
  if (context == nullptr) return close_then_answer(plenko::ds::UNSUPPORTED);
  ombrel_->Truncate(context, size, [this, entry, size, close_then_answer](Status truncated) {
    const Entry* current = entry_cache_.FindByEntryId(entry);
    if (truncated == plenko::ds::SUCCESS && current != nullptr) {
      std::unique_ptr<Entry> copy = current->Clone();
      copy->metadata.size = size;
      copy->metadata.mtime = absl::Now();
      entry_cache_.Put(std::move(copy));
    }
    close_then_answer(truncated);
  });
}

}  // namespace ombrel::fs
