// The lost-and-found copy (see lost_and_found.h). The file-system work is done with descriptors
// relative to the folder, so that neither a name nor a symbolic link planted in the folder can
// make the copy write anywhere else.

#include "client/sync/lost_and_found.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "absl/strings/str_cat.h"
#include "client/base/buffer.h"
#include "client/base/errno_status.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"

namespace ombrel {
namespace sync {

namespace {

using plenko::ds::Status;

constexpr size_t kMaxFileNameBytes = 255;
constexpr mode_t kLostAndFoundFolderMode = 0700;
constexpr mode_t kRescueFileMode = 0600;
constexpr int kTemporaryNameAttempts = 16;

// A temporary file in the lost-and-found folder. Shared between the waiting context and the disk
// thread, and used by one of them at a time; whoever drops it last closes it and, unless it was
// published under its final name, removes it, so an interrupted copy leaves nothing behind.
class RescueFile {
 public:
  RescueFile() = default;
  RescueFile(const RescueFile&) = delete;
  RescueFile& operator=(const RescueFile&) = delete;
  ~RescueFile() {
    Discard();
    if (folder_fd_ >= 0) close(folder_fd_);
  }

  // Closes the file and, unless it was published, removes it. Safe to call more than once.
  Status Discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!published_ && !temporary_name_.empty()) unlinkat(folder_fd_, temporary_name_.c_str(), 0);
    temporary_name_.clear();
    return plenko::ds::SUCCESS;
  }

  // Creates the folder when missing and opens it, refusing a symbolic link in its place.
  Status OpenFolder(const std::string& folder) {
    if (mkdir(folder.c_str(), kLostAndFoundFolderMode) != 0 && errno != EEXIST) {
      return ErrnoToStatus(errno);
    }
    folder_fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return folder_fd_ >= 0 ? plenko::ds::SUCCESS : ErrnoToStatus(errno);
  }

  // Creates a new private file under a hidden name of its own.
  Status CreateTemporary() {
    static std::atomic<uint64_t> counter{0};
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      std::string name = absl::StrCat(".rescue-", getpid(), "-", counter.fetch_add(1), "-",
                                      absl::ToUnixNanos(absl::Now()));
      fd_ = openat(folder_fd_, name.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kRescueFileMode);
      if (fd_ >= 0) {
        temporary_name_ = std::move(name);
        return plenko::ds::SUCCESS;
      }
      if (errno != EEXIST) return ErrnoToStatus(errno);
    }
    return plenko::ds::FILE_EXISTS;
  }

  Status Write(const Buffer& data) {
    const uint8_t* next = data.data();
    uint64_t left = data.size();
    while (left > 0) {
      const ssize_t written = write(fd_, next, left);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return ErrnoToStatus(errno);
      next += written;
      left -= static_cast<uint64_t>(written);
    }
    return plenko::ds::SUCCESS;
  }

  // Flushes the content to disk and closes the file.
  Status SyncAndClose() {
    Status status = fsync(fd_) == 0 ? plenko::ds::SUCCESS : ErrnoToStatus(errno);
    const int closed = close(fd_);
    fd_ = -1;
    if (status == plenko::ds::SUCCESS && closed != 0) status = ErrnoToStatus(errno);
    return status;
  }

  // Gives the file its final name; FILE_EXISTS, nothing changed, when the name is taken.
  Status Publish(const std::string& name) {
    if (renameat2(folder_fd_, temporary_name_.c_str(), folder_fd_, name.c_str(),
                  RENAME_NOREPLACE) == 0) {
      return MarkPublished();
    }
    if (errno != EINVAL && errno != ENOSYS) return ErrnoToStatus(errno);
    // A file system without no-replace renames: a hard link fails the same way on a taken name.
    if (linkat(folder_fd_, temporary_name_.c_str(), folder_fd_, name.c_str(), 0) != 0) {
      return ErrnoToStatus(errno);
    }
    unlinkat(folder_fd_, temporary_name_.c_str(), 0);
    return MarkPublished();
  }

 private:
  Status MarkPublished() {
    published_ = true;
    fsync(folder_fd_);
    return plenko::ds::SUCCESS;
  }

  int folder_fd_ = -1;
  int fd_ = -1;
  std::string temporary_name_;
  bool published_ = false;
};

// Runs `step` on the file on the disk thread and waits for its status.
Status OnDiskThread(const char* function, TaskExecutor* disk_io_executor,
                    TaskExecutor* reply_executor, ExecutionContext* context,
                    std::shared_ptr<RescueFile> file, std::function<Status(RescueFile*)> step) {
  return PostAndReplySync(Location{function, "revert_flow", 0}, disk_io_executor, reply_executor,
                          context, [file = std::move(file), step = std::move(step)] {
                            return step(file.get());
                          });
}

