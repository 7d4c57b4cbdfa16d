// The Linux device-compliance helper over the machine-identity and state-file layers.

#include "fs/core/stream/emm_client_helper.h"

#include <cstdint>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "client/base/file_system.h"
#include "client/base/logging.h"
#include "platform/device_identity/device_identity.h"
#include "platform/state_file/state_file.h"

namespace ombrel::fs {
namespace {

constexpr char kLastUpdateFile[] = "emm_last_update";
constexpr char kResourceIdFile[] = "emm_device_resource_id";
// Key of the per-application derivation of the machine id.
constexpr char kSecondaryIdentifierKey[] = "plenkodesk-device-management";
// A serial number this long is not one the firmware meant.
constexpr size_t kMaxSerialNumberSize = 63;

std::string PathIn(const std::string& dir, const char* name) {
  return dir.empty() ? std::string() : filesystem::JoinPath(dir, name);
}

std::string ProcessHostName() {
  static const std::string* const host_name = [] {
    absl::StatusOr<std::string> name = platform::GetLocalHostName();
    if (!name.ok()) {
      OMBREL_LOG(ERROR) << "Could not get hostname with error: " << name.status().ToString();
      return new std::string();
    }
    return new std::string(absl::StripAsciiWhitespace(*name));
  }();
  return *host_name;
}

std::string ProcessSerialNumber() {
  static const std::string* const serial = [] {
    auto fetcher = lockvane::SerialNumberFetcher::Create();
    return new std::string(internal::FetchSerialNumber(*fetcher));
  }();
  return *serial;
}

}  // namespace

namespace internal {

std::string FetchSerialNumber(lockvane::SerialNumberFetcher& fetcher) {
  absl::StatusOr<std::string> serial = fetcher.GetSerialNumber();
  if (!serial.ok()) {
    OMBREL_LOG(ERROR) << "Could not read the serial number: " << serial.status().ToString();
    return "";
  }
  std::string trimmed(absl::StripAsciiWhitespace(*serial));
  return trimmed.size() > kMaxSerialNumberSize ? std::string() : trimmed;
}

}  // namespace internal

DefaultClientHelper::DefaultClientHelper(const std::string& account_dir)
    : last_update_path_(PathIn(account_dir, kLastUpdateFile)),
      resource_id_path_(PathIn(account_dir, kResourceIdFile)) {}

emm::DeviceType DefaultClientHelper::GetDeviceType() { return emm::LINUX; }

std::string DefaultClientHelper::GetSerialNumber() { return ProcessSerialNumber(); }

std::string DefaultClientHelper::GetHostName(bool /*fully_qualified*/) { return ProcessHostName(); }

plenko::ds::Status DefaultClientHelper::GetSecondaryIdentifier(std::string* out) {
  absl::StatusOr<std::string> id = platform::GetAppSpecificMachineId(kSecondaryIdentifierKey);
  if (!id.ok()) return plenko::ds::UNSUPPORTED;
  *out = *id;
  return plenko::ds::SUCCESS;
}

absl::Time DefaultClientHelper::GetLastTimeDeviceUpdateCalled() {
  absl::StatusOr<std::string> text = platform::ReadStateFile(last_update_path_);
  if (!text.ok()) {
    OMBREL_LOG(ERROR) << "Could not read last updated time with status: "
                      << text.status().ToString();
    return absl::InfinitePast();
  }
  int64_t millis = 0;
  if (!absl::SimpleAtoi(*text, &millis)) {
    OMBREL_LOG(ERROR) << "Could not convert updated time to int64";
    return absl::InfinitePast();
  }
  return absl::FromUnixMillis(millis);
}

void DefaultClientHelper::SaveLastTimeDeviceUpdateCalled(absl::Time time) {
  absl::Status status =
      platform::WriteStateFile(last_update_path_, absl::StrCat(absl::ToUnixMillis(time)));
  if (!status.ok()) {
    OMBREL_LOG(ERROR) << "Failed to write last updated time to " << last_update_path_ << ": "
                      << status.ToString();
  }
}

std::string DefaultClientHelper::GetDeviceResourceId() {
  absl::StatusOr<std::string> id = platform::ReadStateFile(resource_id_path_);
  if (!id.ok()) {
    OMBREL_LOG(ERROR) << "Could not read device_resource_id with status: "
                      << id.status().ToString();
    return "";
  }
  OMBREL_LOG(INFO) << "Found existing device_resource_id: " << *id;
  return *id;
}

void DefaultClientHelper::SaveDeviceResourceId(const std::string& id) {
  absl::Status status = platform::WriteStateFile(resource_id_path_, id);
  if (!status.ok()) {
    OMBREL_LOG(ERROR) << "Failed to write device_resource_id to " << resource_id_path_ << ": "
                      << status.ToString();
  }
}

}  // namespace ombrel::fs
