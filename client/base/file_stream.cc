#include "client/base/file_stream.h"

#include <sys/resource.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <utility>

#include "client/base/errno_status.h"
#include "client/base/logging.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {
namespace {

using plenko::ds::Status;

std::atomic<int> g_open_streams{0};
std::atomic<int> g_open_stream_limit{0};
std::once_flag g_limit_once;

void ComputeOpenStreamLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    g_open_stream_limit.store(256);
    return;
  }
  // An unlimited or huge soft limit caps at INT_MAX streams.
  const double streams = 0.75 * static_cast<double>(limit.rlim_cur);
  g_open_stream_limit.store(
      streams >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(streams));
}

bool AtStreamLimit() {
  std::call_once(g_limit_once, ComputeOpenStreamLimit);
  return g_open_streams.load() >= g_open_stream_limit.load();
}

Status MapGeneric(Status status) {
  return status == plenko::ds::GENERIC_ERROR ? plenko::ds::FILE_IO_ERROR : status;
}

}  // namespace

FileStream::FileStream(std::string path) : path_(std::move(path)) {}

FileStream::~FileStream() { Close(); }

FileStream::FileStream(FileStream&& other) noexcept { *this = std::move(other); }

FileStream& FileStream::operator=(FileStream&& other) noexcept {
  if (this == &other) return *this;
  path_ = other.path_;
  if (file_.is_open()) {
    g_open_streams.fetch_sub(1);
    file_.Close();
  }
  file_.TakeFrom(&other.file_);
  return *this;
}

int FileStream::OpenStreamCount() { return g_open_streams.load(); }

Status FileStream::Open(int mode) {
  if (AtStreamLimit()) return plenko::ds::TOO_MANY_OPEN_FILES;
  bool exclusive = false;
  if (mode == kCreateNew) {
    FileStream existing(path_);
    if (AtStreamLimit()) return plenko::ds::TOO_MANY_OPEN_FILES;
    const Status status = existing.file_.Open(path_, /*read_only=*/true);
    if (status == plenko::ds::SUCCESS) {
      // Balances the decrement of `existing`'s Close when it goes out of scope.
      g_open_streams.fetch_add(1);
      return plenko::ds::FILE_EXISTS;
    }
    if (status != plenko::ds::UNAVAILABLE_RESOURCE) return MapGeneric(status);
    // The path was missing a moment ago; create it exclusively so that a file created meanwhile
    // by someone else is reported rather than shared.
    exclusive = true;
  }
  const Status status =
      file_.Open(path_, mode == kReadOnly, exclusive, /*no_follow=*/mode == kReadWriteNoFollow);
  if (status != plenko::ds::SUCCESS) return MapGeneric(status);
  g_open_streams.fetch_add(1);
  return plenko::ds::SUCCESS;
}

Status FileStream::Close() {
  if (!file_.is_open()) return plenko::ds::SUCCESS;
  g_open_streams.fetch_sub(1);
  const Status status = MapGeneric(file_.Close());
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to close file " << path_ << ": " << StatusString(status);
  }
  return status;
}

Status FileStream::Read(int64_t offset, uint64_t size, Buffer* out) {
  // The read fills the buffer, so it is not cleared first.
  Buffer buffer = Buffer::ForOverwrite(size);
  const Status status = ReadInto(offset, &buffer);
  if (status == plenko::ds::SUCCESS) *out = std::move(buffer);
  return status;
}

Status FileStream::ReadInto(int64_t offset, Buffer* buffer) {
  // A negative offset fails in pread as it did in the seek before it (EINVAL).
  const uint64_t size = buffer->size();
  uint64_t bytes_read = 0;
  const Status status = MapGeneric(file_.ReadAt(offset, size, buffer->data(), &bytes_read));
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Could not read " << size << " bytes from file " << path_ << ": "
                      << StatusString(status);
    return status;
  }
  // A short read leaves the tail beyond the new size unused.
  buffer->Reserve(bytes_read);
  return plenko::ds::SUCCESS;
}

Status FileStream::Write(const std::deque<Buffer>& buffers, int64_t offset) {
  Status status = file_.SetFilePosition(offset);
  if (status != plenko::ds::SUCCESS) return MapGeneric(status);
  for (const Buffer& buffer : buffers) {
    status = MapGeneric(file_.Write(buffer.data(), buffer.size()));
    if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Could not write " << buffer.size() << " bytes to file " << path_
                        << ": " << StatusString(status);
      return status;
    }
  }
  return plenko::ds::SUCCESS;
}

Status FileStream::WriteAt(const Buffer& buffer, int64_t offset) {
  const Status status = file_.SetFilePosition(offset);
  if (status != plenko::ds::SUCCESS) return MapGeneric(status);
  return MapGeneric(file_.Write(buffer.data(), buffer.size()));
}

Status FileStream::Append(const Buffer& buffer) {
  const Status status = file_.SetFilePositionToEnd();
  if (status != plenko::ds::SUCCESS) return MapGeneric(status);
  return MapGeneric(file_.Write(buffer.data(), buffer.size()));
}

Status FileStream::Truncate(int64_t length) { return MapGeneric(file_.Truncate(length)); }

}  // namespace ombrel