// Copies the whole cache stream into `file` in chunks, then flushes and closes it.
Status CopyFileSync(CacheStream* cache_stream, const std::shared_ptr<RescueFile>& file,
                    ContentCache* content_cache, TaskExecutor* disk_io_executor,
                    TaskExecutor* reply_executor, ExecutionContext* context) {
  int64_t offset = 0;
  while (true) {
    Buffer chunk;
    Status status = CallSync(&ContentCache::Read, content_cache, context, &chunk, offset,
                             kLostAndFoundChunkSize, ContentCache::kIgnoreHoles, cache_stream);
    if (status != plenko::ds::SUCCESS) return status;
    if (chunk.empty()) break;
    offset += static_cast<int64_t>(chunk.size());
    auto data = std::make_shared<Buffer>(std::move(chunk));
    status = OnDiskThread("CopyFileSync", disk_io_executor, reply_executor, context, file,
                          [data](RescueFile* rescue) { return rescue->Write(*data); });
    if (status != plenko::ds::SUCCESS) return status;
  }
  return OnDiskThread("CopyFileSync", disk_io_executor, reply_executor, context, file,
                      [](RescueFile* rescue) { return rescue->SyncAndClose(); });
}

// Opens the cache entry, copies it into `file` and closes the entry again.
Status CopyCacheEntry(int64_t content_cache_id, const std::shared_ptr<RescueFile>& file,
                      ContentCache* content_cache, TaskExecutor* disk_io_executor,
                      TaskExecutor* reply_executor, ExecutionContext* context) {
  CacheStream* stream = nullptr;
  Status status = CallSync(&ContentCache::OpenInputStream, content_cache, context, &stream,
                           content_cache_id, ContentCache::kDefault);
  if (status != plenko::ds::SUCCESS) return status;
  status = CopyFileSync(stream, file, content_cache, disk_io_executor, reply_executor, context);
  if (status == plenko::ds::INTERRUPTED) return status;
  const Status closed = CallSync0(&ContentCache::Close, content_cache, context, &stream);
  return closed == plenko::ds::INTERRUPTED ? closed : status;
}

// Writes the rescue file and publishes it under the first free candidate name.
Status WriteRescueFile(int64_t content_cache_id, const std::string& folder,
                       const plenko::ds::Item& item, TaskExecutor* disk_io_executor,
                       TaskExecutor* reply_executor, ContentCache* content_cache,
                       std::string* file_name, ExecutionContext* context, const WallClock& clock,
                       const std::shared_ptr<RescueFile>& file) {
  Status status = OnDiskThread("CopyContentCacheEntryToLostAndFound", disk_io_executor,
                               reply_executor, context, file, [folder](RescueFile* rescue) {
                                 const Status opened = rescue->OpenFolder(folder);
                                 return opened != plenko::ds::SUCCESS ? opened
                                                                      : rescue->CreateTemporary();
                               });
  if (status != plenko::ds::SUCCESS) return status;
  status = CopyCacheEntry(content_cache_id, file, content_cache, disk_io_executor, reply_executor,
                          context);
  if (status != plenko::ds::SUCCESS) return status;

  const std::string local_title = GetLocalTitle(item);
  const std::string& base = local_title.empty() ? item.title() : local_title;
  for (const std::string& candidate : LostAndFoundCandidates(base, clock())) {
    status = OnDiskThread("CopyContentCacheEntryToLostAndFound", disk_io_executor,
                          reply_executor, context, file, [candidate](RescueFile* rescue) {
                            return rescue->Publish(candidate);
                          });
    if (status == plenko::ds::SUCCESS) {
      *file_name = candidate;
      return status;
    }
    if (status == plenko::ds::INTERRUPTED) return status;
  }
  return status;
}

}  // namespace

std::string SanitizeLostAndFoundName(const std::string& name, size_t reserved) {
  std::string safe = name;
  for (char& c : safe) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (safe == "." || safe == "..") safe = "_" + safe;
  const size_t limit = reserved < kMaxFileNameBytes ? kMaxFileNameBytes - reserved : 0;
  if (safe.size() <= limit) return safe;
  size_t cut = limit;
  // Never end inside a multi-byte character: back off over continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
  safe.resize(cut);
  return safe;
}

std::vector<std::string> LostAndFoundCandidates(const std::string& base, absl::Time now) {
  const std::string millis = absl::StrCat(absl::ToUnixMillis(now));
  const std::string micros = absl::StrCat(absl::ToUnixMicros(now));
  std::vector<std::string> candidates;
  if (!base.empty()) {
    candidates.push_back(SanitizeLostAndFoundName(base));
    for (const std::string& stamp : {millis, micros}) {
      candidates.push_back(SanitizeLostAndFoundName(base, stamp.size() + 1) + "." + stamp);
    }
  } else {
    candidates.push_back(millis);
  }
  candidates.push_back(micros);
  return candidates;
}

Status CopyContentCacheEntryToLostAndFound(int64_t content_cache_id, const std::string& folder,
                                           const plenko::ds::Item& item,
                                           TaskExecutor* disk_io_executor,
                                           TaskExecutor* reply_executor,
                                           ContentCache* content_cache, std::string* file_name,
                                           ExecutionContext* context, const WallClock& clock) {
  auto file = std::make_shared<RescueFile>();
  const Status status = WriteRescueFile(content_cache_id, folder, item, disk_io_executor,
                                        reply_executor, content_cache, file_name, context, clock,
                                        file);
  if (status == plenko::ds::SUCCESS || status == plenko::ds::INTERRUPTED) return status;
  // Removed before the answer, so that the caller never sees a partial file; an interrupted copy
  // cannot wait, and its file goes with the last reference.
  OnDiskThread("CopyContentCacheEntryToLostAndFound", disk_io_executor, reply_executor, context,
               file, [](RescueFile* rescue) { return rescue->Discard(); });
  return status;
}

}  // namespace sync
}  // namespace ombrel
