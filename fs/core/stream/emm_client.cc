// The device-compliance client: lookup or create of the device record, compliance queries, record
// updates and the wipe and quit verdicts, as a chain of requests whose answers come back on the
// client's executor.
//
// A create is followed by a compliance query for the new record. A service that answers "device
// management required" to that query too would make the client create and query again without
// pause, so each chain carries whether it has created a record already and creates at most once:
// a second "required" ends the check with an error until the next one.

#include "fs/core/stream/emm_client.h"

#include <optional>
#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "client/base/callbacks.h"
#include "client/base/clock.h"
#include "client/base/logging.h"
#include "client/base/task_executor.h"
#include "client/common/url_util.h"
#include "dataservice/status/status_text.h"
#include "fs/common/build_info.h"
#include "fs/common/metrics_recorder.h"
#include "fs/core/stream/emm.pb.h"
#include "fs/core/stream/emm_client_helper.h"
#include "fs/json/json_format.h"
#include "platform/device_identity/device_identity.h"

namespace ombrel::fs {
namespace {

using emm::GetDeviceComplianceStateResponse;
using DmStatus = GetDeviceComplianceStateResponse::DmResponseStatusCode;

enum class ComplianceStatus { kCompliant, kSuccess, kError, kWipe, kQuit };
enum class DeviceUpdateType { kCreate, kUpdate, kUpdateBeforeWipe };

using ComplianceCallback = std::function<void(ComplianceStatus)>;

// Whether a chain of requests has created a device record already.
enum class CreateState { kNotCreated, kCreated };

constexpr uint64_t kJsonOptions = JsonFormat::kCamelCaseNames | JsonFormat::kIgnoreUnknownFields;
constexpr char kJsonContentType[] = "application/json";

void DoNothing(ComplianceStatus) {}

// How one kind of answer is logged and counted when it failed or cannot be read.
struct AnswerTexts {
  const char* request_failed;
  UsageEventCode request_error;
  const char* received;
  const char* parse_failed;
  UsageEventCode parse_error;
};

constexpr AnswerTexts kLookupAnswer = {
    "Failed getting device information from EMM service, status: ", EMM_LOOKUP_REQUEST_ERROR,
    "Device Info Response: ", "Could not parse ListDevices response from EMM service",
    EMM_LOOKUP_RESPONSE_PARSING_ERROR};
constexpr AnswerTexts kComplianceAnswer = {
    "Failed getting compliance information from EMM service, status: ",
    EMM_COMPLIANCE_REQUEST_ERROR, "Device Compliance Response: ",
    "Could not parse DeviceCompliance response from EMM service",
    EMM_COMPLIANCE_RESPONSE_PARSING_ERROR};
constexpr AnswerTexts kCreateAnswer = {
    "Failed updating device with EMM service, status: ", EMM_CREATE_REQUEST_ERROR,
    "Update Device Response: ", "Could not parse CreateOrUpdate response from EMM service",
    EMM_CREATE_RESPONSE_PARSING_ERROR};
constexpr AnswerTexts kUpdateAnswer = {
    "Failed updating device with EMM service, status: ", EMM_UPDATE_REQUEST_ERROR,
    "Update Device Response: ", "Could not parse CreateOrUpdate response from EMM service",
    EMM_UPDATE_RESPONSE_PARSING_ERROR};

// The service is reached with the account's credentials, so only an HTTPS address may receive them.
bool IsHttpsUrl(const std::string& url) { return absl::StartsWith(url, "https://"); }

std::string DeviceTypeName(emm::DeviceType type) { return emm::DeviceType_Name(type); }

// The service id that goes with a device type: desktops of each platform have their own.
emm::MobileDeviceInfo::ServiceIdType ServiceIdFor(emm::DeviceType type) {
  switch (type) {
    case emm::LINUX:
      return emm::MobileDeviceInfo::DESKTOP_LINUX;
    case emm::WINDOWS:
      return emm::MobileDeviceInfo::DESKTOP_WINDOWS;
    default:
      return emm::MobileDeviceInfo::DESKTOP_MAC;
  }
}

// A value inside the double quotes of a lookup filter: quotes and backslashes escaped, so the
// serial number cannot end the quoted text and add terms of its own.
std::string QuoteFilterValue(const std::string& value) {
  return absl::StrReplaceAll(value, {{"\\", "\\\\"}, {"\"", "\\\""}});
}

class EMMClientImpl : public EMMClient {
 public:
  EMMClientImpl(TaskExecutor* executor, EMMClientDelegate* delegate, const Options& options,
                MetricsRecorder* metrics, const std::string& account_dir,
                EMMClientHelper* helper, const Clock* clock)
      : executor_(executor),
        delegate_(delegate),
        metrics_(metrics),
        clock_(clock),
        own_helper_(account_dir),
        helper_(helper != nullptr ? helper : &own_helper_),
        json_format_(kJsonOptions) {
    const AccountFeatureConfig& config = options.feature_config().account();
    base_url_ = config.emm_uri();
    check_interval_ = absl::Milliseconds(config.emm_check_interval_ms());
    start_up_delay_ = absl::Milliseconds(config.emm_max_start_up_delay_ms());
    secondary_identifier_allowed_ = config.emm_secondary_identifier();
    fully_qualified_host_name_ = config.emm_fully_qualified_hostname();
  }

