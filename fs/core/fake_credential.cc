// The scripted credential.
#include "fs/core/fake_credential.h"

#include <utility>

#include "apiclient/transport/http_request.h"

namespace ombrel {

void FakeCredential::QueueRefresh(absl::Status outcome, std::string new_token) {
  outcomes_.push_back({std::move(outcome), std::move(new_token)});
}

absl::Status FakeCredential::NextRefresh() {
  ++refresh_count_;
  if (outcomes_.empty()) return absl::OkStatus();
  Outcome outcome = std::move(outcomes_.front());
  outcomes_.pop_front();
  if (outcome.status.ok() && !outcome.token.empty()) access_token_ = outcome.token;
  return outcome.status;
}

absl::Status FakeCredential::Refresh() { return NextRefresh(); }

void FakeCredential::RefreshAsync(std::function<void(absl::Status)> done) {
  if (hold_refreshes_) {
    held_ = std::move(done);
    return;
  }
  done(NextRefresh());
}

bool FakeCredential::FinishHeldRefresh() {
  if (!held_) return false;
  std::function<void(absl::Status)> done = std::move(held_);
  held_ = nullptr;
  done(NextRefresh());
  return true;
}

absl::Status FakeCredential::Load(std::string_view) {
  return absl::UnimplementedError("Load method is not supported");
}

absl::Status FakeCredential::AuthorizeRequest(zarnokapis_client::HttpRequest* request) {
  ++authorize_count_;
  if (!authorize_failure_.ok()) return authorize_failure_;
  request->AddHeader("Authorization", "Bearer " + access_token_);
  return absl::OkStatus();
}

void FakeCredential::RefreshCredential(std::function<void(plenko::ds::Status)> done) {
  done(NextRefresh().ok() ? plenko::ds::SUCCESS : plenko::ds::AUTH_ERROR);
}

void FakeCredential::RefreshAccessToken(std::function<void(plenko::ds::Status)> done) {
  done(NextRefresh().ok() ? plenko::ds::SUCCESS : plenko::ds::AUTH_ERROR);
}

}  // namespace ombrel
