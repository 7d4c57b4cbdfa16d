// Where the user's standard folders and the application's configuration directory are. Nothing
// here creates a folder; start-up creates the configuration directory when it needs it.

#ifndef FS_COMMON_USER_DIRS_H_
#define FS_COMMON_USER_DIRS_H_

#include <string>

#include "dataservice/proto/status.pb.h"

namespace ombrel::fs {

enum UserDirectoryKind : int {
  kDocuments = 0,
  kPictures = 1,
  kDesktop = 2,
  kDownloads = 3,
  kMovies = 4,
  kMusic = 5,
  kHome = 6,
  kApplicationSupport = 7,
};

// The path of a standard per-user folder. `*out` is replaced in every case (empty when nothing was
// found); SUCCESS when it is not empty, else UNAVAILABLE_RESOURCE (also for an unknown kind).
plenko::ds::Status GetUserDirectory(int kind, std::string* out);

// The maker's folder "Zarnok" in the user's application-support folder. On failure logs and
// returns the status, leaving `*out` unchanged.
plenko::ds::Status GetZarnokConfigDirectory(std::string* out);

// The application's configuration directory, "PlenkoFS" in the maker's folder. On failure logs and
// returns the status, leaving `*out` unchanged.
plenko::ds::Status GetConfigDirectory(std::string* out);

}  // namespace ombrel::fs

#endif  // FS_COMMON_USER_DIRS_H_