  ~EMMClientImpl() override { ExpireFlagAndRelease(expired_); }

  void Init(std::function<void(plenko::ds::Status)> done) override {
    json_format_.SetErrorCallback(std::make_shared<JsonFormat::ErrorCallback>(
        [](int row, int column, const std::string& message) {
          OMBREL_LOG(FINE) << "JSON parsing error, row: " << row << ", col: " << column
                           << ", message: " << message;
        }));
    int64_t init_key = metrics_->NextTimedEventKey();
    metrics_->StartTimedEvent(EMM_INIT_TIME, init_key);
    auto done_called = std::make_shared<bool>(false);
    auto shared_done = std::make_shared<std::function<void(plenko::ds::Status)>>(std::move(done));
    executor_->PostTaskWithDelay(start_up_delay_, OMBREL_FROM_HERE,
                                 Guard([done_called, shared_done] {
                                   if (*done_called) return;
                                   *done_called = true;
                                   (*shared_done)(plenko::ds::SUCCESS);
                                 }));
    device_resource_id_ = helper_->GetDeviceResourceId();
    RunComplianceCheck([this, init_key, done_called, shared_done](ComplianceStatus status) {
      metrics_->FinishTimedEvent(init_key);
      if (*done_called) return;
      *done_called = true;
      bool abort = status == ComplianceStatus::kWipe || status == ComplianceStatus::kQuit;
      (*shared_done)(abort ? plenko::ds::CANCELLED : plenko::ds::SUCCESS);
    });
    ScheduleComplianceCheck();
    initialized_ = true;
  }

  void CheckDeviceCompliance() override {
    if (!initialized_) {
      OMBREL_LOG(ERROR) << "Can't check compliance, EMMClient is not initialized.";
      return;
    }
    force_update_ = true;
    CheckDeviceComplianceInternal(DoNothing, CreateState::kNotCreated);
  }

 private:
  // `task` bound to the client's lifetime: it does nothing once the client is gone.
  template <typename F>
  ConditionalCallback<std::decay_t<F>> Guard(F&& task) {
    return MakeConditionalCallback(expired_, std::forward<F>(task));
  }

  void ScheduleComplianceCheck() {
    executor_->PostTaskWithDelay(check_interval_, OMBREL_FROM_HERE, Guard([this] {
                                   RunComplianceCheck(DoNothing);
                                   ScheduleComplianceCheck();
                                 }));
  }

  void Send(const std::string& url, HttpMethod method, const std::string& body,
            std::string content_type, EMMClientDelegate::AnswerCallback answer) {
    delegate_->SendHttpRequest(url, method, body, std::move(content_type),
                               Guard(std::move(answer)));
  }

  void RunComplianceCheck(ComplianceCallback done) {
    OMBREL_LOG(INFO) << "Running scheduled EMM compliance check";
    if (!IsHttpsUrl(base_url_)) {
      OMBREL_LOG(ERROR) << "EMM service URL is not https, will not contact it: " << base_url_;
      done(ComplianceStatus::kError);
      return;
    }
    if (!device_resource_id_.empty()) {
      CheckDeviceComplianceInternal(std::move(done), CreateState::kNotCreated);
      return;
    }
    LookupDevice(std::move(done));
  }

  void LookupDevice(ComplianceCallback done) {
    std::string serial = helper_->GetSerialNumber();
    if (serial.empty()) {
      ReportEmptySerialNumber();
      done(ComplianceStatus::kError);
      return;
    }
    std::string filter = absl::StrCat("serial:\"", QuoteFilterValue(serial), "\" type:",
                                      DeviceTypeName(helper_->GetDeviceType()));
    UrlBuilder url(base_url_);
    url.AppendPath("devices").AddParam("request.filter", filter);
    OMBREL_LOG(FINE) << "Lookup Device Request: " << url.url();
    Send(url.url(), kGet, "", "",
         [this, done = std::move(done)](plenko::ds::Status status, std::string body) {
           ProcessLookupDeviceResponse(status, body, done);
         });
  }

