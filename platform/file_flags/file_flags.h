// The user-hidden flag of a file. Linux has no per-file hidden flag, so the flag is kept in the
// extended attribute "user.ombrel.hidden" (value "1"), which survives renames and copies that keep
// attributes; a name that begins with '.' counts as hidden wherever callers ask, as file managers
// treat it.
//
// Results are errno values: 0 on success. Stateless and thread-safe.

#ifndef PLATFORM_FILE_FLAGS_FILE_FLAGS_H_
#define PLATFORM_FILE_FLAGS_FILE_FLAGS_H_

namespace plenko::platform {

// The extended attribute that carries the flag.
inline constexpr char kHiddenAttribute[] = "user.ombrel.hidden";

// Whether the flag is set on `path` (the link itself when `follow_symlinks` is false). A file
// system without user extended attributes, or a file without the attribute, reads as not hidden.
// Fails only when `path` itself cannot be reached.
int GetHiddenFlag(const char* path, bool follow_symlinks, bool* hidden);

// Sets or clears the flag on `path`, following links. Clearing an absent flag succeeds; on a file
// system without user extended attributes the call does nothing and succeeds.
int SetHiddenFlag(const char* path, bool hidden);

}  // namespace plenko::platform

#endif  // PLATFORM_FILE_FLAGS_FILE_FLAGS_H_
