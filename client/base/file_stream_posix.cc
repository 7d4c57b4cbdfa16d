#include "client/base/file_stream_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <utility>

#include "client/base/errno_status.h"
#include "client/base/logging.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {
namespace {

using plenko::ds::Status;

// A failure must never read as success, even when errno was left at 0.
Status FailureStatus(int error) {
  const Status status = ErrnoToStatus(error);
  return status == plenko::ds::SUCCESS ? plenko::ds::GENERIC_ERROR : status;
}

}  // namespace

FileStreamPosix::~FileStreamPosix() { Close(); }

Status FileStreamPosix::Open(const std::string& path, bool read_only, bool exclusive,
                             bool no_follow) {
  int flags = O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
  if (read_only) {
    flags |= O_RDONLY;
  } else {
    flags |= O_RDWR | O_CREAT | (exclusive ? O_EXCL : 0);
  }
  int fd;
  do {
    fd = open(path.c_str(), flags, 0644);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) {
    const int error = errno;
    if (error != ENOENT && !(exclusive && error == EEXIST)) {
      OMBREL_LOG(ERROR) << "Could not open file " << path << ": " << StrError(error);
    }
    return FailureStatus(error);
  }
  path_ = path;
  fd_ = fd;
  return plenko::ds::SUCCESS;
}

Status FileStreamPosix::Close() {
  if (fd_ == -1) return plenko::ds::SUCCESS;
  const int fd = std::exchange(fd_, -1);
  if (close(fd) == 0) return plenko::ds::SUCCESS;
  const int error = errno;
  OMBREL_LOG(ERROR) << "Failed to close file " << path_ << ": " << StrError(error);
  return FailureStatus(error);
}

Status FileStreamPosix::SetFilePosition(int64_t offset) {
  if (lseek(fd_, offset, SEEK_SET) != -1) return plenko::ds::SUCCESS;
  const int error = errno;
  OMBREL_LOG(ERROR) << "Could not seek to offset " << offset << " in file " << path_ << ": "
                    << StrError(error);
  return FailureStatus(error);
}

Status FileStreamPosix::SetFilePositionToEnd() {
  if (lseek(fd_, 0, SEEK_END) != -1) return plenko::ds::SUCCESS;
  const int error = errno;
  OMBREL_LOG(ERROR) << "Could not seek to end of file " << path_ << ": " << StrError(error);
  return FailureStatus(error);
}

Status FileStreamPosix::Read(uint64_t size, void* buffer, uint64_t* bytes_read) {
  ssize_t count;
  do {
    count = read(fd_, buffer, size);
  } while (count == -1 && errno == EINTR);
  if (count == -1) {
    const int error = errno;
    OMBREL_LOG(ERROR) << "Could not read " << size << " bytes from file " << path_ << ": "
                      << StrError(error);
    return FailureStatus(error);
  }
  *bytes_read = static_cast<uint64_t>(count);
  return plenko::ds::SUCCESS;
}

Status FileStreamPosix::ReadAt(int64_t offset, uint64_t size, void* buffer,
                               uint64_t* bytes_read) {
  ssize_t count;
  do {
    count = pread(fd_, buffer, size, offset);
  } while (count == -1 && errno == EINTR);
  if (count == -1) {
    const int error = errno;
    OMBREL_LOG(ERROR) << "Could not read " << size << " bytes at offset " << offset
                      << " from file " << path_ << ": " << StrError(error);
    return FailureStatus(error);
  }
  *bytes_read = static_cast<uint64_t>(count);
  return plenko::ds::SUCCESS;
}

Status FileStreamPosix::Write(const void* data, uint64_t length) {
  // One write() may be short (Linux caps a single write at about 2 GiB, and signals interrupt
  // them); keep writing until everything is out. errno means something only after a -1.
  const char* next = static_cast<const char*>(data);
  uint64_t remaining = length;
  while (remaining > 0) {
    const ssize_t count = write(fd_, next, remaining);
    if (count > 0) {
      next += count;
      remaining -= static_cast<uint64_t>(count);
      continue;
    }
    if (count == -1 && errno == EINTR) continue;
    if (count == 0) {
      OMBREL_LOG(ERROR) << "Could not write " << length << " bytes to file " << path_
                        << ": the write made no progress";
      return plenko::ds::FILE_IO_ERROR;
    }
    const int error = errno;
    OMBREL_LOG(ERROR) << "Could not write " << length << " bytes to file " << path_ << ": "
                      << StrError(error);
    return FailureStatus(error);
  }
  return plenko::ds::SUCCESS;
}

Status FileStreamPosix::Truncate(int64_t length) {
  int result;
  do {
    result = ftruncate(fd_, length);
  } while (result == -1 && errno == EINTR);
  if (result == 0) return plenko::ds::SUCCESS;
  const int error = errno;
  OMBREL_LOG(ERROR) << "Could not truncate file " << path_ << " to " << length
                    << " bytes: " << StrError(error);
  return FailureStatus(error);
}

void FileStreamPosix::TakeFrom(FileStreamPosix* other) {
  path_ = other->path_;
  fd_ = std::exchange(other->fd_, -1);
}

}  // namespace ombrel
