// Streams of the disk content cache: opening and closing, reads, writes and truncations, the range
// queries by entry id, and the free-space check that guards writes.

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "absl/time/clock.h"
#include "client/base/errno_status.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/base/tracing.h"
#include "client/common/content_cache_impl.h"
#include "client/common/metrics_delegate.h"

namespace ombrel {

using content_cache_internal::CheckCode;
using plenko::ds::Status;

namespace {

constexpr size_t kStreamLeakWarningCount = 1000;

Status TimedOpen(FileStream* file, int mode, std::vector<absl::Duration>* latencies) {
  const SteadyTimePoint start = SteadyNow();
  const Status status = file->Open(mode);
  latencies->push_back(ElapsedSince(start));
  return status;
}

Trace MaybeTrace(Tracer* tracer, const char* name, int64_t size, const Location& location) {
  if (tracer == nullptr || !tracer->tracing_enabled()) return Trace();
  return tracer->StartTrace(name, {{"size", std::to_string(size)}}, location);
}

}  // namespace

// --- Opening and closing -----------------------------------------------------------------------

void ContentCacheImpl::OpenOutputStream(int64_t id, StreamCallback callback) {
  context_pool_->Run(OMBREL_LOCATION("OpenOutputStreamInternal"),
                     [this, id, callback = std::move(callback)](ExecutionContext* context) {
                       OpenStreamInternal(id, /*output=*/true, kDefault, callback, context);
                     });
}

void ContentCacheImpl::OpenInputStream(int64_t id, ReadMode mode, StreamCallback callback) {
  context_pool_->Run(OMBREL_LOCATION("OpenInputStreamInternal"),
                     [this, id, mode, callback = std::move(callback)](ExecutionContext* context) {
                       OpenStreamInternal(id, /*output=*/false, mode, callback, context);
                     });
}

// What the I/O step of an open hands back to the waiting context. Shared, because an interrupted
// wait returns before the step has run.
struct ContentCacheImpl::OpenedFile {
  std::unique_ptr<FileStream> file;
  std::vector<absl::Duration> latencies;
  // The content file did not exist and the open created it.
  bool created = false;
};

void ContentCacheImpl::OpenStreamInternal(int64_t id, bool output, ReadMode mode,
                                          StreamCallback callback, ExecutionContext* context) {
  auto flag = shutdown_flag_;
  auto finish = [context, &callback](Status status, CacheStream* stream) {
    context->CallAfterLeaving([callback, status, stream] { callback(status, stream); });
  };
  if (id <= 0 || layout_ == nullptr) {
    OMBREL_LOG(ERROR) << "Invalid content cache id " << id;
    finish(plenko::ds::INVALID_ARGUMENT, nullptr);
    return;
  }
  Status status = IncrementDirtyCount(id);
  if (status != plenko::ds::SUCCESS) {
    finish(status, nullptr);
    return;
  }
  auto opened = std::make_shared<OpenedFile>();
  status = OpenContentFile(id, output, context, opened);
  if (!Alive(flag)) return;
  ReportOpenLatencies(output, &opened->latencies);
  if (status == plenko::ds::SUCCESS) {
    if (opened->created) ForgetEntryContent(id);
    EntryContext entry;
    status = CallSync(&ContentCacheImpl::MaybeLoadEntryFromDisk, this, context, &entry, id);
    if (!Alive(flag)) return;
  }
  if (status != plenko::ds::SUCCESS) {
    DecrementDirtyCount(id);
    finish(status, nullptr);
    return;
  }
  finish(plenko::ds::SUCCESS, AddOpenedStream(id, output, mode, std::move(opened->file)));
}

Status ContentCacheImpl::OpenContentFile(int64_t id, bool output, ExecutionContext* context,
                                         const std::shared_ptr<OpenedFile>& opened) {
  const std::string path = layout_->PathForId(id);
  opened->file = std::make_unique<FileStream>(path);
  const Location io_location = output ? OMBREL_LOCATION("OpenOutputStreamInternal")
                                      : OMBREL_LOCATION("OpenInputStreamInternal");
  return RunOnIoSync(io_location, context, [this, id, output, path, opened]() -> Status {
    return output ? OpenContentFileForWriting(id, path, opened.get())
                  : OpenContentFileForReading(id, opened.get());
  });
}

Status ContentCacheImpl::OpenContentFileForReading(int64_t id, OpenedFile* opened) {
  const Status status = TimedOpen(opened->file.get(), FileStream::kReadOnly, &opened->latencies);
  if (status == plenko::ds::UNAVAILABLE_RESOURCE && options_.flag_evictable_files()) {
    range_db_.DeleteRanges(id);
  }
  return status;
}

Status ContentCacheImpl::OpenContentFileForWriting(int64_t id, const std::string& path,
                                                   OpenedFile* opened) {
  // A content file that is missing starts empty: ranges recorded for an earlier file of this
  // id (a removal whose row deletion failed, a file deleted behind the cache's back) must not
  // make the new file's holes read as data.
  filesystem::FileMetadata metadata;
  const bool missing =
      filesystem::GetFileMetadata(path, &metadata, false) == plenko::ds::UNAVAILABLE_RESOURCE;
  if (missing) {
    const Status deleted = range_db_.DeleteRanges(id);
    if (deleted != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Failed to remove stale ranges of entry " << id << ": "
                        << StatusString(deleted);
      return deleted;
    }
  }
  Status status = TimedOpen(opened->file.get(), FileStream::kReadWrite, &opened->latencies);
  if (status != plenko::ds::SUCCESS) {
    const Status made = filesystem::CreateDir(layout_->EntryDirForId(id));
    if (made != plenko::ds::SUCCESS && made != plenko::ds::FILE_EXISTS) return made;
    opened->file = std::make_unique<FileStream>(path);
    status = TimedOpen(opened->file.get(), FileStream::kReadWrite, &opened->latencies);
  }
  opened->created = missing && status == plenko::ds::SUCCESS;
  return status;
}

void ContentCacheImpl::ReportOpenLatencies(bool output, std::vector<absl::Duration>* latencies) {
  if (!open_latency_observer_) return;
  if (!output && latencies->empty()) latencies->push_back(absl::ZeroDuration());
  for (absl::Duration latency : *latencies) open_latency_observer_(latency);
}

CacheStreamImpl* ContentCacheImpl::AddOpenedStream(int64_t id, bool output, ReadMode mode,
                                                   std::unique_ptr<FileStream> file) {
  if (output) entry_states_.erase(id);
  CacheStreamImpl* stream = CreateContentCacheStream(id, std::move(file));
  if (!output && mode == kFailIfModified) {
    stream->fail_if_modified = true;
    watched_streams_[id][stream->handle] = stream;
  }
  return stream;
}

void ContentCacheImpl::ForgetEntryContent(int64_t id) {
  auto it = entries_.find(id);
  if (it == entries_.end() || !it->second.initialized) return;
  SetEntryUsage(id, it->second, 0, 0);
  it->second.initialized = false;
}

CacheStreamImpl* ContentCacheImpl::CreateContentCacheStream(int64_t id,
                                                            std::unique_ptr<FileStream> file) {
  const int64_t handle = ++next_stream_handle_;
  auto stream = std::make_unique<CacheStreamImpl>(handle, id, std::move(file));
  CacheStreamImpl* raw = stream.get();
  streams_[handle] = std::move(stream);
  if (streams_.size() > kStreamLeakWarningCount) {
    OMBREL_LOG(ERROR) << "Content cache has over 1000 open streams. Stream leak?";
  }
  return raw;
}

void ContentCacheImpl::Close(CacheStream** stream, StatusCallback callback) {
  auto* impl = static_cast<CacheStreamImpl*>(*stream);
  *stream = nullptr;
  std::function<void(Status)> reply = [this, impl, callback = std::move(callback)](Status status) {
    auto watched = watched_streams_.find(impl->id);
    if (watched != watched_streams_.end()) {
      watched->second.erase(impl->handle);
      if (watched->second.empty()) watched_streams_.erase(watched);
    }
    streams_.erase(impl->handle);
    callback(status);
  };
  // Posted before the dirty count goes back, so that file work of a removal that the release
  // lets through is queued after this close.
  PostAndReply(OMBREL_LOCATION("Close"), std::move(reply),
               [impl](std::function<void(Status)> done) { done(impl->file->Close()); });
  DecrementDirtyCount(impl->id);
}

void ContentCacheImpl::SetReadObserver(CacheStream* stream, ReadObserver observer) {
  auto* impl = static_cast<CacheStreamImpl*>(stream);
  Check(!impl->did_set_read_observer, CheckCode::kCheckReadObserverOnce,
        "!stream_impl->did_set_read_observer", OMBREL_FROM_HERE);
  impl->did_set_read_observer = true;
  impl->read_observer = std::move(observer);
}

Status ContentCacheImpl::GetSize(CacheStream* stream, int64_t* size) {
  auto* impl = static_cast<CacheStreamImpl*>(stream);
  if (impl->fail_if_modified && impl->stale) return plenko::ds::PRECONDITION_FAILED;
  auto it = entries_.find(impl->id);
  if (it == entries_.end()) {
    FatalCheck(CheckCode::kCheckSizeOfKnownEntry, "it != entries_.end()", OMBREL_FROM_HERE);
  }
  *size = it->second.size;
  return plenko::ds::SUCCESS;
}

void ContentCacheImpl::GetEntrySize(int64_t id, Int64Callback callback) {
  MaybeLoadEntryFromDisk(id, [callback = std::move(callback)](Status status, EntryContext entry) {
    callback(status, status == plenko::ds::SUCCESS ? entry.size : 0);
  });
}

void ContentCacheImpl::HasEntry(int64_t id, BoolCallback callback) {
  MaybeLoadEntryFromDisk(id, [callback = std::move(callback)](Status status, EntryContext) {
    if (status == plenko::ds::UNAVAILABLE_RESOURCE) {
      callback(plenko::ds::SUCCESS, false);
      return;
    }
    callback(status, status == plenko::ds::SUCCESS);
  });
}

void ContentCacheImpl::GetEntryUsage(int64_t id, Int64Callback callback) {
  MaybeLoadEntryFromDisk(id, [callback = std::move(callback)](Status status, EntryContext entry) {
    callback(status, status == plenko::ds::SUCCESS ? entry.cached_bytes : 0);
  });
}

void ContentCacheImpl::MarkStreamsStale(int64_t id) {
  auto it = watched_streams_.find(id);
  if (it == watched_streams_.end()) return;
  for (auto& [handle, stream] : it->second) stream->stale = true;
}

// --- Reads -------------------------------------------------------------------------------------

void ContentCacheImpl::Read(int64_t offset, int64_t length, CacheHolesMode mode,
                            CacheStream* stream, BufferCallback callback) {
  auto* impl = static_cast<CacheStreamImpl*>(stream);
  if (impl->fail_if_modified && impl->stale) {
    impl->read_observer(plenko::ds::PRECONDITION_FAILED, offset, length);
    callback(plenko::ds::PRECONDITION_FAILED, Buffer());
    return;
  }
  const int64_t id = impl->id;
  std::function<void(Status, Buffer)> reply = [this, impl, id, offset, length,
                                               callback = std::move(callback)](Status status,
                                                                               Buffer buffer) {
    entries_[id].last_access_time = absl::Now();
    impl->read_observer(status, offset, length);
    callback(status, std::move(buffer));
  };
  PostAndReply(
      OMBREL_LOCATION("Read"), std::move(reply),
      [this, impl, id, offset, length, mode](std::function<void(Status, Buffer)> done) {
        if (offset < 0 || length < 0) {
          done(plenko::ds::INVALID_ARGUMENT, Buffer());
          return;
        }
        int64_t available = 0;
        Status status = range_db_.GetAvailableLength(id, offset, mode == kIgnoreHoles, &available);
        if (status != plenko::ds::SUCCESS || available == 0) {
          done(status, Buffer());
          return;
        }
        const int64_t count = std::min(length, available);
        Trace trace = MaybeTrace(tracer_, "ReadData", count, OMBREL_FROM_HERE);
        Buffer buffer = read_buffers_->Take(static_cast<uint64_t>(count));
        status = impl->file->ReadInto(offset, &buffer);
        done(status, status == plenko::ds::SUCCESS ? std::move(buffer) : Buffer());
      });
}

void ContentCacheImpl::GetAvailableLength(int64_t id, int64_t offset, CacheHolesMode mode,
                                          Int64Callback callback) {
  MaybeLoadEntryFromDisk(id, [this, id, offset, mode, callback = std::move(callback)](
                                 Status status, EntryContext) {
    if (status != plenko::ds::SUCCESS) {
      callback(status, 0);
      return;
    }
    PostAndReply(OMBREL_LOCATION("GetAvailableLength"), callback,
                 [this, id, offset, mode](Int64Callback done) {
                   int64_t length = 0;
                   const Status found =
                       range_db_.GetAvailableLength(id, offset, mode == kIgnoreHoles, &length);
                   done(found, found == plenko::ds::SUCCESS ? length : 0);
                 });
  });
}

void ContentCacheImpl::GetNextAvailableRange(int64_t id, int64_t offset, CacheHolesMode mode,
                                             int64_t length, Int64Callback callback) {
  MaybeLoadEntryFromDisk(id, [this, id, offset, mode, length, callback = std::move(callback)](
                                 Status status, EntryContext) {
    if (status != plenko::ds::SUCCESS) {
      callback(status, -1);
      return;
    }
    PostAndReply(OMBREL_LOCATION("GetNextAvailableRange"),
                 callback, [this, id, offset, mode, length](Int64Callback done) {
                   int64_t next = -1;
                   const Status found = range_db_.GetNextAvailableRange(
                       id, offset, mode == kIgnoreHoles, length, &next);
                   done(found, found == plenko::ds::SUCCESS ? next : -1);
                 });
  });
}

// --- Writes and truncation ---------------------------------------------------------------------

void ContentCacheImpl::Write(ChunkedBuffer data, int64_t offset, CacheStream* stream,
                             WriteCallback callback) {
  if (write_status_ != plenko::ds::SUCCESS) {
    callback(write_status_, WriteResults());
    return;
  }
  auto* impl = static_cast<CacheStreamImpl*>(stream);
  const int64_t id = impl->id;
  const int64_t size = static_cast<int64_t>(TotalSize(data));
  total_bytes_to_write_ += size;
  bytes_written_since_start_ += size;
  // Moved through the posted task without copying; shared because tasks must be copyable.
  auto chunks = std::make_shared<ChunkedBuffer>(std::move(data));
  std::function<void(Status, int64_t, WriteResults)> reply =
      [this, id, offset, size, callback = std::move(callback)](Status status, int64_t cached,
                                                               WriteResults results) {
        if (status == plenko::ds::SUCCESS) {
          MarkStreamsStale(id);
          DidWrite(id, offset, size, cached);
        } else if (metrics_delegate_ != nullptr) {
          metrics_delegate_->ReportContentCacheWriteError(status);
        }
        total_bytes_to_write_ -= size;
        Check(total_bytes_to_write_ >= 0, CheckCode::kCheckBytesToWriteNotNegative,
              "total_bytes_to_write_ >= 0", OMBREL_FROM_HERE);
        RunWriteWaitersIfBelowLimit();
        callback(status, results);
      };
  PostAndReply(
      OMBREL_LOCATION("Write"), std::move(reply),
      [this, impl, id, offset, size,
       chunks](std::function<void(Status, int64_t, WriteResults)> done) {
        if (offset < 0) {
          done(plenko::ds::INVALID_ARGUMENT, 0, WriteResults());
          return;
        }
        bool enough = false;
        Status status = HasEnoughSpaceForWrite(size, &enough);
        if (status == plenko::ds::SUCCESS && !enough) {
          status = plenko::ds::DISK_FREE_SPACE_TOO_LOW;
        }
        if (status != plenko::ds::SUCCESS) {
          done(status, 0, WriteResults());
          return;
        }
        {
          Trace trace = MaybeTrace(tracer_, "WriteData", size, OMBREL_FROM_HERE);
          status = impl->file->Write(*chunks, offset);
          chunks->clear();
        }
        if (status != plenko::ds::SUCCESS) {
          done(status, 0, WriteResults());
          return;
        }
        // The range is recorded only after the bytes reached the file: a crash in between loses
        // the record of bytes that were written, never claims bytes that were not.
        Trace trace = MaybeTrace(tracer_, "WriteRange", size, OMBREL_FROM_HERE);
        WriteResults results;
        status = range_db_.AddRange(id, offset, size, &results.contiguous_length,
                                    &results.overlap_bytes);
        if (status != plenko::ds::SUCCESS) {
          done(status, 0, WriteResults());
          return;
        }
        int64_t cached = 0;
        status = range_db_.GetCachedByteCount(id, &cached);
        done(status, cached, status == plenko::ds::SUCCESS ? results : WriteResults());
      });
}

void ContentCacheImpl::DidWrite(int64_t id, int64_t offset, int64_t size, int64_t cached_bytes) {
  if (!Check(entries_.count(id) == 1, CheckCode::kCheckDidWriteKnownEntry,
             "entries_.count(id) == 1", OMBREL_FROM_HERE)) {
    return;
  }
  EntryContext& entry = entries_[id];
  SetEntryUsage(id, entry, std::max(entry.size, offset + size), cached_bytes);
  MaybeEvict(CacheResetOptions(), [](Status) {});
}

void ContentCacheImpl::Truncate(int64_t length, CacheStream* stream, StatusCallback callback) {
  auto* impl = static_cast<CacheStreamImpl*>(stream);
  const int64_t id = impl->id;
  std::function<void(Status, int64_t)> reply =
      [this, id, length, callback = std::move(callback)](Status status, int64_t cached) {
        if (status == plenko::ds::SUCCESS) {
          MarkStreamsStale(id);
          DidTruncate(id, length, cached);
        }
        callback(status);
      };
  PostAndReply(OMBREL_LOCATION("Truncate"), std::move(reply),
               [this, impl, id, length](std::function<void(Status, int64_t)> done) {
                 if (length < 0) {
                   done(plenko::ds::INVALID_ARGUMENT, 0);
                   return;
                 }
                 Status status = range_db_.TruncateRanges(id, length);
                 if (status == plenko::ds::SUCCESS) status = impl->file->Truncate(length);
                 int64_t cached = 0;
                 if (status == plenko::ds::SUCCESS) {
                   status = range_db_.GetCachedByteCount(id, &cached);
                 }
                 done(status, cached);
               });
}

void ContentCacheImpl::DidTruncate(int64_t id, int64_t length, int64_t cached_bytes) {
  if (!Check(entries_.count(id) == 1, CheckCode::kCheckDidTruncateKnownEntry,
             "entries_.count(id) == 1", OMBREL_FROM_HERE)) {
    return;
  }
  SetEntryUsage(id, entries_[id], length, cached_bytes);
  MaybeEvict(CacheResetOptions(), [](Status) {});
}

// --- Free space --------------------------------------------------------------------------------

Status ContentCacheImpl::HasEnoughSpaceForWrite(int64_t bytes, bool* enough) {
  if (ElapsedSince(free_space_probe_time_) >
      absl::Milliseconds(options_.get_free_space_interval_msec())) {
    free_space_probe_time_ = SteadyNow();
    int64_t available = 0;
    const Status status = disk_space_source_ != nullptr
                              ? disk_space_source_->GetDiskSpace(root_path_, &available)
                              : filesystem::GetDiskSpace(root_path_, &available, nullptr);
    if (status != plenko::ds::SUCCESS) return status;
    free_space_kbytes_ = available / 1024;
  }
  *enough = total_evictable_physical_usage_bytes_.load() / 1024 + free_space_kbytes_ >=
            bytes / 1024 + options_.min_free_space_for_writes_kbytes();
  return plenko::ds::SUCCESS;
}

void ContentCacheImpl::HasEnoughSpace(int64_t bytes, BoolCallback callback) {
  PostAndReply(OMBREL_LOCATION("HasEnoughSpace"),
               std::move(callback), [this, bytes](BoolCallback done) {
                 bool enough = false;
                 const Status status = HasEnoughSpaceForWrite(bytes, &enough);
                 done(status, status == plenko::ds::SUCCESS && enough);
               });
}

}  // namespace ombrel
