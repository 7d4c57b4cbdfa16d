// Where the per-user and machine-wide standard folders are on this system. The application was
// designed around a desktop platform's standard folders (the user's home, its application-support
// and caches folders, a runtime folder for sockets, the machine-wide application-support folder);
// here they map to the XDG base directories, and callers keep their own folder names below them
// (for example "Zarnok/PlenkoFS" below the application-support folder).
//
// All functions are thread-safe and create nothing on disk.

#ifndef PLATFORM_PATHS_PATHS_H_
#define PLATFORM_PATHS_PATHS_H_

#include <optional>
#include <string>

namespace ombrel::platform {

enum class StandardDirectory {
  kHome,                       // $HOME, else the password database's entry for the user
  kDocuments,                  // <home>/Documents
  kPictures,                   // <home>/Pictures
  kDesktop,                    // <home>/Desktop
  kDownloads,                  // <home>/Downloads
  kMovies,                     // <home>/Videos
  kMusic,                      // <home>/Music
  kApplicationSupport,         // $XDG_DATA_HOME, else <home>/.local/share
  kCaches,                     // $XDG_CACHE_HOME, else <home>/.cache
  kRuntime,                    // $XDG_RUNTIME_DIR; none when unset
  kMachineApplicationSupport,  // /etc: machine-wide settings that an administrator places
};

// The absolute path of `kind`, without a trailing slash, or nothing when it cannot be determined
// (no home directory, an unset runtime folder). Relative values of the XDG variables are ignored,
// as the XDG rules require.
std::optional<std::string> GetStandardDirectory(StandardDirectory kind);

// Tests point a folder somewhere of their own: while an override is set, GetStandardDirectory
// answers it for `kind` (an empty optional makes the folder undeterminable). Every override ends
// with ClearStandardDirectoryOverridesForTesting.
void SetStandardDirectoryOverrideForTesting(StandardDirectory kind, std::optional<std::string> path);
void ClearStandardDirectoryOverridesForTesting();

}  // namespace ombrel::platform

#endif  // PLATFORM_PATHS_PATHS_H_
