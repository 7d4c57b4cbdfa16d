// A file handle for whole-file and random-access I/O on local files (cached content, event logs,
// downloaded files).
//
// Open streams are counted process-wide and held below three quarters of the soft limit on open
// descriptors, so that file streams alone never exhaust the descriptors that sockets and databases
// need; an Open beyond that returns TOO_MANY_OPEN_FILES. Failures of the POSIX layer reported as
// GENERIC_ERROR come back as FILE_IO_ERROR.
//
// Threading: one FileStream is used by one thread at a time (the descriptor's position is shared by
// its writes: Write and WriteAt seek first, Append seeks to the end; Read reads at its offset
// without using or moving the position). The open-stream
// count is atomic. Movable, not copyable; closes its file when destroyed.

#ifndef CLIENT_BASE_FILE_STREAM_H_
#define CLIENT_BASE_FILE_STREAM_H_

#include <cstdint>
#include <deque>
#include <string>

#include "client/base/buffer.h"
#include "client/base/file_stream_posix.h"
#include "dataservice/proto/status_fwd.h"

namespace ombrel {

class FileStream {
 public:
  enum Mode : int {
    // An existing file, for reading.
    kReadOnly = 0,
    // Reading and writing; the file is created (0644 before the umask) when missing, never
    // truncated.
    kReadWrite = 1,
    // A new file for reading and writing; FILE_EXISTS when the path exists.
    kCreateNew = 2,
    // As kReadWrite, but a symbolic link as the last component of the path is refused (O_NOFOLLOW),
    // for paths that come from outside and must not redirect a write elsewhere.
    kReadWriteNoFollow = 3,
  };

  explicit FileStream(std::string path);
  ~FileStream();
  FileStream(FileStream&& other) noexcept;
  FileStream& operator=(FileStream&& other) noexcept;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Opens the file in `mode` (a Mode). Call on a closed stream only.
  plenko::ds::Status Open(int mode);
  // SUCCESS without doing anything when not open.
  plenko::ds::Status Close();
  // Reads up to `size` bytes at `offset` into a new buffer that replaces `*out`; fewer bytes come
  // back at the end of the file, none at or past it. `*out` is untouched on failure.
  plenko::ds::Status Read(int64_t offset, uint64_t size, Buffer* out);
  // Reads up to `buffer->size()` bytes at `offset` into the buffer's own array (a pooled one, for
  // instance) and sets its size to the bytes read (fewer at the end of the file). On failure the
  // size is unchanged and the bytes are unspecified.
  plenko::ds::Status ReadInto(int64_t offset, Buffer* buffer);
  // Writes the buffers back to back from `offset`; stops at the first failure.
  plenko::ds::Status Write(const std::deque<Buffer>& buffers, int64_t offset);
  plenko::ds::Status WriteAt(const Buffer& buffer, int64_t offset);
  plenko::ds::Status Append(const Buffer& buffer);
  plenko::ds::Status Truncate(int64_t length);

  bool is_open() const { return file_.is_open(); }
  const std::string& path() const { return path_; }

  // The number of file streams open in the process now.
  static int OpenStreamCount();

 private:
  std::string path_;
  FileStreamPosix file_;
};

}  // namespace ombrel

#endif  // CLIENT_BASE_FILE_STREAM_H_
