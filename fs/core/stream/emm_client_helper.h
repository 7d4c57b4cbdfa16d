// What the device-compliance client needs of the platform and the disk: the device type, the
// machine's serial number and host name, a secondary device identifier, and the two pieces of
// state that survive a restart (the service's device resource id and the time of the last
// device-record update), kept as files in the account directory.
//
// Threading: a helper's operations run on its client's executor. The serial number and the host
// name are computed once per process, shared by the helpers of every account.

#ifndef FS_CORE_STREAM_EMM_CLIENT_HELPER_H_
#define FS_CORE_STREAM_EMM_CLIENT_HELPER_H_

#include <string>

#include "absl/time/time.h"
#include "dataservice/proto/status.pb.h"
#include "fs/core/stream/emm.pb.h"

namespace lockvane {
class SerialNumberFetcher;
}  // namespace lockvane

namespace ombrel::fs {

class EMMClientHelper {
 public:
  virtual ~EMMClientHelper() = default;

  virtual emm::DeviceType GetDeviceType() = 0;
  // Empty when the machine's serial number cannot be read.
  virtual std::string GetSerialNumber() = 0;
  // Empty when the host name cannot be read.
  virtual std::string GetHostName(bool fully_qualified) = 0;
  // SUCCESS and the identifier in `*out`, or UNSUPPORTED with `*out` untouched.
  virtual plenko::ds::Status GetSecondaryIdentifier(std::string* out) = 0;
  // The infinite past when no update was ever recorded or the record is unreadable.
  virtual absl::Time GetLastTimeDeviceUpdateCalled() = 0;
  virtual void SaveLastTimeDeviceUpdateCalled(absl::Time time) = 0;
  // Empty when none is stored or it is unreadable.
  virtual std::string GetDeviceResourceId() = 0;
  virtual void SaveDeviceResourceId(const std::string& id) = 0;
};

// The Linux helper. The state files "emm_last_update" (milliseconds since the Unix epoch in
// decimal) and "emm_device_resource_id" (the id's bytes as the service sent them) lie directly in
// the account directory, are replaced atomically and readable by the user only. With an empty
// account directory every read and write fails with its ERROR line.
class DefaultClientHelper : public EMMClientHelper {
 public:
  explicit DefaultClientHelper(const std::string& account_dir);

  // LINUX.
  emm::DeviceType GetDeviceType() override;
  // The DMI serial number, read once per process; empty (with one ERROR line naming the reason)
  // when it cannot be read, which is usual for an unprivileged user.
  std::string GetSerialNumber() override;
  // gethostname, read once per process; `fully_qualified` has no effect.
  std::string GetHostName(bool fully_qualified) override;
  // An identifier derived from the machine id for this application (the machine id itself never
  // leaves the machine); UNSUPPORTED when the machine has none.
  plenko::ds::Status GetSecondaryIdentifier(std::string* out) override;
  absl::Time GetLastTimeDeviceUpdateCalled() override;
  void SaveLastTimeDeviceUpdateCalled(absl::Time time) override;
  std::string GetDeviceResourceId() override;
  void SaveDeviceResourceId(const std::string& id) override;

  const std::string& last_update_path() const { return last_update_path_; }
  const std::string& resource_id_path() const { return resource_id_path_; }

 private:
  std::string last_update_path_;
  std::string resource_id_path_;
};

namespace internal {
// The serial number `fetcher` reports without surrounding ASCII white space; empty when it fails
// or is 64 bytes or longer. Exposed for tests; the helper calls it once per process.
std::string FetchSerialNumber(lockvane::SerialNumberFetcher& fetcher);
}  // namespace internal

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_EMM_CLIENT_HELPER_H_
