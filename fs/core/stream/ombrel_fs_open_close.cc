// Opening and closing: a handle is served by a hook, by the generated link-file text of a hosted
// document, or by a content context of the sync library kept in the open-entry table. Closing a
// library handle commits what was written through it and reloads the item into the entry cache.

#include <memory>
#include <string>
#include <utility>

#include "absl/time/clock.h"
#include "client/base/logging.h"
#include "client/common/structured_logger.h"
#include "client/sync/content_context_impl.h"
#include "dataservice/proto/status.pb.h"
#include "fs/core/stream/client_classes.h"
#include "fs/core/stream/ombrel_fs_delegate.h"
#include "fs/core/stream/ombrel_fs_impl.h"
#include "fs/core/stream/sync_ombrel.h"

namespace ombrel::fs {
namespace {

using plenko::ds::Status;

constexpr int64_t kOperationLogLevel = 3;

// A file with content: a file, a symbolic link, or a shortcut whose target is a file.
bool HasContent(const EntryMetadata& metadata) {
  return metadata.type == kFile || metadata.type == kSymlink || metadata.target_type == kFile;
}

}  // namespace

OmbrelFSImpl::OperationLog OmbrelFSImpl::StartOperationLog(StructuredLogEntry::EntryType type,
                                                           const ClientId* client) {
  auto log = std::make_shared<StructuredLogEntry>();
  log->set_type(type);
  log->set_start_timestamp_usec(absl::ToUnixMicros(absl::Now()));
  if (client != nullptr) log->set_pid(client->pid);
  return log;
}

void OmbrelFSImpl::WriteOperationLog(const StructuredLogEntry& log) {
  if (structured_logger_ != nullptr) structured_logger_->LogLevel(kOperationLogLevel, log);
}

OmbrelFS::StatusCallback OmbrelFSImpl::LogStatusOnAnswer(const OperationLog& log,
                                                         StatusCallback callback) {
  return [this, log, callback = std::move(callback)](Status status) {
    log->set_status(status);
    WriteOperationLog(*log);
    callback(status);
  };
}

bool OmbrelFSImpl::AskHandlers(StructuredLogEntry* log,
                               const std::function<bool(OmbrelFSHandler*)>& ask) {
  for (OmbrelFSHandler* handler : handlers_) {
    log->set_fs_handler_type(handler->GetType());
    if (ask(handler)) return true;
  }
  log->clear_fs_handler_type();
  return false;
}

const Entry* OmbrelFSImpl::FindOpenableEntry(EntryId entry) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  return entry_cache_.FindByEntryId(entry);
}

void OmbrelFSImpl::Open(const ClientId& client, EntryId entry, HandleCallback callback) {
  OperationLog log = StartOperationLog(StructuredLogEntry::OMBREL_FS_OPEN, &client);
  log->set_entry_id(entry.value());
  HandleCallback logged = [this, log, callback = std::move(callback)](Status status,
                                                                       int64_t handle) {
    log->set_status(status);
    log->set_handle(handle);
    WriteOperationLog(*log);
    callback(status, handle);
  };
  const Entry* cached = FindOpenableEntry(entry);
  if (AskHandlers(log.get(), [&](OmbrelFSHandler* handler) {
        return handler->MaybeOpen(client, entry, cached, logged);
      })) {
    return;
  }
  HandleCallback answer = [this, client, entry, logged](Status status, int64_t handle) {
    if (status == plenko::ds::SUCCESS) {
      for (OmbrelFSListener* listener : listeners_) listener->OnOpened(client, entry, handle);
    }
    logged(status, handle);
  };
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  if (cached == nullptr) return answer(plenko::ds::UNAVAILABLE_RESOURCE, 0);
  log->set_stable_id(cached->stable_id);
  if (cached->metadata.type == kHostedDocument) return OpenHostedDocument(client, *cached, answer);
  if (!HasContent(cached->metadata) || cached->stable_id < 1) {
    return answer(plenko::ds::UNSUPPORTED, 0);
  }
  if ((cached->metadata.attr_mask & kAttrRead) == 0) {
    return answer(plenko::ds::PERMISSION_DENIED, 0);
  }
  ombrel_->Open(cached->stable_id, [this, entry, answer](Status status,
                                                         std::shared_ptr<ContentContext> context) {
    OnLibraryOpened(entry, answer, status, std::move(context));
  });
}

