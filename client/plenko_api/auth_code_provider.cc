// The authorization-code provider: browser and console flows on "AuthThread".
#include "client/plenko_api/auth_code_provider.h"

#include <iostream>
#include <mutex>
#include <utility>

#include "absl/strings/str_join.h"
#include "client/base/logging.h"
#include "client/base/task_executor.h"
#include "client/common/url_util.h"

namespace ombrel {
namespace {

std::mutex& ConsoleMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}
std::istream* console_in = nullptr;
std::ostream* console_out = nullptr;

class AuthCodeProviderFactoryImpl : public AuthCodeProviderFactory {
 public:
  std::unique_ptr<AuthCodeProvider> Create(const PlenkoApiOptions& options, const std::string& language,
                                           AuthCodeCallback on_result, TaskExecutor* reply_executor,
                                           Tracer* tracer) override {
    return AuthCodeProviderImpl::Create(options, language, std::move(on_result), reply_executor, tracer);
  }
};

// The address with the values of the state and the login hint replaced by "<redacted>".
std::string RedactedForLog(const std::string& url) {
  std::string out;
  size_t start = 0;
  while (start < url.size()) {
    const size_t end = url.find('&', start);
    std::string_view part(url.data() + start, (end == std::string::npos ? url.size() : end) - start);
    const bool secret = part.rfind("state=", 0) == 0 || part.rfind("login_hint=", 0) == 0;
    out.append(secret ? std::string(part.substr(0, part.find('=') + 1)) + "<redacted>" : std::string(part));
    if (end == std::string::npos) break;
    out.push_back('&');
    start = end + 1;
  }
  return out;
}

}  // namespace

std::unique_ptr<AuthCodeProviderFactory> CreateAuthCodeProviderFactory() {
  return std::make_unique<AuthCodeProviderFactoryImpl>();
}

std::unique_ptr<AuthCodeProvider> AuthCodeProviderImpl::Create(const PlenkoApiOptions& options,
                                                               const std::string& language,
                                                               AuthCodeCallback on_result,
                                                               TaskExecutor* reply_executor, Tracer* tracer) {
  return std::make_unique<AuthCodeProviderImpl>(options, language, std::move(on_result), reply_executor, tracer);
}

AuthCodeProviderImpl::AuthCodeProviderImpl(const PlenkoApiOptions& options, const std::string& language,
                                           AuthCodeCallback on_result, TaskExecutor* reply_executor, Tracer* tracer)
    : options_(options), language_(language), on_result_(std::move(on_result)), reply_executor_(reply_executor),
      auth_thread_(std::make_unique<Thread>("AuthThread", tracer)) {}

AuthCodeProviderImpl::~AuthCodeProviderImpl() {
  if (listener_) listener_->SendShutdown();
  auth_thread_->Stop();
  listener_.reset();
  *destroyed_ = true;
}

void AuthCodeProviderImpl::SetConsoleForTesting(std::istream* in, std::ostream* out) {
  std::lock_guard<std::mutex> lock(ConsoleMutex());
  console_in = in;
  console_out = out;
}

std::string AuthCodeProviderImpl::ScopeText() const { return absl::StrJoin(options_.scopes(), " "); }

std::string AuthCodeProviderImpl::GetAuthUrl() {
  UrlBuilder url(options_.auth_uri());
  url.AddParam("client_id", options_.client_id())
      .AddParam("redirect_uri", options_.redirect_uri())
      .AddParam("scope", ScopeText())
      .AddParam("response_type", "code");
  if (!language_.empty()) url.AddParam("hl", language_);
  return url.url();
}

void AuthCodeProviderImpl::NotifyAuthCode(const std::string& code) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  SendAuthCodeResponse(plenko::ds::SUCCESS, code, "", "");
}

void AuthCodeProviderImpl::NotifyError(plenko::ds::Status status) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  SendAuthCodeResponse(status, "", "", "");
}

