// Tests of the authorization-code generator over a recording provider factory (dialog or browser,
// replaced requests, failures and retries) and over the real provider with a fake browser, and of
// the browser result page built from the resource files.
#include "fs/ui/auth_code_generator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/plenko_api/fake_browser_for_test.h"
#include "fs/i18n/i18n.h"
#include "fs/ui/resource_files.h"
#include "testing/condition_wait_for_test.h"

namespace ombrel::fs {
namespace {

struct Outcome {
  plenko::ds::Status status;
  std::string code, redirect_uri, verifier;
};

// What the fake providers were asked, in order, across all of them.
struct ProviderLog {
  std::vector<std::string> calls;
  int live = 0;
  AuthCodeCallback last_on_result;
  std::string last_language;
};

class RecordingProvider : public AuthCodeProvider {
 public:
  explicit RecordingProvider(ProviderLog* log) : log_(log) { ++log_->live; }
  ~RecordingProvider() override { --log_->live; }
  std::string GetAuthUrl() override { return "https://auth.example/o?x"; }
  void NotifyAuthCode(const std::string& code) override { log_->calls.push_back("code:" + code); }
  void NotifyError(plenko::ds::Status status) override {
    log_->calls.push_back("error:" + plenko::ds::Status_Name(status));
  }
  void StartBrowserAuthFlow(const std::string& hint, absl::Duration timeout, const ResponseBuilder&) override {
    log_->calls.push_back("browser:" + hint + ":" + std::to_string(absl::ToInt64Milliseconds(timeout)));
  }
  void StartConsoleAuthFlow() override { log_->calls.push_back("console"); }

 private:
  ProviderLog* const log_;
};

class RecordingProviderFactory : public AuthCodeProviderFactory {
 public:
  explicit RecordingProviderFactory(ProviderLog* log) : log_(log) {}
  std::unique_ptr<AuthCodeProvider> Create(const PlenkoApiOptions&, const std::string& language,
                                           AuthCodeCallback on_result, TaskExecutor*, Tracer*) override {
    log_->last_on_result = std::move(on_result);
    log_->last_language = language;
    return std::make_unique<RecordingProvider>(log_);
  }

 private:
  ProviderLog* const log_;
};

class RecordingDelegate : public AuthCodeGeneratorDelegate {
 public:
  const CoreFeatureConfig& GetFeatures() override { return features_; }
  const GlobalFeatureConfig& GetGlobalFeatures() override { return global_; }
  bool UseConfigDirResources() override { return false; }
  void DisplayOAuthDialog(std::string hint, std::weak_ptr<AuthCodeProvider> provider, absl::Duration timeout,
                          ResponseBuilder builder) override {
    events.push_back("dialog:" + hint + ":" + std::to_string(absl::ToInt64Milliseconds(timeout)));
    dialog_provider = provider;
    dialog_builder = std::move(builder);
  }
  bool HandleAuthCodeRequestFailure(plenko::ds::Status status, std::function<void()> retry,
                                    std::function<void()> cancel) override {
    events.push_back("failure:" + plenko::ds::Status_Name(status));
    this->retry = std::move(retry);
    this->cancel = std::move(cancel);
    return take_charge;
  }
  void DismissAuthCodeRequestFailure() override { events.push_back("dismiss"); }

  GlobalFeatureConfig global_;
  CoreFeatureConfig features_;
  bool take_charge = true;
  std::vector<std::string> events;
  std::weak_ptr<AuthCodeProvider> dialog_provider;
  ResponseBuilder dialog_builder;
  std::function<void()> retry, cancel;
};

class AuthCodeGeneratorTest : public ::testing::Test {
 protected:
  void Request(bool force_browser, const std::string& hint = "user@example.com") {
    generator_.RequestAuthCode(force_browser, PlenkoApiOptions(), hint,
                               [this](plenko::ds::Status s, const std::string& code, const std::string& redirect,
                                      const std::string& verifier) {
                                 outcomes_.push_back({s, code, redirect, verifier});
                               });
    executor_.RunUntilIdle();
  }
  void ProviderReports(plenko::ds::Status status, const std::string& code = "") {
    log_.last_on_result(status, code, code.empty() ? "" : "http://localhost:1", code.empty() ? "" : "v");
    executor_.RunUntilIdle();
  }