  void ReportEmptySerialNumber() {
    metrics_->RecordEvent(EMM_EMPTY_SERIAL_NUMBER);
    if (!secondary_identifier_allowed_) {
      OMBREL_LOG(ERROR) << "Device serial number is empty, will not attempt to lookup the device.";
      return;
    }
    std::string secondary;
    if (helper_->GetSecondaryIdentifier(&secondary) != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Device serial number is empty and the platform doesn't support "
                           "secondary identifier, will not attempt to lookup the device.";
      return;
    }
    // The service's lookup filter knows serial numbers only.
    OMBREL_LOG(ERROR) << "Device serial number is empty and devices cannot be looked up by "
                         "secondary identifier, will not attempt to lookup the device.";
  }

  // Parses a successful answer into `wrapper`; false, after logging and counting, when the
  // request failed or the answer cannot be read.
  bool ReadAnswer(plenko::ds::Status status, const std::string& body, const AnswerTexts& texts,
                  google::protobuf::Message* wrapper) {
    if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << texts.request_failed << plenko::ds::StatusText(status)
                        << ", response: " << body;
      metrics_->LogEvent(texts.request_error, status);
      return false;
    }
    OMBREL_LOG(FINE) << texts.received << body;
    if (!json_format_.ParseFromString(body, wrapper)) {
      OMBREL_LOG(ERROR) << texts.parse_failed;
      metrics_->RecordEvent(texts.parse_error);
      return false;
    }
    return true;
  }

  void ProcessLookupDeviceResponse(plenko::ds::Status status, const std::string& body,
                                   const ComplianceCallback& done) {
    emm::ListDevicesResponseWrapper wrapper;
    if (!ReadAnswer(status, body, kLookupAnswer, &wrapper)) {
      done(ComplianceStatus::kError);
      return;
    }
    const emm::ListDevicesResponse& response = wrapper.response();
    if (response.device_size() == 0) {
      OMBREL_LOG(ERROR) << "Could not find a device in the ListDevices response: [" << body << "]";
      metrics_->RecordEvent(EMM_LOOKUP_DEVICE_NOT_FOUND);
      UpdateDevice(DeviceUpdateType::kCreate, done);
      return;
    }
    if (response.device_size() > 1) {
      OMBREL_LOG(ERROR) << "Received several devices when looking up a device by serial number "
                           "and device type. Will use the first device with resource id.";
      metrics_->LogEvent(EMM_LOOKUP_RESPONSE_CONTAINS_MULTIPLE_DEVICES, response.device_size());
    }
    const emm::MobileDeviceInfo* chosen = nullptr;
    for (const emm::UserDeviceDetails& device : response.device()) {
      if (!device.user_device_info().device_resource_id().empty()) {
        chosen = &device.user_device_info();
        break;
      }
    }
    if (chosen == nullptr) {
      OMBREL_LOG(ERROR) << "Could not find device resource id in the ListDevices response: ["
                        << body << "]";
      metrics_->RecordEvent(EMM_LOOKUP_DEVICE_RESOURCE_ID_MISSING);
      done(ComplianceStatus::kError);
      return;
    }
    std::string serial = helper_->GetSerialNumber();
    if (chosen->has_serial_number() && !serial.empty() && chosen->serial_number() != serial) {
      OMBREL_LOG(ERROR) << "Wrong serial number found in response: [" << body
                        << "], looking for serial: " << serial;
      metrics_->RecordEvent(EMM_LOOKUP_WRONG_SERIAL_NUMBER_FOUND);
      done(ComplianceStatus::kError);
      return;
    }
    device_resource_id_ = chosen->device_resource_id();
    helper_->SaveDeviceResourceId(device_resource_id_);
    metrics_->RecordEvent(EMM_LOOKUP_SUCCESS);
    CheckDeviceComplianceInternal(done, CreateState::kNotCreated);
  }

