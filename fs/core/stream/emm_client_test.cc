// The device-compliance client against a real HTTPS server on loopback playing the
// device-management service. The test delegate sends each request with libcurl and holds the
// answer until the test delivers it on the client's (manual) executor, so verdicts can be made to
// arrive before or after the start-up delay.

#include "fs/core/stream/emm_client.h"

#include <curl/curl.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "fs/common/metrics_recorder.h"
#include "fs/core/stream/emm_client_helper.h"
#include "gtest/gtest.h"
#include "testing/https_server/loopback_https_server.h"

namespace ombrel::fs {
namespace {

using ::ombrel::testing::LoopbackHttpsServer;
using ::ombrel::testing::RecordedRequest;
using ::ombrel::testing::Respond;
using Dm = emm::GetDeviceComplianceStateResponse;

constexpr absl::Duration kCheckInterval = absl::Hours(3);

class FakeMetricsRecorder : public MetricsRecorder {
 public:
  void RecordEvent(UsageEventCode code) override { events.emplace_back(code, -1); }
  void LogEvent(UsageEventCode code, int value) override { events.emplace_back(code, value); }
  int64_t NextTimedEventKey() override { return next_key--; }
  void StartTimedEvent(UsageEventCode, int64_t key) override { running.push_back(key); }
  void FinishTimedEvent(int64_t key) override { finished.push_back(key); }
  void TriggerEventProcessing(std::function<void(plenko::ds::Status)> done) override {
    ++flushes;
    done(plenko::ds::SUCCESS);
  }

  int Count(UsageEventCode code) const {
    int count = 0;
    for (const auto& [event, value] : events) count += event == code;
    return count;
  }
  std::optional<int> ValueOf(UsageEventCode code) const {
    for (const auto& [event, value] : events) {
      if (event == code) return value;
    }
    return std::nullopt;
  }

  std::vector<std::pair<UsageEventCode, int>> events;
  std::vector<int64_t> running;
  std::vector<int64_t> finished;
  int64_t next_key = 1000;
  int flushes = 0;
};

// Keeps the helper's state in memory and reports fixed machine facts.
class FakeEMMClientHelper : public EMMClientHelper {
 public:
  emm::DeviceType GetDeviceType() override { return emm::LINUX; }
  std::string GetSerialNumber() override { return serial; }
  std::string GetHostName(bool) override { return host; }
  plenko::ds::Status GetSecondaryIdentifier(std::string*) override {
    return plenko::ds::UNSUPPORTED;
  }
  absl::Time GetLastTimeDeviceUpdateCalled() override { return last_update; }
  void SaveLastTimeDeviceUpdateCalled(absl::Time time) override { last_update = time; }
  std::string GetDeviceResourceId() override { return resource_id; }
  void SaveDeviceResourceId(const std::string& id) override {
    resource_id = id;
    ++saved_ids;
  }

