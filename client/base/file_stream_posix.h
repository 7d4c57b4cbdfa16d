// The POSIX layer of file streams: one open descriptor and its path. Each failing operation logs
// one ERROR line naming the file and the system's text, and returns ErrnoToStatus of errno, with
// SUCCESS turned into GENERIC_ERROR (a failure never reads as success).
//
// Not thread-safe: one FileStreamPosix is used by one thread at a time.

#ifndef CLIENT_BASE_FILE_STREAM_POSIX_H_
#define CLIENT_BASE_FILE_STREAM_POSIX_H_

#include <cstdint>
#include <string>

#include "dataservice/proto/status_fwd.h"

namespace ombrel {

class FileStreamPosix {
 public:
  FileStreamPosix() = default;
  // Closes the descriptor if it is still open.
  ~FileStreamPosix();
  FileStreamPosix(const FileStreamPosix&) = delete;
  FileStreamPosix& operator=(const FileStreamPosix&) = delete;

  // Opens `path` read-only, or for reading and writing with creation (mode 0644 before the umask).
  // With `exclusive`, creation fails with FILE_EXISTS, unlogged, when the path already exists.
  // A missing file (UNAVAILABLE_RESOURCE) is not logged. With `no_follow`, a symbolic link as the
  // last component fails the open (O_NOFOLLOW).
  plenko::ds::Status Open(const std::string& path, bool read_only, bool exclusive = false,
                          bool no_follow = false);
  // Closes the descriptor; it is closed afterwards whatever the result. SUCCESS when not open.
  plenko::ds::Status Close();
  plenko::ds::Status SetFilePosition(int64_t offset);
  plenko::ds::Status SetFilePositionToEnd();
  // One read of up to `size` bytes; any count from 0 up is a success.
  plenko::ds::Status Read(uint64_t size, void* buffer, uint64_t* bytes_read);
  // One read of up to `size` bytes at `offset` (pread): the descriptor's position is neither used
  // nor moved, so a read costs one system call. Any count from 0 up is a success.
  plenko::ds::Status ReadAt(int64_t offset, uint64_t size, void* buffer, uint64_t* bytes_read);
  // Writes all `length` bytes, continuing after short writes.
  plenko::ds::Status Write(const void* data, uint64_t length);
  plenko::ds::Status Truncate(int64_t length);

  // Takes over `other`'s descriptor and path; `other` is left closed. This stream must be closed.
  void TakeFrom(FileStreamPosix* other);

  bool is_open() const { return fd_ != -1; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace ombrel

#endif  // CLIENT_BASE_FILE_STREAM_POSIX_H_