void OmbrelFSImpl::OpenHostedDocument(const ClientId& client, const Entry& cached,
                                      const HandleCallback& callback) {
  plenko::ds::Item item;
  Status status = SyncOmbrel(ombrel_).GetItemByStableId(cached.stable_id, &item);
  bool json_wanted = options_.feature_config().account().supply_json_zdoc_content() ||
                     (!options_.global_feature_config().use_mac_fileprovider() &&
                      IsSpotlightProcess(GetClientProcessClasses(options_), client));
  if (!json_wanted) return callback(plenko::ds::UNSUPPORTED, 0);
  if (status != plenko::ds::SUCCESS) return callback(status, 0);
  int64_t handle = id_counter_++;
  link_file_contents_[handle] = MakeHostedDocumentLinkContent(item.id());
  callback(plenko::ds::SUCCESS, handle);
}

void OmbrelFSImpl::OnLibraryOpened(EntryId entry, const HandleCallback& callback, Status status,
                                   std::shared_ptr<ContentContext> context) {
  if (status != plenko::ds::SUCCESS) return callback(status, 0);
  if (FindOpenableEntry(entry) == nullptr) {
    // The entry left the cache meanwhile: no handle may outlive it.
    ombrel_->Close(context, [callback](Status) { callback(plenko::ds::UNAVAILABLE_RESOURCE, 0); });
    return;
  }
  if (delegate_ != nullptr && !context->file_extension().empty()) {
    delegate_->OnFileOpened(context->file_extension());
  }
  callback(plenko::ds::SUCCESS, open_entry_table_.Add(entry, std::move(context)));
}

void OmbrelFSImpl::Close(int64_t handle, StatusCallback callback) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  OperationLog log = StartOperationLog(StructuredLogEntry::OMBREL_FS_CLOSE, nullptr);
  log->set_handle(handle);
  StatusCallback logged = LogStatusOnAnswer(log, std::move(callback));
  closed_since_start_ = true;
  last_close_time_ = clock_->SteadyNow();
  if (link_file_contents_.erase(handle) > 0) return logged(plenko::ds::SUCCESS);
  if (AskHandlers(log.get(), [&](OmbrelFSHandler* handler) {
        return handler->MaybeClose(handle, logged);
      })) {
    return;
  }
  StatusCallback answer = [this, handle, logged](Status status) {
    if (status == plenko::ds::SUCCESS) {
      for (OmbrelFSListener* listener : listeners_) listener->OnClosed(handle);
    }
    logged(status);
  };
  EntryId entry = open_entry_table_.GetEntryId(handle);
  if (entry.value() < 1) return answer(plenko::ds::INVALID_ARGUMENT);
  log->set_entry_id(entry.value());
  read_ahead_tracker_.DidClose(handle, tracer_);
  std::shared_ptr<ContentContext> context = open_entry_table_.Remove(handle);
  if (context == nullptr) {
    OMBREL_LOG(ERROR) << "Unexpected invalid handle to Close: " << handle;
    return answer(plenko::ds::INVALID_ARGUMENT);
  }
  ombrel_->Close(context, [this, entry, log, answer](Status status) {
    OnLibraryClosed(entry, log, answer, status);
  });
}

void OmbrelFSImpl::OnLibraryClosed(EntryId entry, const OperationLog& log,
                                   const StatusCallback& callback, Status status) {
  if (status != plenko::ds::SUCCESS) return callback(status);
  const Entry* cached = entry_cache_.FindByEntryId(entry);
  if (cached == nullptr) return callback(plenko::ds::SUCCESS);
  StableId stable_id = cached->stable_id;
  log->set_stable_id(stable_id);
  callback(UpdateEntryCachesWithLatestItem(stable_id));
}

Status OmbrelFSImpl::UpdateEntryCachesWithLatestItem(StableId id) {
  plenko::ds::Item item;
  Status status = SyncOmbrel(ombrel_).GetItemByStableId(id, &item);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Can't get item to update entry cache: Status::"
                      << plenko::ds::Status_Name(status);
    return status;
  }
  UpdateEntryCaches(OMBREL_FROM_HERE, item, /*force=*/true);
  return status;
}

}  // namespace ombrel::fs