  void CheckDeviceComplianceInternal(ComplianceCallback done, CreateState created) {
    if (device_resource_id_.empty()) {
      OMBREL_LOG(ERROR) << "Can't check device compliance as device information is missing";
      done(ComplianceStatus::kError);
      return;
    }
    UrlBuilder url(base_url_);
    url.AppendPath("devices")
        .AppendPathSegment(device_resource_id_)
        .AppendPath("compliance")
        .AddParam("request.device_type", DeviceTypeName(helper_->GetDeviceType()));
    OMBREL_LOG(FINE) << "Device Compliance Request: " << url.url();
    Send(url.url(), kGet, "", "",
         [this, done = std::move(done), created](plenko::ds::Status status, std::string body) {
           ProcessCheckDeviceComplianceResponse(status, body, done, created);
         });
  }

  void ProcessCheckDeviceComplianceResponse(plenko::ds::Status status, const std::string& body,
                                            const ComplianceCallback& done,
                                            CreateState created) {
    emm::GetDeviceComplianceStateResponseWrapper wrapper;
    if (!ReadAnswer(status, body, kComplianceAnswer, &wrapper)) {
      done(ComplianceStatus::kError);
      return;
    }
    if (wrapper.response().is_device_adhering_to_policies()) {
      OMBREL_LOG(INFO) << "Device is in compliance with EMM";
      metrics_->RecordEvent(EMM_DEVICE_IS_COMPLIANT);
      done(ComplianceStatus::kCompliant);
      UpdateDevice(DeviceUpdateType::kUpdate, DoNothing);
      return;
    }
    ActOnVerdict(wrapper.response().dm_status_code(), done, created);
  }

  void ActOnVerdict(DmStatus code, const ComplianceCallback& done, CreateState created) {
    const std::string name = GetDeviceComplianceStateResponse::DmResponseStatusCode_Name(code);
    switch (code) {
      case GetDeviceComplianceStateResponse::UNKNOWN:
      case GetDeviceComplianceStateResponse::DEVICE_MANAGEMENT_INTERNAL_ERROR:
        OMBREL_LOG(ERROR) << "Unknown or internal issue encountered when checking device "
                             "compliance with EMM service, will retry later.";
        metrics_->RecordEvent(EMM_COMPLIANCE_INTERNAL_SERVER_ERROR);
        done(ComplianceStatus::kError);
        return;
      case GetDeviceComplianceStateResponse::SUCCESS:
        done(ComplianceStatus::kError);
        return;
      case GetDeviceComplianceStateResponse::DEVICE_MANAGEMENT_BLOCKED:
      case GetDeviceComplianceStateResponse::DEVICE_MANAGEMENT_DEACTIVATED:
      case GetDeviceComplianceStateResponse::DEVICE_MANAGEMENT_DEVICE_UNSUPPORTED:
      case GetDeviceComplianceStateResponse::DEVICE_MANAGEMENT_NOT_COMPANY_OWNED:
        OMBREL_LOG(ERROR) << "Device is not in compliance with EMM! " << name
                          << ". Wiping the device...";
        UpdateDevice(DeviceUpdateType::kUpdateBeforeWipe,
                     [this, code, done](ComplianceStatus) { Wipe(code, done); });
        return;
      case GetDeviceComplianceStateResponse::DEVICE_MANAGEMENT_PENDING_APPROVAL:
        OMBREL_LOG(ERROR) << "Device is not in compliance with EMM! " << name
                          << ". Quitting the application...";
        UpdateDevice(DeviceUpdateType::kUpdate, [this, done](ComplianceStatus) { Quit(done); });
        return;
      case GetDeviceComplianceStateResponse::DEVICE_MANAGEMENT_REQUIRED:
        RecreateDevice(done, created);
        return;
      default:
        OMBREL_LOG(ERROR) << "Unknown dm_status_code received from EMM service: " << name;
        metrics_->LogEvent(EMM_COMPLIANCE_UNKNOWN_RESPONSE, code);
        done(ComplianceStatus::kError);
    }
  }

  void RecreateDevice(const ComplianceCallback& done, CreateState created) {
    if (created == CreateState::kCreated) {
      OMBREL_LOG(ERROR) << "Received DEVICE_MANAGEMENT_REQUIRED for a device created in this "
                           "check, will not create another one before the next check";
      done(ComplianceStatus::kError);
      return;
    }
    OMBREL_LOG(ERROR) << "Received DEVICE_MANAGEMENT_REQUIRED status code when checking for "
                         "compliance with EMM, will try to create a new device";
    device_resource_id_.clear();
    metrics_->RecordEvent(EMM_COMPLIANCE_DEVICE_MANAGEMENT_REQUIRED);
    UpdateDevice(DeviceUpdateType::kCreate, done);
  }

