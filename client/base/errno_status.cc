#include "client/base/errno_status.h"

#include <errno.h>
#include <string.h>

#include "dataservice/proto/status.pb.h"

namespace ombrel {

using plenko::ds::Status;

int StatusToErrno(Status status) {
  switch (status) {
    case plenko::ds::SUCCESS:
      return 0;
    case plenko::ds::AUTH_ERROR:
      return EACCES;
    case plenko::ds::UNSUPPORTED:
    case plenko::ds::UNSUPPORTED_FOR_SPOTLIGHT:
      return ENOTSUP;
    case plenko::ds::CANCELLED:
      return ECANCELED;
    case plenko::ds::UNAVAILABLE_RESOURCE:
    case plenko::ds::DELETED_RESOURCE:
      return ENOENT;
    case plenko::ds::INVALID_ARGUMENT:
    case plenko::ds::INVALID_LOCAL_TITLE:
      return EINVAL;
    case plenko::ds::TOO_MANY_OPEN_FILES:
      return EMFILE;
    case plenko::ds::PERMISSION_DENIED:
      return EPERM;
    case plenko::ds::MISSING_ATTRIBUTE:
      // Linux has no ENOATTR; extended-attribute calls report a missing attribute as ENODATA.
      return ENODATA;
    case plenko::ds::DISK_FULL:
    case plenko::ds::DISK_FREE_SPACE_TOO_LOW:
      return ENOSPC;
    case plenko::ds::NO_PERMISSION_TO_CREATE_FILE:
      return EROFS;
    case plenko::ds::FILE_IS_NOT_A_DIRECTORY:
      return ENOTDIR;
    default:
      return EIO;
  }
}

Status ErrnoToStatus(int error) {
  switch (error) {
    case 0:
      return plenko::ds::SUCCESS;
    case EPERM:
      return plenko::ds::PERMISSION_DENIED;
    case ENOENT:
      return plenko::ds::UNAVAILABLE_RESOURCE;
    case EIO:
      return plenko::ds::FILE_IO_ERROR;
    case EACCES:
      return plenko::ds::AUTH_ERROR;
    case EEXIST:
      return plenko::ds::FILE_EXISTS;
    case ENOTDIR:
      return plenko::ds::FILE_IS_NOT_A_DIRECTORY;
    case EINVAL:
      return plenko::ds::INVALID_ARGUMENT;
    case EMFILE:
      return plenko::ds::TOO_MANY_OPEN_FILES;
    case ENOSPC:
      return plenko::ds::DISK_FULL;
    case EROFS:
      return plenko::ds::CANT_WRITE_ON_READ_ONLY_MODE;
    case ENOTSUP:
      return plenko::ds::UNSUPPORTED;
    case ECANCELED:
      return plenko::ds::CANCELLED;
    case ENODATA:
      return plenko::ds::MISSING_ATTRIBUTE;
    default:
      return plenko::ds::GENERIC_ERROR;
  }
}

std::string StrError(int error) {
  char buffer[1024];
  // The GNU variant returns the text, in `buffer` or in static storage.
  const char* text = strerror_r(error, buffer, sizeof(buffer));
  return text == nullptr ? std::string() : std::string(text);
}

std::string StatusString(Status status) {
  const google::protobuf::EnumValueDescriptor* value =
      plenko::ds::Status_descriptor()->FindValueByNumber(status);
  return "Status::" + (value == nullptr ? std::string() : value->name());
}

}  // namespace ombrel
