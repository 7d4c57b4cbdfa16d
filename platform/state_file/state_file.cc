// Atomic replacement by write-to-temporary, fsync, rename, fsync of the directory.

#include "platform/state_file/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "absl/strings/str_cat.h"

namespace ombrel::platform {
namespace {

absl::Status ErrnoError(int error, const char* what, const std::string& path) {
  std::string message = absl::StrCat(what, " ", path, ": ", std::strerror(error));
  switch (error) {
    case ENOENT:
      return absl::NotFoundError(message);
    case EACCES:
    case EPERM:
      return absl::PermissionDeniedError(message);
    case ELOOP:
      return absl::FailedPreconditionError(message);
    default:
      return absl::InternalError(message);
  }
}

// Closes its descriptor on every path out of the function that opened it.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the close's own failure (a deferred write error shows here).
  int Close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

absl::Status WriteTemporary(int fd, std::string_view contents, mode_t mode,
                            const std::string& temporary) {
  if (::fchmod(fd, mode) != 0) return ErrnoError(errno, "Could not set the mode of", temporary);
  if (!WriteAll(fd, contents)) return ErrnoError(errno, "Could not write", temporary);
  if (::fsync(fd) != 0) return ErrnoError(errno, "Could not sync", temporary);
  return absl::OkStatus();
}

}  // namespace

absl::Status WriteStateFile(const std::string& path, std::string_view contents, mode_t mode) {
  if (path.empty()) return absl::InvalidArgumentError("No path to write state to");
  std::random_device random;
  std::string temporary = absl::StrCat(path, ".tmp", random(), random());
  ScopedFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0600));
  if (fd.get() < 0) return ErrnoError(errno, "Could not create", temporary);
  absl::Status status = WriteTemporary(fd.get(), contents, mode, temporary);
  if (status.ok() && fd.Close() != 0) status = ErrnoError(errno, "Could not close", temporary);
  if (status.ok() && ::rename(temporary.c_str(), path.c_str()) != 0) {
    status = ErrnoError(errno, "Could not rename over", path);
  }
  if (!status.ok()) {
    ::unlink(temporary.c_str());
    return status;
  }
  // The rename is durable only once the directory entry is; a failure here loses nothing now.
  ScopedFd dir(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return absl::OkStatus();
}

absl::StatusOr<std::string> ReadStateFile(const std::string& path) {
  if (path.empty()) return absl::InvalidArgumentError("No path to read state from");
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return ErrnoError(errno, "Could not open", path);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return ErrnoError(errno, "Could not stat", path);
  if (!S_ISREG(info.st_mode)) {
    return absl::FailedPreconditionError(absl::StrCat("Not a regular file: ", path));
  }
  if (static_cast<size_t>(info.st_size) > kMaxStateFileSize) {
    return absl::OutOfRangeError(absl::StrCat("State file too large: ", path));
  }
  std::string contents;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ErrnoError(errno, "Could not read", path);
    if (got == 0) return contents;
    contents.append(buffer, static_cast<size_t>(got));
    if (contents.size() > kMaxStateFileSize) {
      return absl::OutOfRangeError(absl::StrCat("State file too large: ", path));
    }
  }
}

}  // namespace ombrel::platform
