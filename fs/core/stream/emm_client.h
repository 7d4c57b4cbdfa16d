// The device-compliance client of one account: it finds or creates this machine's record at the
// organisation's device-management service, remembers the record's id in the account directory,
// asks whether the device complies when the account mounts and then periodically, keeps the
// record's facts up to date, and, when the service says the device must not sync, has the account
// signed out or the application quit through its delegate.
//
// Threading: every operation, posted task, answer and metrics reply runs on the executor given to
// CreateEMMClient; the delegate must deliver each answer there. Tasks and answers that arrive after
// the client is destroyed are dropped.

#ifndef FS_CORE_STREAM_EMM_CLIENT_H_
#define FS_CORE_STREAM_EMM_CLIENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "absl/time/time.h"
#include "client/base/clock.h"
#include "client/plenko_api/curl_api.h"
#include "dataservice/proto/status.pb.h"
#include "fs/proto/options.pb.h"

namespace ombrel {
class TaskExecutor;
}  // namespace ombrel

namespace ombrel::fs {

class EMMClientHelper;
class MetricsRecorder;

// A verdict the client passes to the client hub through the stream and the core.
enum class EMMEventType : int {
  kBlockDevice = 0,
  kDevicePendingApproval = 1,
  kDeviceNotCompanyOwned = 2,
  kWipeAccount = 3,
  kQuitApplication = 4,
};

// What the client needs of its account's stream.
class EMMClientDelegate {
 public:
  using AnswerCallback = std::function<void(plenko::ds::Status status, std::string body)>;

  virtual ~EMMClientDelegate() = default;

  // Sends one HTTPS request as the signed-in account and calls `answer` once, on the client's
  // executor, with SUCCESS and the body or the failure and whatever body there is. An empty
  // `content_type` sends no content-type header.
  virtual void SendHttpRequest(const std::string& url, HttpMethod method, const std::string& body,
                               std::string content_type, AnswerCallback answer) = 0;
  // The stream's last successful poll for changes; the infinite past while there was none.
  virtual absl::Time GetLastSyncTime() = 0;
  // The content cache's size in bytes, or why it is not known.
  virtual plenko::ds::Status GetContentCacheSize(int64_t* bytes) = 0;
  // The push-messaging registration token, or empty.
  virtual std::string GetPushRegistrationToken() = 0;
  virtual void HandleEMMEvent(EMMEventType event) = 0;
};

class EMMClient {
 public:
  virtual ~EMMClient() = default;

  // Called once, before anything else. Starts the first compliance check and the periodic ones,
  // then calls `done` exactly once: SUCCESS as soon as the first verdict arrives or the start-up
  // delay has passed, CANCELLED when that verdict, within the delay, is a wipe or a quit.
  virtual void Init(std::function<void(plenko::ds::Status)> done) = 0;

  // Asks for a verdict now (a push asked for it) and forces the device-record update that a
  // compliant verdict triggers.
  virtual void CheckDeviceCompliance() = 0;
};

// The client for the account whose options are `options` (read during the call only; its
// feature_config.account gives the service URL, the intervals and the switches). `executor`,
// `delegate`, `metrics` and `helper` are not owned and must outlive the client; without a helper
// the client keeps its state in `account_dir`. `clock` (not owned) gives the wall time that spaces
// device-record updates.
std::unique_ptr<EMMClient> CreateEMMClient(TaskExecutor* executor, EMMClientDelegate* delegate,
                                           const Options& options, MetricsRecorder* metrics,
                                           const std::string& account_dir,
                                           EMMClientHelper* helper = nullptr,
                                           const Clock* clock = RealClock());

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_EMM_CLIENT_H_
