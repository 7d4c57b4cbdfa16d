// The terminal and headless sign-in dialogs.
#include "fs/ui/oauth_dialog.h"

#include <istream>
#include <ostream>
#include <utility>

#include "absl/strings/ascii.h"
#include "client/base/thread.h"
#include "fs/i18n/i18n.h"

namespace ombrel::fs {
namespace {

constexpr int kSignInTitle = 17018;
constexpr int kSignInAs = 17269;
constexpr int kSignInWithBrowser = 17021;

void StartBrowserSignIn(const OAuthDialogRequest& request, const std::string& login_hint) {
  const std::shared_ptr<AuthCodeProvider> provider = request.provider.lock();
  if (provider == nullptr) return;
  provider->StartBrowserAuthFlow(login_hint, request.timeout, request.response_builder);
}

class ConsoleOAuthDialog : public OAuthDialog {
 public:
  ConsoleOAuthDialog(std::istream* in, std::ostream* out) : in_(in), out_(out), thread_("OAuthDialog", nullptr) {}

  void Show(OAuthDialogRequest request) override {
    const std::shared_ptr<AuthCodeProvider> provider = request.provider.lock();
    if (provider == nullptr) return;
    std::string text = i18n::GetMessage(kSignInTitle) + "\n";
    if (!request.login_hint.empty()) {
      text += i18n::GetMessageWithNumberedArgs(kSignInAs, {icu::Formattable(request.login_hint.c_str())}) + "\n";
    }
    text += provider->GetAuthUrl() + "\n" + i18n::GetMessage(kSignInWithBrowser) + "\n";
    thread_.PostTask(OMBREL_FROM_HERE, [this, request = std::move(request), text = std::move(text)] {
      *out_ << text << std::flush;
      std::string line;
      if (!std::getline(*in_, line)) return;
      const std::string answer(absl::StripAsciiWhitespace(line));
      if (answer.empty()) {
        StartBrowserSignIn(request, request.login_hint);
        return;
      }
      if (const std::shared_ptr<AuthCodeProvider> provider = request.provider.lock()) provider->NotifyAuthCode(answer);
    });
  }

 private:
  std::istream* const in_;
  std::ostream* const out_;
  Thread thread_;  // last: stopped (joined) before the streams' pointers go
};

class HeadlessOAuthDialog : public OAuthDialog {
 public:
  void Show(OAuthDialogRequest request) override { StartBrowserSignIn(request, request.login_hint); }
};

}  // namespace

std::unique_ptr<OAuthDialog> CreateConsoleOAuthDialog(std::istream* in, std::ostream* out) {
  return std::make_unique<ConsoleOAuthDialog>(in, out);
}

std::unique_ptr<OAuthDialog> CreateHeadlessOAuthDialog() { return std::make_unique<HeadlessOAuthDialog>(); }

}  // namespace ombrel::fs
