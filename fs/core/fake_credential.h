// A scripted credential for tests: it authorizes with "Bearer <token>", answers refreshes with
// queued outcomes (each successful refresh moving to the next queued token), and counts calls.
// Used on one thread at a time, like the real credential.
#ifndef FS_CORE_FAKE_CREDENTIAL_H_
#define FS_CORE_FAKE_CREDENTIAL_H_

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "fs/core/credential.h"

namespace ombrel {

class FakeCredential : public Credential {
 public:
  explicit FakeCredential(std::string access_token) : access_token_(std::move(access_token)) {}

  // The outcome of the next refresh (OK when none is queued) and, for a success, the token it
  // installs (the current one when none is queued).
  void QueueRefresh(absl::Status outcome, std::string new_token = "");
  // When held, `RefreshAsync` keeps its callback until `FinishHeldRefresh`.
  void set_hold_refreshes(bool hold) { hold_refreshes_ = hold; }
  // Completes the held refresh; false when none is held.
  bool FinishHeldRefresh();
  // Makes `AuthorizeRequest` fail with `failure` (OK restores success).
  void set_authorize_failure(absl::Status failure) { authorize_failure_ = std::move(failure); }

  const std::string& access_token() const { return access_token_; }
  int authorize_count() const { return authorize_count_; }
  int refresh_count() const { return refresh_count_; }

  std::string Kind() const override { return "fake"; }
  absl::Status Refresh() override;
  void RefreshAsync(std::function<void(absl::Status)> done) override;
  absl::Status Load(std::string_view serialized) override;
  std::unique_ptr<std::string> MakeSerializedForm() const override { return nullptr; }
  absl::Status AuthorizeRequest(zarnokapis_client::HttpRequest* request) override;
  void RefreshCredential(std::function<void(plenko::ds::Status)> done) override;
  void RefreshAccessToken(std::function<void(plenko::ds::Status)> done) override;

 private:
  struct Outcome {
    absl::Status status;
    std::string token;
  };
  // Takes the next queued outcome and applies its token.
  absl::Status NextRefresh();

  std::string access_token_;
  std::deque<Outcome> outcomes_;
  bool hold_refreshes_ = false;
  std::function<void(absl::Status)> held_;
  absl::Status authorize_failure_;
  int authorize_count_ = 0;
  int refresh_count_ = 0;
};

}  // namespace ombrel

#endif  // FS_CORE_FAKE_CREDENTIAL_H_
