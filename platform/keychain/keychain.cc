// The file-backed keychain.
#include "platform/keychain/keychain.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"

namespace ombrel::platform {
namespace {

constexpr char kMagic[4] = {'P', 'K', 'C', '1'};
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// Serialises the writes of this process (a lookup followed by a write must not interleave).
absl::Mutex& WriteMutex() {
  static absl::Mutex* mutex = new absl::Mutex();
  return *mutex;
}

// A descriptor closed on scope exit.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Bytes wiped before they are freed.
struct SecretBytes {
  std::string bytes;
  ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

std::string Hex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 15]);
  }
  return hex;
}

bool IsPrivateTo(const struct stat& st, mode_t type) {
  return (st.st_mode & S_IFMT) == type && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Makes sure that `directory` exists as a private directory of ours.
bool EnsurePrivateDirectory(const std::string& directory) {
  struct stat st;
  if (lstat(directory.c_str(), &st) == 0) return IsPrivateTo(st, S_IFDIR);
  if (errno != ENOENT) return false;
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return lstat(directory.c_str(), &st) == 0 && IsPrivateTo(st, S_IFDIR);
}

bool ReadAll(int fd, std::string* out) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buffer, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Opens a private regular file of ours for reading; -1 with errno set otherwise.
int OpenPrivateFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !IsPrivateTo(st, S_IFREG)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

bool SyncDirectory(const std::string& directory) {
  ScopedFd fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && fsync(fd.get()) == 0;
}

// Writes `data` to `path` through a fresh private temporary file and a rename.
bool WriteFileAtomically(const std::string& directory, const std::string& path, std::string_view data) {
  unsigned char suffix[8];
  if (RAND_bytes(suffix, sizeof suffix) != 1) return false;
  const std::string temp = path + ".tmp" + Hex(suffix, sizeof suffix);
  {
    ScopedFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return false;
    if (fchmod(fd.get(), 0600) != 0 || !WriteAll(fd.get(), data) || fsync(fd.get()) != 0) {
      unlink(temp.c_str());
      return false;
    }
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return SyncDirectory(directory);
}

// Loads the directory's key, making it on first use.
bool LoadOrCreateKey(const std::string& directory, SecretBytes* key) {
  const std::string path = directory + "/key";
  for (int attempt = 0; attempt < 2; ++attempt) {
    ScopedFd fd(OpenPrivateFile(path));
    if (fd.get() >= 0) return ReadAll(fd.get(), &key->bytes) && key->bytes.size() == kKeySize;
    if (errno != ENOENT) return false;
    SecretBytes fresh;
    fresh.bytes.resize(kKeySize);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.bytes.data()), kKeySize) != 1) return false;
    ScopedFd out(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
      if (errno == EEXIST) continue;  // another caller made it first: read theirs
      return false;
    }
    if (!WriteAll(out.get(), fresh.bytes) || fsync(out.get()) != 0) {
      unlink(path.c_str());
      return false;
    }
    key->bytes = fresh.bytes;
    return SyncDirectory(directory);
  }
  return false;
}

std::string AssociatedData(std::string_view service, std::string_view account) {
  std::string aad(service);
  aad.push_back('\0');
  aad.append(account);
  return aad;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// magic | nonce | ciphertext | tag
bool Encrypt(const SecretBytes& key, std::string_view aad, std::string_view plain, std::string* out) {
  unsigned char nonce[kNonceSize];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return false;
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.bytes.data());
  int len = 0;
  std::string cipher(plain.size(), '\0');
  unsigned char tag[kTagSize];
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_bytes, nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &len,
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), nullptr, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) {
    return false;
  }
  out->assign(kMagic, sizeof kMagic);
  out->append(reinterpret_cast<char*>(nonce), kNonceSize);
  out->append(cipher);
  out->append(reinterpret_cast<char*>(tag), kTagSize);
  return true;
}

bool Decrypt(const SecretBytes& key, std::string_view aad, std::string_view sealed, SecretBytes* plain) {
  if (sealed.size() < sizeof kMagic + kNonceSize + kTagSize || sealed.substr(0, sizeof kMagic) != std::string_view(kMagic, sizeof kMagic)) {
    return false;
  }
  sealed.remove_prefix(sizeof kMagic);
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  std::string_view cipher = sealed.substr(kNonceSize, sealed.size() - kNonceSize - kTagSize);
  std::string tag(sealed.substr(sealed.size() - kTagSize));
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  plain->bytes.assign(cipher.size(), '\0');
  int len = 0;
  return ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                   reinterpret_cast<const unsigned char*>(key.bytes.data()), nonce) == 1 &&
         EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                           static_cast<int>(aad.size())) == 1 &&
         EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain->bytes.data()), &len,
                           reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size())) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), nullptr, &len) == 1;
}

}  // namespace

Keychain::Keychain(std::string directory) : directory_(std::move(directory)) {}

std::string Keychain::ItemPath(std::string_view service, std::string_view account) const {
  const std::string name = AssociatedData(service, account);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
  return directory_ + "/" + Hex(digest, sizeof digest);
}

int32_t Keychain::FindGenericPassword(std::string_view service, std::string_view account, std::string* data) const {
  if (!EnsurePrivateDirectory(directory_)) return kKeychainIoError;
  ScopedFd fd(OpenPrivateFile(ItemPath(service, account)));
  if (fd.get() < 0) return errno == ENOENT ? kKeychainItemNotFound : kKeychainIoError;
  if (data == nullptr) return kKeychainSuccess;
  std::string sealed;
  SecretBytes key;
  SecretBytes plain;
  if (!ReadAll(fd.get(), &sealed)) return kKeychainIoError;
  if (!LoadOrCreateKey(directory_, &key)) return kKeychainIoError;
  if (!Decrypt(key, AssociatedData(service, account), sealed, &plain)) return kKeychainDecodeFailure;
  data->assign(plain.bytes);
  return kKeychainSuccess;
}

int32_t Keychain::WriteItem(std::string_view service, std::string_view account, std::string_view data) const {
  SecretBytes key;
  std::string sealed;
  if (!LoadOrCreateKey(directory_, &key) || !Encrypt(key, AssociatedData(service, account), data, &sealed)) {
    return kKeychainIoError;
  }
  return WriteFileAtomically(directory_, ItemPath(service, account), sealed) ? kKeychainSuccess : kKeychainIoError;
}

int32_t Keychain::AddGenericPassword(std::string_view service, std::string_view account, std::string_view data) const {
  absl::MutexLock lock(&WriteMutex());
  const int32_t found = FindGenericPassword(service, account, nullptr);
  if (found == kKeychainSuccess) return kKeychainDuplicateItem;
  if (found != kKeychainItemNotFound) return found;
  return WriteItem(service, account, data);
}

int32_t Keychain::ModifyGenericPassword(std::string_view service, std::string_view account,
                                        std::string_view data) const {
  absl::MutexLock lock(&WriteMutex());
  const int32_t found = FindGenericPassword(service, account, nullptr);
  if (found != kKeychainSuccess) return found;
  return WriteItem(service, account, data);
}

int32_t Keychain::DeleteGenericPassword(std::string_view service, std::string_view account) const {
  absl::MutexLock lock(&WriteMutex());
  const int32_t found = FindGenericPassword(service, account, nullptr);
  if (found != kKeychainSuccess) return found;
  if (unlink(ItemPath(service, account).c_str()) != 0) return errno == ENOENT ? kKeychainItemNotFound : kKeychainIoError;
  return SyncDirectory(directory_) ? kKeychainSuccess : kKeychainIoError;
}

}  // namespace ombrel::platform
