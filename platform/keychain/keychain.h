// The user's keychain of generic passwords, in place of the platform keychain that Linux lacks.
// Items are addressed by (service, account) like the platform's generic-password calls, and answer
// with the same kind of 32-bit status codes (0 for success), so that callers log and count them the
// same way.
//
// Storage: one file per item in a private directory, named by the hex SHA-256 of
// "service NUL account" so that no server-supplied text ever becomes part of a path. The directory
// must be a real directory (not a symbolic link) owned by the effective user with no group or
// other permissions; it is created with mode 0700 when missing and refused otherwise. Item files
// are mode 0600, written to a temporary file, synced and renamed into place, so a crash leaves the
// old value or the new one. Contents are AES-256-GCM encrypted (a fresh 12-byte nonce per write,
// the service and account bound as associated data) under a 32-byte key kept in the directory's own
// 0600 file "key". The file modes are the real boundary; the encryption protects copies of item
// files taken without the key (backups, archives).
//
// Threading: every call may come from any thread; writes of one process are serialised.

#ifndef PLATFORM_KEYCHAIN_KEYCHAIN_H_
#define PLATFORM_KEYCHAIN_KEYCHAIN_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace ombrel::platform {

// The status codes of keychain calls.
inline constexpr int32_t kKeychainSuccess = 0;
inline constexpr int32_t kKeychainItemNotFound = -25300;
inline constexpr int32_t kKeychainDuplicateItem = -25299;
// The item exists but cannot be decrypted (another key, a damaged file).
inline constexpr int32_t kKeychainDecodeFailure = -25293;
// The directory, the key or an item file cannot be used (also a directory that is not private).
inline constexpr int32_t kKeychainIoError = -36;

class Keychain {
 public:
  // A keychain kept in `directory`; nothing is touched until the first call.
  explicit Keychain(std::string directory);

  // Reads the item's data into `*data` (unchanged on failure); `data` may be null to test presence.
  int32_t FindGenericPassword(std::string_view service, std::string_view account, std::string* data) const;
  // Adds a new item; kKeychainDuplicateItem when it exists.
  int32_t AddGenericPassword(std::string_view service, std::string_view account, std::string_view data) const;
  // Replaces an existing item's data; kKeychainItemNotFound when there is none.
  int32_t ModifyGenericPassword(std::string_view service, std::string_view account, std::string_view data) const;
  // Removes the item; kKeychainItemNotFound when there is none.
  int32_t DeleteGenericPassword(std::string_view service, std::string_view account) const;

  // The path of the item's file (for tests and diagnostics).
  std::string ItemPath(std::string_view service, std::string_view account) const;

 private:
  // Writes the item's file atomically, encrypted.
  int32_t WriteItem(std::string_view service, std::string_view account, std::string_view data) const;

  std::string directory_;
};

}  // namespace ombrel::platform

#endif  // PLATFORM_KEYCHAIN_KEYCHAIN_H_