  std::string serial = "SN-1";
  std::string host = "desk.example";
  absl::Time last_update = absl::InfinitePast();
  std::string resource_id;
  int saved_ids = 0;
};

size_t AppendBody(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Sends over HTTPS at once and keeps the answers until Deliver posts them to the executor.
class HttpsDelegate : public EMMClientDelegate {
 public:
  HttpsDelegate(const std::string& certificate, TaskExecutor* executor)
      : certificate_(certificate), executor_(executor) {}

  void SendHttpRequest(const std::string& url, HttpMethod method, const std::string& body,
                       std::string content_type, AnswerCallback answer) override {
    std::string received;
    long code = 0;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    if (!content_type.empty()) {
      headers = curl_slist_append(headers, ("Content-Type: " + content_type).c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, certificate_.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    if (method != kGet) {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method == kPost ? "POST" : "PATCH");
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    }
    CURLcode result = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    plenko::ds::Status status = result == CURLE_OK && code == 200 ? plenko::ds::SUCCESS
                                                                  : plenko::ds::GENERIC_ERROR;
    pending_.emplace_back([answer = std::move(answer), status, received] {
      answer(status, received);
    });
  }
  absl::Time GetLastSyncTime() override { return last_sync; }
  plenko::ds::Status GetContentCacheSize(int64_t* bytes) override {
    *bytes = cache_bytes;
    return cache_status;
  }
  std::string GetPushRegistrationToken() override { return push_token; }
  void HandleEMMEvent(EMMEventType event) override { events.push_back(event); }

  // Posts the held answers to the client's executor; false when none was held.
  bool Deliver() {
    if (pending_.empty()) return false;
    for (auto& answer : pending_) executor_->PostTask(OMBREL_FROM_HERE, std::move(answer));
    pending_.clear();
    return true;
  }

  absl::Time last_sync = absl::InfinitePast();
  int64_t cache_bytes = 10 * 1024 + 1023;
  plenko::ds::Status cache_status = plenko::ds::SUCCESS;
  std::string push_token;
  std::vector<EMMEventType> events;

 private:
  std::string certificate_;
  TaskExecutor* executor_;
  std::deque<std::function<void()>> pending_;
};

std::string ComplianceAnswer(Dm::DmResponseStatusCode code) {
  return std::string(R"({"response":{"isDeviceAdheringToPolicies":false,"dmStatusCode":")") +
         Dm::DmResponseStatusCode_Name(code) + "\"}}";
}

constexpr char kCompliant[] = R"({"response":{"isDeviceAdheringToPolicies":true}})";

class EMMClientTest : public ::testing::Test {
 protected:
  EMMClientTest() {
    AccountFeatureConfig& config = *options_.mutable_feature_config()->mutable_account();
    config.set_emm_uri(server_.Url("/v1/"));
    config.set_emm_check_interval_ms(absl::ToInt64Milliseconds(kCheckInterval));
  }

  void Start() {
    init_status_.reset();
    client_ = CreateEMMClient(&executor_, &delegate_, options_, &metrics_, "", &helper_,
                              executor_.clock());
    client_->Init([this](plenko::ds::Status status) {
      ASSERT_FALSE(init_status_.has_value()) << "Init answered twice";
      init_status_ = status;
    });
  }

  // Delivers answers and runs what they cause until the client waits for nothing.
  void Settle() {
    do {
      executor_.RunUntilIdle();
    } while (delegate_.Deliver());
  }

  std::vector<RecordedRequest> RequestsWith(const std::string& method) const {
    std::vector<RecordedRequest> matching;
    for (const RecordedRequest& request : server_.Requests()) {
      if (request.method == method) matching.push_back(request);
    }
    return matching;
  }

  TempDirForTest dir_;
  LoopbackHttpsServer server_{dir_.path()};
  ManualTaskExecutor executor_;
  FakeMetricsRecorder metrics_;
  FakeEMMClientHelper helper_;
  HttpsDelegate delegate_{server_.certificate_path(), &executor_};
  Options options_;
  std::unique_ptr<EMMClient> client_;
  std::optional<plenko::ds::Status> init_status_;
};

TEST_F(EMMClientTest, FirstStartCreatesTheRecordAndQueriesItsComplianceThenUpdatesIt) {
  helper_.serial = "SN \"1\"";
  delegate_.push_token = "push-secret";
  delegate_.last_sync = absl::FromUnixMillis(1700000000000);
  // The lookup (GET) finds no device; the create (POST) answers the new id.
  server_.Script("/v1/devices", Respond(200, R"({"response":{"deviceResourceId":"dev/1"}})"));
  server_.Script("/v1/devices/dev/1/compliance", Respond(200, kCompliant));
  server_.Script("/v1/devices/dev/1", Respond(200, R"({"response":{"unknown":1}})"));
  auto capture = LogCapture::Install();
  Start();
  Settle();

  std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 4u) << "lookup, create, compliance, update";
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target,
            "/v1/devices?request.filter=serial%3a%22SN%20%5c%221%5c%22%22%20type%3aLINUX");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/v1/devices");
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/json");
  EXPECT_TRUE(absl::StartsWith(
      requests[1].body,
      R"({"request":{"deviceType":5,"deviceDetails":{"userDeviceInfo":{"serviceId":7,)"
      R"("deviceId":"","createdDate":0,"serialNumber":"SN \"1\"",)"
      R"("deviceHardwareInfo":{"hostName":"desk.example"}},"plenkoDeskSpecificInfo":{)"
      R"("plenkofsVersion":"43.0.8.0","lastSyncTime":1700000000000,"model":)"))
      << requests[1].body;
  EXPECT_TRUE(absl::StrContains(
      requests[1].body,
      R"("autoUpdateEnabled":false,"cacheSizeInKbytes":10,"deviceOsVersion":"Linux/)"));
  EXPECT_TRUE(absl::EndsWith(requests[1].body, R"("ebmRegistrationToken":"push-secret"}}}})"));
  EXPECT_EQ(capture->Count("push-secret"), 0) << "the push token never reaches the log";
  EXPECT_EQ(requests[2].target, "/v1/devices/dev%2f1/compliance?request.device_type=LINUX");
  EXPECT_EQ(requests[3].method, "PATCH");
  EXPECT_EQ(requests[3].target, "/v1/devices/dev%2f1");
  EXPECT_EQ(capture->Count("EMM device successfully created with device_resource_id: dev/1"), 1);

  EXPECT_EQ(helper_.resource_id, "dev/1");
  EXPECT_EQ(helper_.last_update, absl::FromUnixMillis(executor_.clock()->NowUnixMillis()));
  for (UsageEventCode event : {EMM_LOOKUP_DEVICE_NOT_FOUND, EMM_DEVICE_CREATED,
                               EMM_DEVICE_IS_COMPLIANT, EMM_DEVICE_DETAILS_UPDATED}) {
    EXPECT_EQ(metrics_.Count(event), 1) << event;
  }
  EXPECT_EQ(init_status_, plenko::ds::SUCCESS);
  EXPECT_EQ(metrics_.finished, metrics_.running) << "the start-up timing ends";
}

TEST_F(EMMClientTest, CreateAnswerWithoutAnIdStoresItEmptyAndCannotQuery) {
  server_.Script("/v1/devices", Respond(200, R"({"response":{}})"));
  auto capture = LogCapture::Install();
  Start();
  Settle();
  ASSERT_EQ(server_.Requests().size(), 2u) << "lookup and create only";
  EXPECT_EQ(helper_.saved_ids, 1);
  EXPECT_EQ(helper_.resource_id, "");
  EXPECT_EQ(capture->Count("Can't check device compliance as device information is missing"), 1);
  EXPECT_EQ(init_status_, plenko::ds::SUCCESS);
}

TEST_F(EMMClientTest, RepeatedDeviceManagementRequiredCreatesOnlyOncePerCheck) {
  helper_.resource_id = "old";
  server_.Script("/v1/devices/old/compliance",
                 Respond(200, ComplianceAnswer(Dm::DEVICE_MANAGEMENT_REQUIRED)));
  server_.Script("/v1/devices", Respond(200, R"({"response":{"deviceResourceId":"new"}})"));
  server_.Script("/v1/devices/new/compliance",
                 Respond(200, ComplianceAnswer(Dm::DEVICE_MANAGEMENT_REQUIRED)));
  auto capture = LogCapture::Install();
  Start();
  Settle();
  EXPECT_EQ(RequestsWith("POST").size(), 1u);
  EXPECT_EQ(capture->Count("will not create another one before the next check"), 1);
  EXPECT_EQ(init_status_, plenko::ds::SUCCESS);

  executor_.AdvanceTime(kCheckInterval);
  Settle();
  EXPECT_EQ(RequestsWith("POST").size(), 2u) << "the next check may create again, once";
  EXPECT_EQ(metrics_.Count(EMM_COMPLIANCE_DEVICE_MANAGEMENT_REQUIRED), 2);
}

TEST_F(EMMClientTest, WipeAndQuitVerdictsReportTheirEventAndCancelTheMount) {
  struct Case {
    Dm::DmResponseStatusCode code;
    EMMEventType event;
    const char* update_method;
  };
  const Case cases[] = {
      {Dm::DEVICE_MANAGEMENT_BLOCKED, EMMEventType::kBlockDevice, "PATCH"},
      {Dm::DEVICE_MANAGEMENT_DEACTIVATED, EMMEventType::kWipeAccount, "PATCH"},
      {Dm::DEVICE_MANAGEMENT_DEVICE_UNSUPPORTED, EMMEventType::kWipeAccount, "PATCH"},
      {Dm::DEVICE_MANAGEMENT_NOT_COMPANY_OWNED, EMMEventType::kDeviceNotCompanyOwned, "PATCH"},
      {Dm::DEVICE_MANAGEMENT_PENDING_APPROVAL, EMMEventType::kDevicePendingApproval, "PATCH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Dm::DmResponseStatusCode_Name(c.code));
    TempDirForTest dir;
    LoopbackHttpsServer server(dir.path());
    server.Script("/v1/devices/id/compliance", Respond(200, ComplianceAnswer(c.code)));
    server.Script("/v1/devices/id", Respond(500));  // The verdict stands whatever the update does.
    options_.mutable_feature_config()->mutable_account()->set_emm_uri(server.Url("/v1/"));
    HttpsDelegate delegate(server.certificate_path(), &executor_);
    FakeMetricsRecorder metrics;
    helper_.resource_id = "id";
    std::optional<plenko::ds::Status> init;
    auto client = CreateEMMClient(&executor_, &delegate, options_, &metrics, "", &helper_,
                                  executor_.clock());
    client->Init([&init](plenko::ds::Status status) { init = status; });
    do {
      executor_.RunUntilIdle();
    } while (delegate.Deliver());
    EXPECT_EQ(init, plenko::ds::CANCELLED);
    EXPECT_EQ(delegate.events, std::vector<EMMEventType>{c.event});
    EXPECT_EQ(metrics.flushes, 1);
    std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, c.update_method);
    bool wipe = c.event != EMMEventType::kDevicePendingApproval;
    EXPECT_EQ(absl::StrContains(requests[1].body, R"("cacheSizeInKbytes":0,)"), wipe);
    EXPECT_EQ(metrics.ValueOf(wipe ? EMM_COMPLIANCE_INITIATED_WIPE : EMM_COMPLIANCE_INITIATED_QUIT),
              c.code);
    // Only a regular update is spaced, and a failed one still counts as the last update.
    EXPECT_EQ(helper_.last_update != absl::InfinitePast(), !wipe);
    EXPECT_EQ(metrics.ValueOf(EMM_UPDATE_REQUEST_ERROR), plenko::ds::GENERIC_ERROR);
  }
}

TEST_F(EMMClientTest, VerdictAfterTheStartUpDelayLetsTheMountProceedButStillActs) {
  helper_.resource_id = "id";
  server_.Script("/v1/devices/id/compliance",
                 Respond(200, ComplianceAnswer(Dm::DEVICE_MANAGEMENT_BLOCKED)));
  server_.Script("/v1/devices/id", Respond(200, "{}"));
  Start();
  executor_.RunUntilIdle();
  EXPECT_FALSE(init_status_.has_value());
  executor_.AdvanceTime(absl::Milliseconds(3000));
  EXPECT_EQ(init_status_, plenko::ds::SUCCESS);
  Settle();
  EXPECT_EQ(init_status_, plenko::ds::SUCCESS);
  EXPECT_EQ(delegate_.events, std::vector<EMMEventType>{EMMEventType::kBlockDevice});
}

TEST_F(EMMClientTest, UpdatesAreSpacedByHalfTheIntervalUnlessForced) {
  helper_.resource_id = "id";
  server_.Script("/v1/devices/id/compliance", Respond(200, kCompliant));
  server_.Script("/v1/devices/id", Respond(200, "{}"));
  const absl::Time now = absl::FromUnixMillis(executor_.clock()->NowUnixMillis());
  struct Case {
    absl::Time last_update;
    bool sent;
  };
  const Case cases[] = {
      {now - absl::Hours(1), false},
      {now - absl::Hours(2), true},
      {now + absl::Hours(5), true},
      {absl::InfinitePast(), true},
  };
  for (const Case& c : cases) {
    helper_.last_update = c.last_update;
    size_t before = RequestsWith("PATCH").size();
    auto capture = LogCapture::Install();
    client_ = CreateEMMClient(&executor_, &delegate_, options_, &metrics_, "", &helper_,
                              executor_.clock());
    client_->Init([](plenko::ds::Status) {});
    Settle();
    EXPECT_EQ(RequestsWith("PATCH").size() - before, c.sent ? 1u : 0u);
    EXPECT_EQ(capture->Count("last update occurred within 5400000 milliseconds"), c.sent ? 0 : 1);
  }

  helper_.last_update = absl::FromUnixMillis(executor_.clock()->NowUnixMillis());
  auto capture = LogCapture::Install();
  size_t before = RequestsWith("PATCH").size();
  client_->CheckDeviceCompliance();
  Settle();
  EXPECT_EQ(RequestsWith("PATCH").size() - before, 1u);
  EXPECT_EQ(capture->Count("Force updating device information with EMM"), 1);
}

TEST_F(EMMClientTest, LookupTakesTheFirstDeviceWithAnIdAndRejectsAnotherMachinesSerial) {
  server_.Script("/v1/devices",
                 Respond(200, R"({"response":{"device":[{"userDeviceInfo":{}},)"
                              R"({"userDeviceInfo":{"deviceResourceId":"second"}},)"
                              R"({"userDeviceInfo":{"deviceResourceId":"third"}}]}})"));
  server_.Script("/v1/devices/second/compliance", Respond(200, ComplianceAnswer(Dm::SUCCESS)));
  Start();
  Settle();
  EXPECT_EQ(helper_.resource_id, "second");
  EXPECT_EQ(metrics_.ValueOf(EMM_LOOKUP_RESPONSE_CONTAINS_MULTIPLE_DEVICES), 3);
  EXPECT_EQ(metrics_.Count(EMM_LOOKUP_SUCCESS), 1);

  server_.Script("/v1/devices",
                 Respond(200, R"({"response":{"device":[{"userDeviceInfo":)"
                              R"({"deviceResourceId":"other","serialNumber":"SN-2"}}]}})"));
  helper_.resource_id.clear();
  helper_.saved_ids = 0;
  client_.reset();
  Start();
  Settle();
  EXPECT_EQ(helper_.saved_ids, 0);
  EXPECT_EQ(metrics_.Count(EMM_LOOKUP_WRONG_SERIAL_NUMBER_FOUND), 1);
}

TEST_F(EMMClientTest, FailedOrUnreadableAnswersEndTheCheckWithoutBlockingTheMount) {
  struct Case {
    int http_status;
    const char* body;
    UsageEventCode event;
  };
  const Case cases[] = {
      {503, "busy", EMM_COMPLIANCE_REQUEST_ERROR},
      {200, "not json", EMM_COMPLIANCE_RESPONSE_PARSING_ERROR},
      {200, R"({"response":{"dmStatusCode":17}})", EMM_COMPLIANCE_RESPONSE_PARSING_ERROR},
      {200, R"({"response":{"dmStatusCode":"DEVICE_MANAGEMENT_SCREENLOCK_REQUIRED"}})",
       EMM_COMPLIANCE_UNKNOWN_RESPONSE},
      {200, R"({"response":{"dmStatusCode":2}})", EMM_COMPLIANCE_INTERNAL_SERVER_ERROR},
  };
  helper_.resource_id = "id";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server_.Script("/v1/devices/id/compliance", Respond(c.http_status, c.body));
    metrics_.events.clear();
    init_status_.reset();
    client_.reset();
    Start();
    Settle();
    EXPECT_EQ(init_status_, plenko::ds::SUCCESS);
    EXPECT_EQ(metrics_.Count(c.event), 1);
    EXPECT_TRUE(RequestsWith("PATCH").empty());
    EXPECT_TRUE(delegate_.events.empty());
  }
}

TEST_F(EMMClientTest, EmptySerialNumberOrPlainHttpServiceSendsNothing) {
  helper_.serial = "";
  Start();
  Settle();
  EXPECT_EQ(init_status_, plenko::ds::SUCCESS);
  EXPECT_EQ(metrics_.Count(EMM_EMPTY_SERIAL_NUMBER), 1);

  helper_.serial = "SN-1";
  options_.mutable_feature_config()->mutable_account()->set_emm_uri(
      "http://127.0.0.1:" + std::to_string(server_.port()) + "/v1/");
  client_.reset();
  init_status_.reset();
  Start();
  Settle();
  EXPECT_EQ(init_status_, plenko::ds::SUCCESS);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(EMMClientTest, AnUnprintableValueFailsTheUpdate) {
  helper_.resource_id = "id";
  delegate_.last_sync = absl::FromUnixMillis((int64_t{1} << 53) + 1);
  server_.Script("/v1/devices/id/compliance", Respond(200, kCompliant));
  auto capture = LogCapture::Install();
  Start();
  Settle();
  EXPECT_EQ(capture->Count("Failed print CreateOrUpdateDeviceRequest to JSON"), 1);
  EXPECT_TRUE(RequestsWith("PATCH").empty());
}

TEST_F(EMMClientTest, NothingReachesADestroyedClient) {
  helper_.resource_id = "id";
  server_.Script("/v1/devices/id/compliance", Respond(200, kCompliant));
  Start();
  executor_.RunUntilIdle();
  client_.reset();
  Settle();
  executor_.AdvanceTime(kCheckInterval * 2);
  EXPECT_FALSE(init_status_.has_value()) << "neither the answer nor the timeout ran";
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(metrics_.Count(EMM_DEVICE_IS_COMPLIANT), 0);
}

TEST_F(EMMClientTest, CheckBeforeInitOnlyLogs) {
  client_ = CreateEMMClient(&executor_, &delegate_, options_, &metrics_, "", &helper_,
                            executor_.clock());
  auto capture = LogCapture::Install();
  client_->CheckDeviceCompliance();
  Settle();
  EXPECT_EQ(capture->Count("Can't check compliance, EMMClient is not initialized."), 1);
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace ombrel::fs