  ManualTaskExecutor executor_;
  ProviderLog log_;
  RecordingProviderFactory factory_{&log_};
  RecordingDelegate delegate_;
  AuthCodeGenerator generator_{&executor_, nullptr, &factory_, &delegate_};
  std::vector<Outcome> outcomes_;
};

TEST_F(AuthCodeGeneratorTest, ForcedBrowserStartsTheFlowAndOtherwiseTheDialogGetsTheProvider) {
  Request(/*force_browser=*/true);
  EXPECT_EQ(log_.calls, std::vector<std::string>{"browser:user@example.com:300000"});
  EXPECT_TRUE(delegate_.events.empty());
  EXPECT_EQ(log_.last_language, i18n::GetLanguage());
  ProviderReports(plenko::ds::SUCCESS, "c");

  log_.calls.clear();
  delegate_.events.clear();
  delegate_.global_.set_browser_auth_wait_for_client_timeout_ms(1234);
  Request(/*force_browser=*/false, "other@example.com");
  EXPECT_TRUE(log_.calls.empty());
  EXPECT_EQ(delegate_.events, std::vector<std::string>{"dialog:other@example.com:1234"});
  // The dialog operates the provider from any thread; its calls run on the executor.
  std::shared_ptr<AuthCodeProvider> provider = delegate_.dialog_provider.lock();
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->GetAuthUrl(), "https://auth.example/o?x");
  provider->NotifyAuthCode("abc");
  EXPECT_TRUE(log_.calls.empty());
  executor_.RunUntilIdle();
  EXPECT_EQ(log_.calls, std::vector<std::string>{"code:abc"});
}

TEST_F(AuthCodeGeneratorTest, ANewRequestReplacesTheProviderAndAnswersTheOldOneCancelled) {
  Request(false, "first@example.com");
  const std::weak_ptr<AuthCodeProvider> first = delegate_.dialog_provider;
  AuthCodeCallback first_result = log_.last_on_result;
  Request(false, "second@example.com");
  EXPECT_EQ(log_.live, 1);
  EXPECT_TRUE(first.expired());
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].status, plenko::ds::CANCELLED);

  // A late result of the replaced request changes nothing; the new one still answers.
  first_result(plenko::ds::SUCCESS, "old", "", "");
  executor_.RunUntilIdle();
  EXPECT_EQ(outcomes_.size(), 1u);
  ProviderReports(plenko::ds::SUCCESS, "new");
  ASSERT_EQ(outcomes_.size(), 2u);
  EXPECT_EQ(outcomes_[1].code, "new");
  EXPECT_EQ(outcomes_[1].verifier, "v");
}

TEST_F(AuthCodeGeneratorTest, ACallQueuedByAReplacedProviderIsDropped) {
  Request(false);
  std::shared_ptr<AuthCodeProvider> held = delegate_.dialog_provider.lock();
  held->StartConsoleAuthFlow();
  held.reset();
  Request(false);
  EXPECT_TRUE(log_.calls.empty());
}

TEST_F(AuthCodeGeneratorTest, ResultsReachDoneOrTheRetryPrompt) {
  const struct {
    plenko::ds::Status status;
    bool take_charge;
    std::vector<std::string> events;
    std::optional<plenko::ds::Status> answered;
  } cases[] = {
      {plenko::ds::SUCCESS, true, {"dismiss"}, plenko::ds::SUCCESS},
      {plenko::ds::CANCELLED, true, {"dismiss"}, plenko::ds::CANCELLED},
      {plenko::ds::PERMISSION_DENIED, false, {"failure:PERMISSION_DENIED", "dismiss"}, plenko::ds::PERMISSION_DENIED},
      {plenko::ds::UNAVAILABLE_WHILE_OFFLINE, true, {"failure:UNAVAILABLE_WHILE_OFFLINE"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plenko::ds::Status_Name(c.status));
    outcomes_.clear();
    delegate_.events.clear();
    delegate_.take_charge = c.take_charge;
    Request(true);
    ProviderReports(c.status, c.status == plenko::ds::SUCCESS ? "code" : "");
    EXPECT_EQ(delegate_.events, c.events);
    ASSERT_EQ(outcomes_.size(), c.answered ? 1u : 0u);
    if (c.answered) {
      EXPECT_EQ(outcomes_[0].status, *c.answered);
    }
  }
}

TEST_F(AuthCodeGeneratorTest, PromptRetryMakesANewRequestAndCancelAnswersCancelled) {
  Request(true, "hint@example.com");
  ProviderReports(plenko::ds::PERMISSION_DENIED);
  log_.calls.clear();
  delegate_.retry();
  executor_.RunUntilIdle();
  EXPECT_EQ(log_.calls, std::vector<std::string>{"browser:hint@example.com:300000"});
  EXPECT_TRUE(outcomes_.empty());

  ProviderReports(plenko::ds::GENERIC_ERROR);
  delegate_.events.clear();
  delegate_.cancel();
  executor_.RunUntilIdle();
  EXPECT_EQ(delegate_.events, std::vector<std::string>{"dismiss"});
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].status, plenko::ds::CANCELLED);
  EXPECT_EQ(outcomes_[0].code, "");
  EXPECT_EQ(outcomes_[0].redirect_uri, "");
}