  // Flushes the recorded events so they are sent before the account goes away, then reports
  // `event` and the verdict `status`.
  void FlushMetricsThen(EMMEventType event, ComplianceStatus status,
                        const ComplianceCallback& done) {
    metrics_->TriggerEventProcessing(MakeReplyCallback(
        OMBREL_FROM_HERE, executor_,
        Guard([this, event, status, done](plenko::ds::Status flushed) {
          OMBREL_LOG(INFO) << "Metrics processed prior to wipe with status: "
                           << plenko::ds::StatusText(flushed);
          delegate_->HandleEMMEvent(event);
          done(status);
        })));
  }

  void Wipe(DmStatus code, const ComplianceCallback& done) {
    metrics_->LogEvent(EMM_COMPLIANCE_INITIATED_WIPE, code);
    EMMEventType event = EMMEventType::kWipeAccount;
    if (code == GetDeviceComplianceStateResponse::DEVICE_MANAGEMENT_BLOCKED) {
      event = EMMEventType::kBlockDevice;
    } else if (code == GetDeviceComplianceStateResponse::DEVICE_MANAGEMENT_NOT_COMPANY_OWNED) {
      event = EMMEventType::kDeviceNotCompanyOwned;
    }
    FlushMetricsThen(event, ComplianceStatus::kWipe, done);
  }

  void Quit(const ComplianceCallback& done) {
    metrics_->LogEvent(EMM_COMPLIANCE_INITIATED_QUIT,
                       GetDeviceComplianceStateResponse::DEVICE_MANAGEMENT_PENDING_APPROVAL);
    FlushMetricsThen(EMMEventType::kDevicePendingApproval, ComplianceStatus::kQuit, done);
  }

  absl::Time Now() const { return absl::FromUnixMillis(clock_->NowUnixMillis()); }

  // Whether an update now would follow the last one too closely (never for the infinite past or
  // a last update in the future).
  bool UpdatedRecently() {
    absl::Duration elapsed = Now() - helper_->GetLastTimeDeviceUpdateCalled();
    return elapsed >= absl::ZeroDuration() && elapsed < check_interval_ / 2;
  }

  void UpdateDevice(DeviceUpdateType type, ComplianceCallback done) {
    if (type == DeviceUpdateType::kUpdate && !force_update_ && UpdatedRecently()) {
      OMBREL_LOG(INFO) << "Not updating device information because last update occurred within "
                       << absl::ToInt64Milliseconds(check_interval_ / 2) << " milliseconds";
      done(ComplianceStatus::kSuccess);
      return;
    }
    if (force_update_) {
      OMBREL_LOG(INFO) << "Force updating device information with EMM";
      force_update_ = false;
    }
    UrlBuilder url(base_url_);
    url.AppendPath("devices");
    if (type != DeviceUpdateType::kCreate) url.AppendPathSegment(device_resource_id_);
    std::string body;
    if (!json_format_.PrintToString(MakeUpdateDeviceRequest(type), &body)) {
      OMBREL_LOG(ERROR) << "Failed print CreateOrUpdateDeviceRequest to JSON";
      done(ComplianceStatus::kError);
      return;
    }
    OMBREL_LOG(FINE) << "Update Device Request url: " << url.url()
                     << ", body: " << RedactedForLog(body);
    HttpMethod method = type == DeviceUpdateType::kCreate ? kPost : kPatch;
    Send(url.url(), method, body, kJsonContentType,
         [this, type, done = std::move(done)](plenko::ds::Status status, std::string answer) {
           ProcessUpdateDeviceResponse(status, answer, type, done);
         });
  }

  // The request body without the push registration token, which is a credential of its own.
  std::string RedactedForLog(const std::string& body) const {
    std::string token = delegate_->GetPushRegistrationToken();
    if (token.empty()) return body;
    return absl::StrReplaceAll(body, {{token, "<redacted>"}});
  }

  emm::CreateOrUpdateDeviceRequestWrapper MakeUpdateDeviceRequest(DeviceUpdateType type) {
    emm::CreateOrUpdateDeviceRequestWrapper wrapper;
    emm::CreateOrUpdateDeviceRequest& request = *wrapper.mutable_request();
    request.set_device_type(helper_->GetDeviceType());
    FillDeviceInfo(request.mutable_device_details()->mutable_user_device_info());
    FillDeskInfo(type, request.mutable_device_details()->mutable_plenko_desk_specific_info());
    return wrapper;
  }