void AuthCodeProviderImpl::SendAuthCodeResponse(plenko::ds::Status status, const std::string& code,
                                                const std::string& redirect_uri, const std::string& code_verifier) {
  AuthCodeCallback on_result = std::exchange(on_result_, nullptr);
  if (!on_result) return;
  reply_executor_->PostTask(OMBREL_FROM_HERE, [on_result = std::move(on_result), status, code, redirect_uri,
                                               code_verifier] { on_result(status, code, redirect_uri, code_verifier); });
}

void AuthCodeProviderImpl::StartBrowserAuthFlow(const std::string& login_hint, absl::Duration timeout,
                                                const ResponseBuilder& response_builder) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  // A flow still waiting on an earlier listener ends without a result; its listener lives on
  // until that flow has returned.
  if (listener_) listener_->SendShutdown();
  listener_ = std::make_shared<OAuthHttpServer>(timeout, response_builder);
  if (!listener_->Init(/*with_state=*/true)) {
    NotifyError(plenko::ds::CANCELLED);
    return;
  }
  UrlBuilder url(options_.browser_auth_uri());
  url.AddParam("client_id", options_.client_id())
      .AddParam("redirect_uri", listener_->GetRedirectUri())
      .AddParam("state", listener_->GetState())
      .AddParam("scope", ScopeText())
      .AddParam("response_type", "code")
      .AddParam("prompt", "consent")
      .AddParam("access_type", "offline");
  if (!language_.empty()) url.AddParam("hl", language_);
  if (!login_hint.empty()) url.AddParam("login_hint", login_hint);
  url.AddParam("code_challenge", listener_->GetCodeChallenge()).AddParam("code_challenge_method", "S256");
  OMBREL_LOG(INFO) << "Browser auth url: " << RedactedForLog(url.url());

  std::shared_ptr<OAuthHttpServer> listener = listener_;
  TaskExecutor* reply_executor = reply_executor_;
  std::shared_ptr<bool> destroyed = destroyed_;
  auto reply = [this, reply_executor, destroyed, listener](plenko::ds::Status status, const std::string& code) {
    reply_executor->PostTask(OMBREL_FROM_HERE, [this, destroyed, listener, status, code] {
      if (*destroyed) return;
      SendAuthCodeResponse(status, code, listener->GetRedirectUri(), listener->GetCodeVerifier());
      listener->Close();
    });
  };
  auth_thread_->PostTask(OMBREL_FROM_HERE, [listener, address = url.url(), reply = std::move(reply)] {
    std::string code;
    const plenko::ds::Status status = listener->OpenUrlAndListenForAuthCode(address, &code);
    if (status != plenko::ds::INTERRUPTED) reply(status, code);
  });
}

void AuthCodeProviderImpl::StartConsoleAuthFlow() {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  UrlBuilder url(options_.browser_auth_uri());
  url.AddParam("client_id", options_.client_id())
      .AddParam("redirect_uri", options_.redirect_uri())
      .AddParam("scope", ScopeText())
      .AddParam("response_type", "code");
  TaskExecutor* reply_executor = reply_executor_;
  std::shared_ptr<bool> destroyed = destroyed_;
  auth_thread_->PostTask(OMBREL_FROM_HERE, [this, reply_executor, destroyed, address = url.url()] {
    std::string code;
    {
      std::lock_guard<std::mutex> lock(ConsoleMutex());
      std::ostream& out = console_out ? *console_out : std::cout;
      std::istream& in = console_in ? *console_in : std::cin;
      out << "Go to this URL in a browser: " << address << "\n" << std::flush;
      out << "Enter your authorization code: " << std::flush;
      if (!(in >> code)) code.clear();
    }
    reply_executor->PostTask(OMBREL_FROM_HERE, [this, destroyed, code] {
      if (!*destroyed) NotifyAuthCode(code);
    });
  });
}

}  // namespace ombrel
