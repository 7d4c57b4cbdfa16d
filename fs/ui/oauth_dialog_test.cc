// Tests of the terminal and headless sign-in dialogs: the user's answer reaches the provider the
// dialog was given, and nothing reaches a provider that a later request replaced.
#include "fs/ui/oauth_dialog.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "fs/i18n/i18n.h"

namespace ombrel::fs {
namespace {

// Records the calls it gets; read only after the dialog is destroyed (its thread joined).
class CallRecordingProvider : public AuthCodeProvider {
 public:
  std::string GetAuthUrl() override { return "https://auth.example/o?client_id=c"; }
  void NotifyAuthCode(const std::string& code) override { calls.push_back("code:" + code); }
  void NotifyError(plenko::ds::Status) override { calls.push_back("error"); }
  void StartBrowserAuthFlow(const std::string& hint, absl::Duration timeout, const ResponseBuilder& builder) override {
    std::string reply;
    calls.push_back("browser:" + hint + ":" + std::to_string(absl::ToInt64Seconds(timeout)) + ":" +
                    plenko::ds::Status_Name(builder(plenko::ds::SUCCESS, &reply)));
  }
  void StartConsoleAuthFlow() override { calls.push_back("console"); }
  std::vector<std::string> calls;
};

OAuthDialogRequest RequestFor(const std::shared_ptr<AuthCodeProvider>& provider) {
  return {"user@example.com", provider, absl::Seconds(300),
          [](plenko::ds::Status, std::string*) { return plenko::ds::UNSUPPORTED; }};
}

TEST(OAuthDialogTest, TerminalAnswerStartsTheBrowserOrDeliversTheCode) {
  const struct {
    const char* typed;
    std::vector<std::string> calls;
  } cases[] = {
      {"\n", {"browser:user@example.com:300:UNSUPPORTED"}},
      {"  4/abc \n", {"code:4/abc"}},
      {"", {}},  // end of input: no answer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto provider = std::make_shared<CallRecordingProvider>();
    std::istringstream in(c.typed);
    std::ostringstream out;
    {
      const auto dialog = CreateConsoleOAuthDialog(&in, &out);
      dialog->Show(RequestFor(provider));
    }
    EXPECT_EQ(provider->calls, c.calls);
    EXPECT_TRUE(absl::StrContains(out.str(), i18n::GetMessage(17018)));
    EXPECT_TRUE(absl::StrContains(out.str(), "user@example.com"));
    EXPECT_TRUE(absl::StrContains(out.str(), "https://auth.example/o?client_id=c\n"));
  }
}

TEST(OAuthDialogTest, AReplacedProviderGetsNothing) {
  std::istringstream in("\n");
  std::ostringstream out;
  auto provider = std::make_shared<CallRecordingProvider>();
  OAuthDialogRequest request = RequestFor(provider);
  provider.reset();
  {
    const auto dialog = CreateConsoleOAuthDialog(&in, &out);
    dialog->Show(request);
  }
  EXPECT_EQ(out.str(), "");
  CreateHeadlessOAuthDialog()->Show(request);
}

TEST(OAuthDialogTest, HeadlessDialogStartsTheBrowserAtOnce) {
  auto provider = std::make_shared<CallRecordingProvider>();
  CreateHeadlessOAuthDialog()->Show(RequestFor(provider));
  EXPECT_EQ(provider->calls, std::vector<std::string>{"browser:user@example.com:300:UNSUPPORTED"});
}

}  // namespace
}  // namespace ombrel::fs