  void FillDeviceInfo(emm::MobileDeviceInfo* info) {
    info->set_service_id(ServiceIdFor(helper_->GetDeviceType()));
    info->set_device_id("");
    info->set_created_date(0);
    std::string serial = helper_->GetSerialNumber();
    if (!serial.empty()) info->set_serial_number(serial);
    std::string secondary;
    if (helper_->GetSecondaryIdentifier(&secondary) == plenko::ds::SUCCESS) {
      info->set_windows_machine_guid(secondary);
    }
    std::string host = helper_->GetHostName(fully_qualified_host_name_);
    if (!host.empty()) info->mutable_device_hardware_info()->set_host_name(host);
  }

  void FillDeskInfo(DeviceUpdateType type, emm::PlenkoDeskSpecificInfo* desk) {
    desk->set_plenkofs_version(kPlenkoFSVersion);
    absl::Time last_sync = delegate_->GetLastSyncTime();
    if (last_sync != absl::InfinitePast()) desk->set_last_sync_time(absl::ToUnixMillis(last_sync));
    std::string model = platform::GetDeviceModel();
    if (!model.empty()) desk->set_model(model);
    absl::StatusOr<std::string> os_version = platform::GetOsVersionString();
    if (os_version.ok()) desk->set_device_os_version(*os_version);
    int64_t cache_bytes = 0;
    if (type == DeviceUpdateType::kUpdateBeforeWipe) {
      desk->set_cache_size_in_kbytes(0);
    } else if (delegate_->GetContentCacheSize(&cache_bytes) == plenko::ds::SUCCESS) {
      desk->set_cache_size_in_kbytes(cache_bytes / 1024);
    }
    std::string token = delegate_->GetPushRegistrationToken();
    if (!token.empty()) desk->set_ebm_registration_token(token);
    desk->set_auto_update_enabled(false);
  }

  void ProcessUpdateDeviceResponse(plenko::ds::Status status, const std::string& body,
                                   DeviceUpdateType type, const ComplianceCallback& done) {
    bool create = type == DeviceUpdateType::kCreate;
    if (type == DeviceUpdateType::kUpdate) helper_->SaveLastTimeDeviceUpdateCalled(Now());
    emm::CreateOrUpdateDeviceResponseWrapper wrapper;
    if (!ReadAnswer(status, body, create ? kCreateAnswer : kUpdateAnswer, &wrapper)) {
      done(ComplianceStatus::kError);
      return;
    }
    if (!create) {
      OMBREL_LOG(INFO) << "EMM device details updated with device_resource_id: "
                       << device_resource_id_;
      metrics_->RecordEvent(EMM_DEVICE_DETAILS_UPDATED);
      done(ComplianceStatus::kSuccess);
      return;
    }
    device_resource_id_ = wrapper.response().device_resource_id();
    helper_->SaveDeviceResourceId(device_resource_id_);
    OMBREL_LOG(INFO) << "EMM device successfully created with device_resource_id: "
                     << device_resource_id_;
    metrics_->RecordEvent(helper_->GetSerialNumber().empty() ? EMM_DEVICE_CREATED_VIA_SECONDARY_ID
                                                             : EMM_DEVICE_CREATED);
    CheckDeviceComplianceInternal(done, CreateState::kCreated);
  }

  TaskExecutor* const executor_;
  EMMClientDelegate* const delegate_;
  MetricsRecorder* const metrics_;
  const Clock* const clock_;
  std::string base_url_;
  absl::Duration check_interval_;
  absl::Duration start_up_delay_;
  DefaultClientHelper own_helper_;
  EMMClientHelper* const helper_;
  std::string device_resource_id_;
  JsonFormat json_format_;
  bool initialized_ = false;
  bool force_update_ = false;
  bool secondary_identifier_allowed_ = false;
  bool fully_qualified_host_name_ = false;
  // Set when the client is destroyed: posted tasks and answers still on their way then do nothing.
  std::shared_ptr<bool> expired_ = std::make_shared<bool>(false);
};

}  // namespace

std::unique_ptr<EMMClient> CreateEMMClient(TaskExecutor* executor, EMMClientDelegate* delegate,
                                           const Options& options, MetricsRecorder* metrics,
                                           const std::string& account_dir,
                                           EMMClientHelper* helper, const Clock* clock) {
  return std::make_unique<EMMClientImpl>(executor, delegate, options, metrics, account_dir, helper,
                                         clock);
}

}  // namespace ombrel::fs
