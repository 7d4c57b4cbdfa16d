#include "client/common/mirror_content_cache.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/time/time.h"
#include "client/base/buffer.h"
#include "client/base/callbacks.h"
#include "client/base/clock.h"
#include "client/base/file_stream.h"
#include "client/base/file_system.h"
#include "client/base/logging.h"
#include "client/base/task_executor.h"
#include "client/common/metrics_delegate.h"
#include "client/common/storeless_content_cache.h"
#include "client/proto/options.pb.h"
#include "dataservice/proto/item.pb.h"

namespace ombrel {
namespace {

using plenko::ds::Status;

// Fixed id of the failed check "a stream's read observer is set twice".
constexpr uint32_t kReadObserverSetTwiceCheckId = 3412507731u;
// Above this many open streams every further open logs a warning; none is refused.
constexpr size_t kMirrorStreamLeakWarningCount = 1000;

// The record behind every CacheStream this cache hands out. Owned by the cache's stream table; the
// caller holds the pointer from a successful open until it passes it to Close.
struct MirrorCacheStream final : public CacheStream {
  ContentCache::ReadObserver read_observer;
  int64_t handle = 0;
  int64_t stable_id = 0;
  // As the path provider answered it.
  std::string path;
  // Shared with the I/O tasks that use it, so that a task still queued when the record goes away
  // never touches a destroyed stream; the file closes when its last holder lets go.
  std::shared_ptr<FileStream> file;
};

// The last free-space probe of one directory.
struct DirectoryFreeSpace {
  int64_t free_kbytes = 0;
  SteadyTimePoint last_probe = SteadyNow();
};

// What the writes need on the I/O executor: the free-space rule and its probes. Used only there;
// shared with the posted tasks so that none of them depends on the cache still existing.
class FreeSpaceChecker {
 public:
  FreeSpaceChecker(absl::Duration probe_interval, int64_t min_free_kbytes)
      : probe_interval_(probe_interval), min_free_kbytes_(min_free_kbytes) {}

  // SUCCESS when the volume of `directory` showed at least the minimum free space at its last
  // probe, which is repeated once the interval has passed. Files of one directory share a probe.
  // A failed probe answers its status and leaves the last known figure (0 KiB for a new
  // directory) to judge the writes until the next probe.
  Status Check(const std::string& directory) {
    auto [it, inserted] = free_space_by_directory_.try_emplace(directory);
    DirectoryFreeSpace& space = it->second;
    if (inserted || ElapsedSince(space.last_probe) > probe_interval_) {
      space.last_probe = SteadyNow();
      int64_t available = 0;
      const Status status = filesystem::GetDiskSpace(directory, &available, nullptr);
      if (status != plenko::ds::SUCCESS) return status;
      space.free_kbytes = available / 1024;
    }
    return space.free_kbytes < min_free_kbytes_ ? plenko::ds::DISK_FREE_SPACE_TOO_LOW
                                                : plenko::ds::SUCCESS;
  }

