#include "client/base/errno_status.h"

#include <errno.h>
#include <string.h>

#include "dataservice/proto/status.pb.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Status;

TEST(ErrnoStatusTest, StatusToErrnoTable) {
  const std::pair<Status, int> cases[] = {
      {plenko::ds::SUCCESS, 0},
      {plenko::ds::AUTH_ERROR, EACCES},
      {plenko::ds::UNSUPPORTED, ENOTSUP},
      {plenko::ds::UNSUPPORTED_FOR_SPOTLIGHT, ENOTSUP},
      {plenko::ds::CANCELLED, ECANCELED},
      {plenko::ds::UNAVAILABLE_RESOURCE, ENOENT},
      {plenko::ds::DELETED_RESOURCE, ENOENT},
      {plenko::ds::INVALID_ARGUMENT, EINVAL},
      {plenko::ds::INVALID_LOCAL_TITLE, EINVAL},
      {plenko::ds::TOO_MANY_OPEN_FILES, EMFILE},
      {plenko::ds::PERMISSION_DENIED, EPERM},
      {plenko::ds::MISSING_ATTRIBUTE, ENODATA},
      {plenko::ds::DISK_FULL, ENOSPC},
      {plenko::ds::DISK_FREE_SPACE_TOO_LOW, ENOSPC},
      {plenko::ds::NO_PERMISSION_TO_CREATE_FILE, EROFS},
      {plenko::ds::FILE_IS_NOT_A_DIRECTORY, ENOTDIR},
      {plenko::ds::GENERIC_ERROR, EIO},
      {plenko::ds::FILE_IO_ERROR, EIO},
      {plenko::ds::FILE_EXISTS, EIO},
      {static_cast<Status>(plenko::ds::Status_MAX + 1), EIO},
  };
  for (const auto& [status, error] : cases) {
    EXPECT_EQ(StatusToErrno(status), error) << StatusString(status);
  }
}

TEST(ErrnoStatusTest, ErrnoToStatusTable) {
  const std::pair<int, Status> cases[] = {
      {0, plenko::ds::SUCCESS},
      {EPERM, plenko::ds::PERMISSION_DENIED},
      {ENOENT, plenko::ds::UNAVAILABLE_RESOURCE},
      {EIO, plenko::ds::FILE_IO_ERROR},
      {EACCES, plenko::ds::AUTH_ERROR},
      {EEXIST, plenko::ds::FILE_EXISTS},
      {ENOTDIR, plenko::ds::FILE_IS_NOT_A_DIRECTORY},
      {EINVAL, plenko::ds::INVALID_ARGUMENT},
      {EMFILE, plenko::ds::TOO_MANY_OPEN_FILES},
      {ENOSPC, plenko::ds::DISK_FULL},
      {EROFS, plenko::ds::CANT_WRITE_ON_READ_ONLY_MODE},
      {ENOTSUP, plenko::ds::UNSUPPORTED},
      {ECANCELED, plenko::ds::CANCELLED},
      {ENODATA, plenko::ds::MISSING_ATTRIBUTE},
      {EINTR, plenko::ds::GENERIC_ERROR},
      {EBUSY, plenko::ds::GENERIC_ERROR},
      {ENOTEMPTY, plenko::ds::GENERIC_ERROR},
      {-1, plenko::ds::GENERIC_ERROR},
  };
  for (const auto& [error, status] : cases) {
    EXPECT_EQ(ErrnoToStatus(error), status) << error;
  }
}

TEST(ErrnoStatusTest, TextsForLogLines) {
  EXPECT_EQ(StrError(ENOENT), "No such file or directory");
  EXPECT_EQ(StatusString(plenko::ds::FILE_IO_ERROR), "Status::FILE_IO_ERROR");
  EXPECT_EQ(StatusString(static_cast<Status>(0)), "Status::");
}

}  // namespace
}  // namespace ombrel
