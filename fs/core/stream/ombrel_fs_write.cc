// Writing and flushing through a handle. The bytes go to the sync library through the handle's
// content context, untouched and uncopied; once the library accepted a write, the entry cache
// shows the new size and modification time at once, until the close reloads what was committed.

#include <algorithm>
#include <memory>
#include <utility>

#include "absl/time/clock.h"
#include "client/base/callbacks.h"
#include "client/base/logging.h"
#include "dataservice/proto/status.pb.h"
#include "fs/core/stream/ombrel_fs_impl.h"

namespace ombrel::fs {

using plenko::ds::Status;

void OmbrelFSImpl::Write(const ClientId& client, int64_t handle, Buffer data, int64_t offset,
                         StatusCallback callback) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  OperationLog log = StartOperationLog(StructuredLogEntry::OMBREL_FS_WRITE, &client);
  log->set_handle(handle);
  log->set_offset(offset);
  log->set_length(static_cast<int64_t>(data.size()));
  StatusCallback answer = LogStatusOnAnswer(log, std::move(callback));
  if (link_file_contents_.contains(handle)) return answer(plenko::ds::UNSUPPORTED);
  if (AskHandlers(log.get(), [&](OmbrelFSHandler* handler) {
        return handler->MaybeWrite(handle, data, offset, answer);
      })) {
    return;
  }
  EntryId entry = open_entry_table_.GetEntryId(handle);
  if (entry.value() < 1) return answer(plenko::ds::INVALID_ARGUMENT);
  const Entry* cached = FindOpenableEntry(entry);
  if (cached == nullptr) return answer(plenko::ds::UNAVAILABLE_RESOURCE);
  log->set_entry_id(entry.value());
  log->set_stable_id(cached->stable_id);
  if (!cached->metadata.writable) return answer(plenko::ds::PERMISSION_DENIED);
  std::shared_ptr<ContentContext> context = open_entry_table_.GetContentContext(handle);
  if (context == nullptr) return answer(plenko::ds::INVALID_ARGUMENT);
  int64_t length = static_cast<int64_t>(data.size());
  ombrel_->Write(context, offset, std::move(data),
                 [this, handle, offset, length, answer](Status status) {
                   OnWriteComplete(handle, offset, length, answer, status);
                 });
}

void OmbrelFSImpl::OnWriteComplete(int64_t handle, int64_t offset, int64_t length,
                                   const StatusCallback& callback, Status status) {
  EntryId entry = open_entry_table_.GetEntryId(handle);
  // Closed meanwhile: the close already committed, so this write's fate is unknown to the caller.
  if (entry.value() < 1) return callback(plenko::ds::INVALID_ARGUMENT);
  if (status != plenko::ds::SUCCESS) return callback(status);
  const Entry* cached = entry_cache_.FindByEntryId(entry);
  if (cached == nullptr) {
    // A change removed the record while the handle stayed open; the close reloads it.
    OMBREL_LOG(ERROR) << "Entry " << entry << " left the cache during a write";
    return callback(status);
  }
  std::unique_ptr<Entry> copy = cached->Clone();
  copy->metadata.size = std::max(copy->metadata.size, offset + length);
  copy->metadata.mtime = absl::Now();
  entry_cache_.Put(std::move(copy));
  callback(status);
}

void OmbrelFSImpl::Flush(const ClientId& client, int64_t handle, StatusCallback callback) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  OperationLog log = StartOperationLog(StructuredLogEntry::OMBREL_FS_FLUSH, &client);
  log->set_handle(handle);
  StatusCallback answer = LogStatusOnAnswer(log, std::move(callback));
  if (link_file_contents_.contains(handle)) return answer(plenko::ds::SUCCESS);
  if (AskHandlers(log.get(), [&](OmbrelFSHandler* handler) {
        return handler->MaybeFlush(client, handle, answer);
      })) {
    return;
  }
  std::shared_ptr<ContentContext> context = open_entry_table_.GetContentContext(handle);
  if (context == nullptr) return answer(plenko::ds::INVALID_ARGUMENT);
  ombrel_->Flush(context, answer);
}

void OmbrelFSImpl::FlushOpenHandles(StatusCallback callback) {
  PromiseAll<Status> all;
  for (const auto& row : open_entry_table_.rows()) {
    std::shared_ptr<ContentContext> context = open_entry_table_.GetContentContext(row.first);
    if (context != nullptr) ombrel_->Flush(context, all.GetNext());
  }
  ombrel_->CloseAllFullContentDownloads(all.GetNext());
  all.Then([callback = std::move(callback)](PromiseAll<Status>::Results results) {
    for (const auto& [status] : results) {
      if (status != plenko::ds::SUCCESS) return callback(status);
    }
    callback(plenko::ds::SUCCESS);
  });
}

}  // namespace ombrel::fs