 private:
  const absl::Duration probe_interval_;
  const int64_t min_free_kbytes_;
  absl::flat_hash_map<std::string, DirectoryFreeSpace> free_space_by_directory_;
};

// On the I/O executor: writes `buffer` at `offset` unless the free space of the file's directory
// is below the minimum, in which case the file is not touched.
Status WriteIfSpaceAllows(FreeSpaceChecker* free_space, const std::string& path, FileStream* file,
                          const ChunkedBuffer& buffer, int64_t offset) {
  const Status status = free_space->Check(filesystem::DirName(path));
  if (status != plenko::ds::SUCCESS) return status;
  return file->Write(buffer, offset);
}

class MirrorContentCacheImpl final : public StorelessContentCache,
                                     public ContentFullyUploadedSubscriber {
 public:
  explicit MirrorContentCacheImpl(MirrorLocalPathProvider* path_provider)
      : path_provider_(path_provider) {}

  // Queued replies and late answers of the path provider find the flag set and do nothing.
  ~MirrorContentCacheImpl() override { ExpireFlagAndRelease(destroyed_); }

  void Initialize(const options::ContentCacheOptions& options, TaskExecutor* owner_executor,
                  TaskExecutor* io_executor, ExecutionContextPool* /*context_pool*/,
                  MetricsDelegate* metrics_delegate, StructuredLogger* /*logger*/,
                  StatusCallback callback) override {
    owner_executor_ = owner_executor;
    io_executor_ = io_executor;
    options_ = options;
    metrics_delegate_ = metrics_delegate;
    free_space_ = std::make_shared<FreeSpaceChecker>(
        absl::Milliseconds(options_.get_free_space_interval_msec()),
        options_.min_free_space_for_writes_kbytes());
    callback(plenko::ds::SUCCESS);
  }
  void OpenOutputStream(int64_t id, StreamCallback callback) override {
    OpenStream(id, MirrorLocalPathProvider::kWrite, std::move(callback));
  }
  // The read mode is ignored: the mirror's files carry no staleness tracking.
  void OpenInputStream(int64_t id, ReadMode /*mode*/, StreamCallback callback) override {
    OpenStream(id, MirrorLocalPathProvider::kRead, std::move(callback));
  }
  void Close(CacheStream** stream, StatusCallback callback) override;
  void Read(int64_t offset, int64_t length, CacheHolesMode mode, CacheStream* stream,
            BufferCallback callback) override;
  void SetReadObserver(CacheStream* stream, ReadObserver observer) override;
  Status GetSize(CacheStream* stream, int64_t* size) override;
  void GetEntrySize(int64_t id, Int64Callback callback) override;
  void HasEntry(int64_t /*id*/, BoolCallback callback) override {
    callback(plenko::ds::UNSUPPORTED, false);
  }
  void Write(ChunkedBuffer data, int64_t offset, CacheStream* stream,
             WriteCallback callback) override;
  void GetAvailableLength(int64_t /*id*/, int64_t /*offset*/, CacheHolesMode /*mode*/,
                          Int64Callback callback) override {
    callback(plenko::ds::SUCCESS, 0);
  }
  void GetNextAvailableRange(int64_t /*id*/, int64_t /*offset*/, CacheHolesMode /*mode*/,
                             int64_t /*length*/, Int64Callback callback) override {
    callback(plenko::ds::SUCCESS, -1);
  }

  // The mirror's files are never evicted, so every entry may count as protected.
  bool HasDirtyCount(int64_t /*id*/) override { return true; }
  bool SupportsDirtyCounts() override { return true; }
  Status GetUsageBytes(int64_t* bytes) override {
    *bytes = 0;
    return plenko::ds::TEMPORARILY_UNAVAILABLE;
  }
  void GetEntryUsage(int64_t /*id*/, Int64Callback callback) override {
    callback(plenko::ds::UNAVAILABLE_RESOURCE, 0);
  }
  // Entries are added or re-pointed, never removed.
  void SetEntryContentId(int64_t id, int64_t content_id) override {
    entry_stable_ids_[id] = content_id;
  }
  ContentFullyUploadedSubscriber* GetContentFullyUploadedSubscriber() override { return this; }

  void OnContentFullyUploaded(int64_t stable_id, const plenko::ds::Item& item) override {
    path_provider_->NotifyUploadCompleteForId(stable_id, item);
  }

 private:
  // `callback`, made to do nothing once the cache is destroyed.
  template <typename F>
  auto Guard(F&& callback) {
    return MakeConditionalCallback(destroyed_, std::forward<F>(callback));
  }
  // `callback`, posted with its arguments to the owner executor, where it runs unless the cache
  // has been destroyed by then.
  template <typename F>
  auto ReplyOnOwner(const Location& location, F&& callback) {
    return MakeReplyCallback(location, owner_executor_, Guard(std::forward<F>(callback)));
  }

  void OpenStream(int64_t id, MirrorLocalPathProvider::OpenMode mode, StreamCallback callback);
  // The path provider accepted the open: makes the record and opens its file on the I/O executor.
  // `location` names the answer that called it, for the tasks it posts.
  void OpenFile(const Location& location, int64_t stable_id, const std::string& path,
                MirrorLocalPathProvider::OpenMode mode, StreamCallback callback);
  MirrorCacheStream* CreateContentCacheStream(int64_t stable_id, std::string path);

  MirrorLocalPathProvider* const path_provider_;
  TaskExecutor* owner_executor_ = nullptr;
  TaskExecutor* io_executor_ = nullptr;
  options::ContentCacheOptions options_;
  MetricsDelegate* metrics_delegate_ = nullptr;
  absl::flat_hash_map<int64_t, int64_t> entry_stable_ids_;
  int64_t next_stream_handle_ = 0;
  absl::flat_hash_map<int64_t, std::unique_ptr<MirrorCacheStream>> streams_;
  std::shared_ptr<FreeSpaceChecker> free_space_;
  std::shared_ptr<bool> destroyed_ = std::make_shared<bool>(false);
};

void MirrorContentCacheImpl::OpenStream(int64_t id, MirrorLocalPathProvider::OpenMode mode,
                                        StreamCallback callback) {
  const auto it = entry_stable_ids_.find(id);
  if (it == entry_stable_ids_.end()) {
    callback(plenko::ds::UNAVAILABLE_RESOURCE, nullptr);
    return;
  }
  const int64_t stable_id = it->second;
  auto on_path = Guard([this, stable_id, mode, callback](Status status, std::string path) {
    if (status != plenko::ds::SUCCESS) {
      callback(status, nullptr);
      return;
    }
    path_provider_->NotifyFileOpenedForId(
        stable_id, path, mode, Guard([this, stable_id, path, mode, callback](Status status) {
          if (status != plenko::ds::SUCCESS) {
            callback(status, nullptr);
            return;
          }
          OpenFile(OMBREL_FROM_HERE, stable_id, path, mode, callback);
        }));
  });
  if (mode == MirrorLocalPathProvider::kWrite) {
    path_provider_->WritePathForId(stable_id, std::move(on_path));
  } else {
    path_provider_->ReadPathForId(stable_id, std::move(on_path));
  }
}

void MirrorContentCacheImpl::OpenFile(const Location& location, int64_t stable_id,
                                      const std::string& path,
                                      MirrorLocalPathProvider::OpenMode mode,
                                      StreamCallback callback) {
  MirrorCacheStream* record = CreateContentCacheStream(stable_id, path);
  const int64_t handle = record->handle;
  auto reply = ReplyOnOwner(location, [this, handle, stable_id, mode, callback](Status status) {
    const auto it = streams_.find(handle);
    if (status == plenko::ds::SUCCESS && it != streams_.end()) {
      callback(plenko::ds::SUCCESS, it->second.get());
      return;
    }
    if (it != streams_.end()) streams_.erase(it);
    // An upload was marked in progress by the open notification; a download's registration
    // is left to the mirror.
    if (mode == MirrorLocalPathProvider::kRead) {
      path_provider_->NotifyFileClosedForId(stable_id);
    }
    callback(status == plenko::ds::SUCCESS ? plenko::ds::GENERIC_ERROR : status, nullptr);
  });
  // The download path comes from outside the sync library (ultimately from a cloud title): a
  // symbolic link put in its place must not redirect the write.
  const int open_mode = mode == MirrorLocalPathProvider::kWrite ? FileStream::kReadWriteNoFollow
                                                                : FileStream::kReadOnly;
  io_executor_->PostTask(location,
                         [file = record->file, open_mode, reply] { reply(file->Open(open_mode)); });
}

MirrorCacheStream* MirrorContentCacheImpl::CreateContentCacheStream(int64_t stable_id,
                                                                    std::string path) {
  auto record = std::make_unique<MirrorCacheStream>();
  record->handle = ++next_stream_handle_;
  record->stable_id = stable_id;
  record->file = std::make_shared<FileStream>(path);
  record->path = std::move(path);
  MirrorCacheStream* raw = record.get();
  streams_[raw->handle] = std::move(record);
  if (streams_.size() > kMirrorStreamLeakWarningCount) {
    OMBREL_LOG(ERROR) << "Content cache has over 1000 open streams. Stream leak?";
  }
  return raw;
}

void MirrorContentCacheImpl::Close(CacheStream** stream, StatusCallback callback) {
  auto* record = static_cast<MirrorCacheStream*>(std::exchange(*stream, nullptr));
  if (record == nullptr) {
    callback(plenko::ds::INVALID_ARGUMENT);
    return;
  }
  const int64_t handle = record->handle;
  const int64_t stable_id = record->stable_id;
  auto reply = ReplyOnOwner(OMBREL_FROM_HERE, [this, handle, stable_id, callback](Status status) {
    path_provider_->NotifyFileClosedForId(stable_id);
    streams_.erase(handle);
    callback(status);
  });
  io_executor_->PostTask(OMBREL_FROM_HERE, [file = record->file, reply] { reply(file->Close()); });
}

void MirrorContentCacheImpl::Read(int64_t offset, int64_t length, CacheHolesMode /*mode*/,
                                  CacheStream* stream, BufferCallback callback) {
  auto* record = static_cast<MirrorCacheStream*>(stream);
  const int64_t handle = record->handle;
  // The observer runs first, then the caller's callback, both on the owner executor.
  auto deliver = ReplyOnOwner(
      OMBREL_FROM_HERE, [this, handle, offset, length, callback](Status status, Buffer buffer) {
        const auto it = streams_.find(handle);
        if (it != streams_.end() && it->second->read_observer) {
          it->second->read_observer(status, offset, length);
        }
        callback(status, std::move(buffer));
      });
  path_provider_->NotifyFileReadForId(
      record->stable_id, Guard([this, file = record->file, offset, length, deliver](Status answer) {
        io_executor_->PostTask(OMBREL_FROM_HERE, [answer, file, offset, length, deliver] {
          if (answer != plenko::ds::SUCCESS) {
            deliver(answer, Buffer());
            return;
          }
          // A negative count would become an enormous unsigned one.
          if (offset < 0 || length < 0) {
            deliver(plenko::ds::INVALID_ARGUMENT, Buffer());
            return;
          }
          Buffer buffer;
          const Status status = file->Read(offset, static_cast<uint64_t>(length), &buffer);
          deliver(status, std::move(buffer));
        });
      }));
}

void MirrorContentCacheImpl::SetReadObserver(CacheStream* stream, ReadObserver observer) {
  auto* stream_impl = static_cast<MirrorCacheStream*>(stream);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !stream_impl->read_observer,
                         kReadObserverSetTwiceCheckId);
  stream_impl->read_observer = std::move(observer);
}

Status MirrorContentCacheImpl::GetSize(CacheStream* stream, int64_t* size) {
  auto* record = static_cast<MirrorCacheStream*>(stream);
  filesystem::FileMetadata metadata;
  const Status status =
      filesystem::GetFileMetadata(record->path, &metadata, /*follow_symlinks=*/false);
  if (status == plenko::ds::SUCCESS) *size = metadata.size;
  return status;
}

void MirrorContentCacheImpl::GetEntrySize(int64_t id, Int64Callback callback) {
  const auto it = entry_stable_ids_.find(id);
  if (it == entry_stable_ids_.end()) {
    callback(plenko::ds::UNAVAILABLE_RESOURCE, 0);
    return;
  }
  auto deliver = ReplyOnOwner(OMBREL_FROM_HERE, std::move(callback));
  path_provider_->ReadPathForId(
      it->second, Guard([this, deliver](Status status, std::string path) {
        if (status != plenko::ds::SUCCESS) {
          deliver(status, int64_t{0});
          return;
        }
        io_executor_->PostTask(OMBREL_FROM_HERE, [path = std::move(path), deliver] {
          filesystem::FileMetadata metadata;
          const Status status =
              filesystem::GetFileMetadata(path, &metadata, /*follow_symlinks=*/false);
          deliver(status, status == plenko::ds::SUCCESS ? metadata.size : int64_t{0});
        });
      }));
}

void MirrorContentCacheImpl::Write(ChunkedBuffer data, int64_t offset, CacheStream* stream,
                                   WriteCallback callback) {
  auto* record = static_cast<MirrorCacheStream*>(stream);
  auto deliver = ReplyOnOwner(OMBREL_FROM_HERE, std::move(callback));
  // Shared, never copied, between the tasks that carry it to the I/O executor.
  auto buffer = std::make_shared<ChunkedBuffer>(std::move(data));
  path_provider_->NotifyFileWriteForId(
      record->stable_id, record->path,
      Guard(
          [this, path = record->path, file = record->file, buffer, offset, deliver](Status answer) {
            if (answer != plenko::ds::SUCCESS) {
              deliver(answer, WriteResults());
              return;
            }
            io_executor_->PostTask(
                OMBREL_FROM_HERE, [free_space = free_space_, path, file, buffer, offset, deliver] {
                  deliver(WriteIfSpaceAllows(free_space.get(), path, file.get(), *buffer, offset),
                          WriteResults());
                });
          }));
}

}  // namespace

std::shared_ptr<ContentCache> CreateMirrorContentCache(MirrorLocalPathProvider* path_provider) {
  return std::make_shared<MirrorContentCacheImpl>(path_provider);
}

}  // namespace ombrel
