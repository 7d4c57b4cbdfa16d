// The sign-in dialog that the authorization-code generator's delegate shows: it offers the
// authorization address and a sign-in through the browser, in the user's language, and hands the
// user's choice to the provider it was given. The desktop toolkit's window is one implementation;
// this file has the two that need none: a terminal dialog and a headless one.
//
// A dialog keeps only a weak reference to its provider: when a later request has replaced the
// provider, the user's answer goes nowhere. Provider calls made from a dialog's own thread are safe
// because the generator's wrapper posts them to its executor.
#ifndef FS_UI_OAUTH_DIALOG_H_
#define FS_UI_OAUTH_DIALOG_H_

#include <iosfwd>
#include <memory>
#include <string>

#include "absl/time/time.h"
#include "client/plenko_api/auth_code_provider.h"

namespace ombrel::fs {

// What a dialog is shown with (the arguments of `DisplayOAuthDialog`).
struct OAuthDialogRequest {
  std::string login_hint;
  std::weak_ptr<AuthCodeProvider> provider;
  absl::Duration timeout;
  ResponseBuilder response_builder;
};

class OAuthDialog {
 public:
  virtual ~OAuthDialog() = default;
  // Shows the dialog for `request` and returns at once; a dialog still open for an earlier request
  // is replaced. Call on the generator's executor.
  virtual void Show(OAuthDialogRequest request) = 0;
};

// Prints the dialog's texts and the provider's address on `out` and reads one line from `in` on
// the dialog's own thread: an empty line starts the browser sign-in, anything else is taken as the
// authorization code the page showed. Destroying the dialog waits for a pending line (a terminal
// read cannot be interrupted). `in` and `out` are not owned and must outlive the dialog.
std::unique_ptr<OAuthDialog> CreateConsoleOAuthDialog(std::istream* in, std::ostream* out);

// Starts the browser sign-in at once, for a run with no one to answer a dialog.
std::unique_ptr<OAuthDialog> CreateHeadlessOAuthDialog();

}  // namespace ombrel::fs

#endif  // FS_UI_OAUTH_DIALOG_H_
