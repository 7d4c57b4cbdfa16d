// The authorization-code generator, its thread-safe provider wrapper and the browser result page.
#include "fs/ui/auth_code_generator.h"

#include <atomic>
#include <utility>
#include <vector>

#include "absl/strings/escaping.h"
#include "client/base/buffer.h"
#include "client/base/file_system.h"
#include "client/base/logging.h"
#include "client/base/task_executor.h"
#include "client/base/thread_checker.h"
#include "client/plenko_api/oauth_http_server.h"
#include "fs/i18n/i18n.h"
#include "fs/ui/resource_files.h"

namespace ombrel::fs {
namespace {

// Forwards every call but `GetAuthUrl` to the wrapped provider by posting it to the executor, so
// that a dialog on any thread may operate a provider that accepts calls on one thread only.
class ThreadSafeAuthCodeProvider : public AuthCodeProvider {
 public:
  ThreadSafeAuthCodeProvider(TaskExecutor* executor, std::unique_ptr<AuthCodeProvider> provider)
      : executor_(executor), core_(std::make_shared<Core>()) {
    core_->provider = std::move(provider);
  }

  // The wrapped provider is destroyed on the executor's thread: at once when the last reference
  // goes there, else by a posted task (a dialog thread may hold the last reference).
  ~ThreadSafeAuthCodeProvider() override {
    core_->open.store(false);
    if (thread_checker_.CalledOnConstructionThread()) return;
    executor_->PostTask(OMBREL_FROM_HERE, [core = std::move(core_)] { core->provider.reset(); });
  }

  std::string GetAuthUrl() override { return core_->provider->GetAuthUrl(); }

  void NotifyAuthCode(const std::string& code) override {
    Post(OMBREL_FROM_HERE, [code](AuthCodeProvider* p) { p->NotifyAuthCode(code); });
  }
  void NotifyError(plenko::ds::Status status) override {
    Post(OMBREL_FROM_HERE, [status](AuthCodeProvider* p) { p->NotifyError(status); });
  }
  void StartBrowserAuthFlow(const std::string& login_hint, absl::Duration timeout,
                            const ResponseBuilder& response_builder) override {
    Post(OMBREL_FROM_HERE, [login_hint, timeout, response_builder](AuthCodeProvider* p) {
      p->StartBrowserAuthFlow(login_hint, timeout, response_builder);
    });
  }
  void StartConsoleAuthFlow() override {
    Post(OMBREL_FROM_HERE, [](AuthCodeProvider* p) { p->StartConsoleAuthFlow(); });
  }

 private:
  struct Core {
    std::unique_ptr<AuthCodeProvider> provider;
    std::atomic<bool> open{true};  // false once the wrapper is gone
  };

  void Post(const Location& location, std::function<void(AuthCodeProvider*)> call) {
    executor_->PostTask(location, [weak = std::weak_ptr<Core>(core_), call = std::move(call)] {
      const std::shared_ptr<Core> core = weak.lock();
      if (core == nullptr || !core->open.load() || core->provider == nullptr) return;
      call(core->provider.get());
    });
  }

  TaskExecutor* const executor_;
  ThreadChecker thread_checker_;
  std::shared_ptr<Core> core_;
};

constexpr char kTemplateName[] = "browserauth_result_template.html";
constexpr size_t kMaxPageBytes = 32767;

std::string ResourcePath(const std::string& name, bool use_config_dir_resources) {
  return use_config_dir_resources ? GetConfigResourceFilePath(name) : GetBundleResourceFilePath(name);
}

plenko::ds::Status ReadResource(const std::string& path, std::string* out) {
  Buffer buffer;
  const plenko::ds::Status status = filesystem::ReadFile(path, &buffer);
  if (status == plenko::ds::SUCCESS) out->assign(buffer.AsStringView());
  return status;
}

// Fills `pattern`, whose only conversions are exactly nine "%s" and any "%%", with the escaped
// `values`. False for any other conversion or count, so a template never reads what it was not
// given.
bool FillTemplate(const std::string& pattern, const std::vector<std::string>& values, std::string* page) {
  size_t next_value = 0;
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out += pattern[i];
      continue;
    }
    if (i + 1 >= pattern.size()) return false;
    const char conversion = pattern[++i];
    if (conversion == '%') {
      out += '%';
    } else if (conversion == 's' && next_value < values.size()) {
      out += HtmlEscape(values[next_value++]);
    } else {
      return false;
    }
  }
  if (next_value != values.size()) return false;
  *page = std::move(out);
  return true;
}

struct PageVariant {
  const char* status_icon;
  int heading;
  int message;
  int detail;
};

PageVariant ChooseVariant(plenko::ds::Status status) {
  if (status == plenko::ds::SUCCESS) return {"login_checkmark.png", 17023, 17024, 17025};
  return {"ic_error_red.png", 17026, status == plenko::ds::PERMISSION_DENIED ? 17028 : 17027, 17029};
}

}  // namespace

AuthCodeGenerator::AuthCodeGenerator(TaskExecutor* executor, Tracer* tracer, AuthCodeProviderFactory* provider_factory,
                                     AuthCodeGeneratorDelegate* delegate)
    : executor_(executor), tracer_(tracer), provider_factory_(provider_factory), delegate_(delegate) {}

AuthCodeGenerator::~AuthCodeGenerator() { current_provider_.reset(); }

