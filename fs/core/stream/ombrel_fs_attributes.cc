// Entry attributes for the kernel's stat and access requests, and the switches the bridge asks
// before it handles symbolic links. Everything answers at once from the view hooks and the entry
// cache; nothing here reaches the sync library.

#include <utility>

#include "client/common/structured_logger.h"
#include "fs/core/stream/ombrel_fs_impl.h"
#include "fs/core/stream/shared_config.h"

namespace ombrel::fs {
namespace {

using plenko::ds::Status;

// The operation's log record, handed to the logger when the call returns, whatever path it took.
class MetadataLog {
 public:
  MetadataLog(StructuredLogger* logger, const ClientId& client, EntryId entry) : logger_(logger) {
    if (!logger_) return;
    record_.set_type(StructuredLogEntry::OMBREL_FS_GET_METADATA);
    record_.set_pid(client.pid);
    record_.set_entry_id(entry.value());
    record_.set_status(plenko::ds::SUCCESS);
  }
  ~MetadataLog() {
    if (logger_) logger_->LogLevel(4, std::move(record_));
  }
  MetadataLog(const MetadataLog&) = delete;
  MetadataLog& operator=(const MetadataLog&) = delete;

  StructuredLogEntry* record() { return &record_; }

 private:
  StructuredLogger* logger_;
  StructuredLogEntry record_;
};

}  // namespace

Status OmbrelFSImpl::GetMetadata(const ClientId& client, EntryId entry, EntryMetadata* out) const {
  MetadataLog log(structured_logger_, client, entry);
  Status status = plenko::ds::UNAVAILABLE_RESOURCE;
  for (OmbrelFSHandler* handler : handlers_) {
    if (!handler->MaybeGetMetadata(client, entry, out, &status)) continue;
    log.record()->set_fs_handler_type(handler->GetType());
    log.record()->set_status(status);
    return status;
  }
  return GetCachedMetadata(client, entry, out, log.record());
}

Status OmbrelFSImpl::GetCachedMetadata(const ClientId& client, EntryId entry, EntryMetadata* out,
                                       StructuredLogEntry* log) const {
  const Entry* cached = FindVisibleEntry(entry);
  if (!cached) {
    log->set_status(plenko::ds::UNAVAILABLE_RESOURCE);
    return plenko::ds::UNAVAILABLE_RESOURCE;
  }
  log->set_stable_id(cached->stable_id);
  const EntryMetadata& stored = cached->metadata;
  log->set_size(stored.size);
  *out = stored;
  constexpr uint32_t kReadWrite = kAttrRead | kAttrWrite;
  // The application itself and the file manager must be able to open read-only items for writing
  // (the service refuses the change and the user is told); other programs see the stored rights.
  // The query folders Recent and Starred are never writable.
  const bool override_rights = (stored.attr_mask & kReadWrite) != kReadWrite &&
                               entry != entry_id::kRecent && entry != entry_id::kStarred &&
                               shared_config_ && shared_config_->IsOwnOrFinderProcess(client);
  if (override_rights) {
    out->attr_mask |= kReadWrite;
    out->writable = true;
    return plenko::ds::SUCCESS;
  }
  log->set_mtime(absl::ToUnixMillis(stored.mtime));
  return plenko::ds::SUCCESS;
}

bool OmbrelFSImpl::IsSymlinkToShortcutSupported() {
  return options_.feature_config().account().fuse_symlink_to_shortcut_support();
}

bool OmbrelFSImpl::IsSymlinkCreateSupported() {
  return options_.feature_config().account().fuse_symlink_create_support();
}

bool OmbrelFSImpl::IsSymlinkReadSupported() {
  return options_.feature_config().account().fuse_symlink_read_support();
}

}  // namespace ombrel::fs
