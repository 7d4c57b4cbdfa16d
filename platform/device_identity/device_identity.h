// Facts that identify this machine to an organisation's device-management service: the hardware
// serial number and product name from the firmware's DMI tables (sysfs), the host name, and a
// machine identifier derived from the system's machine id.
//
// Every reader answers a clear error when its source is missing or unreadable: the DMI serial
// number is readable by root only on most systems, and containers often have no DMI tables or no
// machine id at all. All functions are synchronous and thread-safe.

#ifndef PLATFORM_DEVICE_IDENTITY_DEVICE_IDENTITY_H_
#define PLATFORM_DEVICE_IDENTITY_DEVICE_IDENTITY_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace ombrel::platform {

inline constexpr char kDmiDirectory[] = "/sys/class/dmi/id";
inline constexpr char kMachineIdPath[] = "/etc/machine-id";

// The attribute file `name` ("product_serial", "product_name") of the DMI directory `dmi_dir`,
// without surrounding white space. NotFound or PermissionDenied (with the path) when unreadable,
// NotFound when it holds only white space.
absl::StatusOr<std::string> ReadDmiAttribute(const std::string& dmi_dir, const std::string& name);

// The system's host name (gethostname), never empty on success.
absl::StatusOr<std::string> GetLocalHostName();

// The hardware model: the DMI product name, else the machine architecture (uname).
std::string GetDeviceModel(const std::string& dmi_dir = kDmiDirectory);

// "Linux/" followed by the kernel release (uname), or an error when uname fails.
absl::StatusOr<std::string> GetOsVersionString();

// A stable identifier of this machine for the application `app_key`: 32 lower-case hex digits of
// HMAC-SHA256 keyed by the machine id. The machine id itself is confidential (anyone who knows it
// can correlate the machine across services), so it never leaves the machine; the derived value
// differs per application and cannot be turned back into it. InvalidArgument when the machine-id
// file does not hold 32 hex digits.
absl::StatusOr<std::string> GetAppSpecificMachineId(std::string_view app_key,
                                                    const std::string& machine_id_path =
                                                        kMachineIdPath);

}  // namespace ombrel::platform

namespace lockvane {

// Reads the machine's serial number.
class SerialNumberFetcher {
 public:
  virtual ~SerialNumberFetcher() = default;

  // The serial number as the firmware reports it, or why it cannot be had.
  virtual absl::StatusOr<std::string> GetSerialNumber() = 0;

  // The fetcher of this platform (the DMI tables), or what the test factory makes.
  static std::unique_ptr<SerialNumberFetcher> Create();

  // Makes Create return `factory()` until called again with an empty function.
  static void SetFactoryForTesting(std::function<std::unique_ptr<SerialNumberFetcher>()> factory);
};

// Reads "product_serial" of a DMI directory.
class SerialNumberFetcherLinuxImpl : public SerialNumberFetcher {
 public:
  explicit SerialNumberFetcherLinuxImpl(std::string dmi_dir = ombrel::platform::kDmiDirectory)
      : dmi_dir_(std::move(dmi_dir)) {}
  absl::StatusOr<std::string> GetSerialNumber() override;

 private:
  std::string dmi_dir_;
};

}  // namespace lockvane

#endif  // PLATFORM_DEVICE_IDENTITY_DEVICE_IDENTITY_H_