// The page's body without the reply's head.
std::string PageOf(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

class BrowserResponseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::internal::ResetLanguageStateForTest();
    for (const auto& entry : std::filesystem::directory_iterator(PLENKO_RESOURCES_DIR_FOR_TEST)) {
      std::filesystem::copy_file(entry.path(), dir_.path() + "/" + entry.path().filename().string());
    }
    SetBundleResourcesDirectoryForTesting(dir_.path());
  }
  void TearDown() override {
    SetBundleResourcesDirectoryForTesting("");
    i18n::internal::ResetLanguageStateForTest();
  }
  void WriteResource(const std::string& name, const std::string& text) {
    std::ofstream(dir_.path() + "/" + name, std::ios::binary | std::ios::trunc) << text;
  }
  std::string Base64Of(const std::string& name) {
    std::string out;
    EXPECT_EQ(LoadResourceAsBase64(name, false, &out), plenko::ds::SUCCESS);
    return out;
  }

  TempDirForTest dir_;
};

TEST_F(BrowserResponseTest, EachResultHasItsIconAndTexts) {
  const struct {
    plenko::ds::Status status;
    const char* icon;
    std::vector<int> messages;
  } cases[] = {
      {plenko::ds::SUCCESS, "login_checkmark.png", {17022, 17023, 17024, 17025}},
      {plenko::ds::PERMISSION_DENIED, "ic_error_red.png", {17022, 17026, 17028, 17029}},
      {plenko::ds::GENERIC_ERROR, "ic_error_red.png", {17022, 17026, 17027, 17029}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plenko::ds::Status_Name(c.status));
    std::string reply;
    ASSERT_EQ(GenerateBrowserAuthResponse(false, c.status, &reply), plenko::ds::SUCCESS);
    EXPECT_TRUE(absl::StartsWith(
        reply, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n<!DOCTYPE"));
    const std::string page = PageOf(reply);
    EXPECT_TRUE(absl::StrContains(page, "<html dir=\"ltr\" lang=\"en\">"));
    EXPECT_TRUE(absl::StrContains(page, Base64Of(c.icon)));
    EXPECT_TRUE(absl::StrContains(page, Base64Of("favicon.png")));
    for (int id : c.messages) EXPECT_TRUE(absl::StrContains(page, i18n::GetMessage(id))) << id;
    EXPECT_FALSE(absl::StrContains(page, i18n::GetMessage(c.status == plenko::ds::PERMISSION_DENIED ? 17027 : 17028)));
    EXPECT_TRUE(absl::StrContains(page, "margin: 10% auto"));
  }
}

TEST_F(BrowserResponseTest, RightToLeftLanguageTurnsThePage) {
  i18n::Create("iw");
  std::string reply;
  ASSERT_EQ(GenerateBrowserAuthResponse(false, plenko::ds::SUCCESS, &reply), plenko::ds::SUCCESS);
  EXPECT_TRUE(absl::StrContains(reply, "<html dir=\"rtl\" lang=\"he\">"));
}

TEST_F(BrowserResponseTest, TemplatesThatCannotBeFilledSafelyOrFitAreRefused) {
  const std::string nine = "%s%s%s%s%s%s%s%s%s";
  const struct {
    const char* name;
    std::string pattern;
  } cases[] = {
      {"a tenth value", nine + "%s"},
      {"eight values", "%s%s%s%s%s%s%s%s"},
      {"a write conversion", nine + "%n"},
      {"a number conversion", "%d" + nine},
      {"a trailing percent", nine + "%"},
      {"a page of 32768 bytes", nine + std::string(32768, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteResource("browserauth_result_template.html", c.pattern);
    std::string reply = "unchanged";
    EXPECT_EQ(GenerateBrowserAuthResponse(false, plenko::ds::SUCCESS, &reply), plenko::ds::UNAVAILABLE_RESOURCE);
    EXPECT_EQ(reply, "unchanged");
  }
  // The nine values, in their order.
  WriteResource("browserauth_result_template.html", "%s|%s|%s|%s|%s|%s|%s|%s|%s 100%%");
  std::string reply;
  ASSERT_EQ(GenerateBrowserAuthResponse(false, plenko::ds::SUCCESS, &reply), plenko::ds::SUCCESS);
  EXPECT_EQ(PageOf(reply), "ltr|en|" + i18n::GetMessage(17022) + "|" + Base64Of("favicon.png") + "|" +
                               Base64Of("zarnok_logo.png") + "|" + i18n::GetMessage(17023) + "|" +
                               Base64Of("login_checkmark.png") + "|" + i18n::GetMessage(17024) + "|" +
                               i18n::GetMessage(17025) + " 100%");
}

TEST_F(BrowserResponseTest, MissingFilesEndTheReplyWithTheReadStatus) {
  const char* const names[] = {"browserauth_result_template.html", "zarnok_logo.png", "login_checkmark.png"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string content = [&] {
      std::ifstream in(dir_.path() + "/" + name, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    std::filesystem::remove(dir_.path() + "/" + name);
    const auto capture = LogCapture::Install();
    std::string reply;
    EXPECT_EQ(GenerateBrowserAuthResponse(false, plenko::ds::SUCCESS, &reply), plenko::ds::UNAVAILABLE_RESOURCE);
    const std::string expected = std::string(absl::EndsWith(name, ".html") ? "Could not load html template from '"
                                                                           : "Could not load resource from '") +
                                 "', status: Status::UNAVAILABLE_RESOURCE";
    bool logged = false;
    for (const std::string& line : capture->Lines()) logged |= absl::StrContains(line, expected.substr(0, 20));
    EXPECT_TRUE(logged);
    WriteResource(name, content);
  }
}

// The generator with the real provider: the browser comes back to the loopback listener, gets the
// result page and the requester gets the code with its verifier.
class GeneratorOverRealProviderTest : public BrowserResponseTest {};

TEST_F(GeneratorOverRealProviderTest, BrowserSignInShowsTheSuccessPageAndDeliversTheCode) {
  FakeBrowser browser([](const std::string& state) {
    return std::vector<std::vector<std::string>>{{"GET /?state=" + state + "&code=4%2Fxyz HTTP/1.1\r\n\r\n"}};
  });
  ManualTaskExecutor executor;
  const std::unique_ptr<AuthCodeProviderFactory> factory = CreateAuthCodeProviderFactory();
  RecordingDelegate delegate;
  AuthCodeGenerator generator(&executor, nullptr, factory.get(), &delegate);
  PlenkoApiOptions options;
  options.set_client_id("cid");
  options.set_browser_auth_uri("https://auth.example/o/oauth2/auth");
  std::optional<Outcome> outcome;
  generator.RequestAuthCode(true, options, "user@example.com",
                            [&](plenko::ds::Status s, const std::string& code, const std::string& redirect,
                                const std::string& verifier) { outcome = Outcome{s, code, redirect, verifier}; });
  ASSERT_TRUE(PollUntil([&] {
    executor.RunUntilIdle();
    return outcome.has_value();
  }));
  EXPECT_EQ(outcome->status, plenko::ds::SUCCESS);
  EXPECT_EQ(outcome->code, "4/xyz");
  EXPECT_FALSE(outcome->verifier.empty());
  ASSERT_TRUE(PollUntil([&] { return browser.Replies().size() == 1; }));
  EXPECT_TRUE(absl::StartsWith(browser.Replies()[0], "HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(absl::StrContains(browser.Replies()[0], i18n::GetMessage(17024)));
}

}  // namespace
}  // namespace ombrel::fs