void AuthCodeGenerator::RequestAuthCode(bool force_browser_auth, const PlenkoApiOptions& options,
                                        const std::string& login_hint, AuthCodeCallback done) {
  CancelOpenRequest();
  const uint64_t request = ++last_request_;
  open_request_ = request;
  open_done_ = done;
  AuthCodeCallback on_result = [this, request, force_browser_auth, options, login_hint, done](
                                   plenko::ds::Status status, const std::string& code, const std::string& redirect_uri,
                                   const std::string& code_verifier) {
    OnAuthCodeProviderResult(request, force_browser_auth, options, login_hint, done, status, code, redirect_uri,
                             code_verifier);
  };
  current_provider_ = std::make_shared<ThreadSafeAuthCodeProvider>(
      executor_, provider_factory_->Create(options, i18n::GetLanguage(), std::move(on_result), executor_, tracer_));

  const absl::Duration timeout =
      absl::Milliseconds(delegate_->GetGlobalFeatures().browser_auth_wait_for_client_timeout_ms());
  ResponseBuilder builder = [use_config_dir = delegate_->UseConfigDirResources()](plenko::ds::Status status,
                                                                                  std::string* reply) {
    return GenerateBrowserAuthResponse(use_config_dir, status, reply);
  };
  if (force_browser_auth) {
    current_provider_->StartBrowserAuthFlow(login_hint, timeout, builder);
    return;
  }
  delegate_->DisplayOAuthDialog(login_hint, current_provider_, timeout, std::move(builder));
}

void AuthCodeGenerator::CancelOpenRequest() {
  if (open_request_ == 0) return;
  open_request_ = 0;
  OnAuthCodeReceived(std::exchange(open_done_, nullptr), plenko::ds::CANCELLED, "", "", "");
}

void AuthCodeGenerator::OnAuthCodeProviderResult(uint64_t request, bool force_browser_auth,
                                                 const PlenkoApiOptions& options, const std::string& login_hint,
                                                 const AuthCodeCallback& done, plenko::ds::Status status,
                                                 const std::string& code, const std::string& redirect_uri,
                                                 const std::string& code_verifier) {
  if (request != open_request_) return;
  open_request_ = 0;
  open_done_ = nullptr;
  if (status == plenko::ds::SUCCESS || status == plenko::ds::CANCELLED) {
    OnAuthCodeReceived(done, status, code, redirect_uri, code_verifier);
    return;
  }
  auto retry = [this, force_browser_auth, options, login_hint, done] {
    RequestAuthCode(force_browser_auth, options, login_hint, done);
  };
  auto cancel = [this, done] { OnAuthCodeReceived(done, plenko::ds::CANCELLED, "", "", ""); };
  if (delegate_->HandleAuthCodeRequestFailure(status, std::move(retry), std::move(cancel))) return;
  OnAuthCodeReceived(done, status, code, redirect_uri, code_verifier);
}

void AuthCodeGenerator::OnAuthCodeReceived(const AuthCodeCallback& done, plenko::ds::Status status,
                                           const std::string& code, const std::string& redirect_uri,
                                           const std::string& code_verifier) {
  delegate_->DismissAuthCodeRequestFailure();
  executor_->PostTask(OMBREL_FROM_HERE, [done, status, code, redirect_uri, code_verifier] {
    done(status, code, redirect_uri, code_verifier);
  });
}

plenko::ds::Status LoadResourceAsBase64(const std::string& name, bool use_config_dir_resources, std::string* out) {
  const std::string path = ResourcePath(name, use_config_dir_resources);
  std::string bytes;
  const plenko::ds::Status status = ReadResource(path, &bytes);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Could not load resource from '" << path << "', status: "
                      << "Status::" << plenko::ds::Status_Name(status);
    return status;
  }
  *out = absl::Base64Escape(bytes);
  return plenko::ds::SUCCESS;
}

plenko::ds::Status GenerateBrowserAuthResponse(bool use_config_dir_resources, plenko::ds::Status status,
                                               std::string* reply) {
  const std::string template_path = ResourcePath(kTemplateName, use_config_dir_resources);
  std::string pattern;
  plenko::ds::Status read = ReadResource(template_path, &pattern);
  if (read != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Could not load html template from '" << template_path << "', status: "
                      << "Status::" << plenko::ds::Status_Name(read);
    return read;
  }
  const PageVariant variant = ChooseVariant(status);
  std::string favicon, logo, status_icon;
  for (const auto& [name, out] : {std::pair<const char*, std::string*>{"favicon.png", &favicon},
                                  {"zarnok_logo.png", &logo},
                                  {variant.status_icon, &status_icon}}) {
    read = LoadResourceAsBase64(name, use_config_dir_resources, out);
    if (read != plenko::ds::SUCCESS) return read;
  }
  const std::vector<std::string> values = {i18n::IsRightToLeft() ? "rtl" : "ltr",
                                           i18n::GetCanonicalLanguage(),
                                           i18n::GetMessage(17022),
                                           favicon,
                                           logo,
                                           i18n::GetMessage(variant.heading),
                                           status_icon,
                                           i18n::GetMessage(variant.message),
                                           i18n::GetMessage(variant.detail)};
  std::string page;
  if (!FillTemplate(pattern, values, &page) || page.size() > kMaxPageBytes) return plenko::ds::UNAVAILABLE_RESOURCE;
  *reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n" + page;
  return plenko::ds::SUCCESS;
}

}  // namespace ombrel::fs
