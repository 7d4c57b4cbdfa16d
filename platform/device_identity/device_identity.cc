// DMI attributes through sysfs, uname, gethostname and an HMAC of the machine id.

#include "platform/device_identity/device_identity.h"

#include <limits.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "platform/state_file/state_file.h"

namespace ombrel::platform {
namespace {

absl::StatusOr<std::string> ReadTrimmed(const std::string& path) {
  absl::StatusOr<std::string> contents = ReadStateFile(path);
  if (!contents.ok()) return contents.status();
  std::string trimmed(absl::StripAsciiWhitespace(*contents));
  if (trimmed.empty()) return absl::NotFoundError(absl::StrCat("Empty: ", path));
  return trimmed;
}

}  // namespace

absl::StatusOr<std::string> ReadDmiAttribute(const std::string& dmi_dir, const std::string& name) {
  return ReadTrimmed(absl::StrCat(dmi_dir, "/", name));
}

absl::StatusOr<std::string> GetLocalHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    return absl::InternalError(absl::StrCat("gethostname: ", std::strerror(errno)));
  }
  if (name[0] == '\0') return absl::NotFoundError("The host name is empty");
  return std::string(name);
}

std::string GetDeviceModel(const std::string& dmi_dir) {
  absl::StatusOr<std::string> product = ReadDmiAttribute(dmi_dir, "product_name");
  if (product.ok()) return *product;
  struct utsname names;
  if (::uname(&names) != 0) return "";
  return names.machine;
}

absl::StatusOr<std::string> GetOsVersionString() {
  struct utsname names;
  if (::uname(&names) != 0) {
    return absl::InternalError(absl::StrCat("uname: ", std::strerror(errno)));
  }
  return absl::StrCat("Linux/", names.release);
}

absl::StatusOr<std::string> GetAppSpecificMachineId(std::string_view app_key,
                                                    const std::string& machine_id_path) {
  absl::StatusOr<std::string> machine_id = ReadTrimmed(machine_id_path);
  if (!machine_id.ok()) return machine_id.status();
  std::string key;
  if (machine_id->size() != 32 ||
      !std::all_of(machine_id->begin(), machine_id->end(), absl::ascii_isxdigit) ||
      (key = absl::HexStringToBytes(*machine_id)).size() != 16) {
    return absl::InvalidArgumentError(absl::StrCat("Not a machine id: ", machine_id_path));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(app_key.data()), app_key.size(), digest,
           &digest_size) == nullptr) {
    return absl::InternalError("HMAC-SHA256 failed");
  }
  return absl::BytesToHexString(absl::string_view(reinterpret_cast<char*>(digest), 16));
}

}  // namespace ombrel::platform

namespace lockvane {
namespace {

std::mutex g_factory_mutex;
std::function<std::unique_ptr<SerialNumberFetcher>()> g_factory;

}  // namespace

std::unique_ptr<SerialNumberFetcher> SerialNumberFetcher::Create() {
  std::lock_guard<std::mutex> lock(g_factory_mutex);
  if (g_factory) return g_factory();
  return std::make_unique<SerialNumberFetcherLinuxImpl>();
}

void SerialNumberFetcher::SetFactoryForTesting(
    std::function<std::unique_ptr<SerialNumberFetcher>()> factory) {
  std::lock_guard<std::mutex> lock(g_factory_mutex);
  g_factory = std::move(factory);
}

absl::StatusOr<std::string> SerialNumberFetcherLinuxImpl::GetSerialNumber() {
  return ombrel::platform::ReadDmiAttribute(dmi_dir_, "product_serial");
}

}  // namespace lockvane
