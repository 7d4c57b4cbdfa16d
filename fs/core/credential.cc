// The credential base: token hand-out, merged renewals and the stored JSON form.
#include "fs/core/credential.h"

#include <json/json.h>

#include <cstdint>
#include <sstream>
#include <utility>

#include "absl/strings/numbers.h"
#include "apiclient/transport/http_request.h"

namespace ombrel {
namespace {

absl::Status ToAbslStatus(plenko::ds::Status status) {
  switch (status) {
    case plenko::ds::SUCCESS:
      return absl::OkStatus();
    case plenko::ds::UNAVAILABLE_WHILE_OFFLINE:
      return absl::DeadlineExceededError("");
    case plenko::ds::AUTH_ERROR:
    case plenko::ds::CANCELLED:
    case plenko::ds::INVALID_ARGUMENT:
    case plenko::ds::PRECONDITION_FAILED:
      return absl::InvalidArgumentError("");
    case plenko::ds::SIGNED_IN_WITH_WRONG_ACCOUNT:
      return absl::InvalidArgumentError("WrongAccount");
    default:
      return absl::UnknownError("");
  }
}

// The member `name` when it is a string, else "" (never throws on another type).
std::string StringMember(const Json::Value& object, const char* name) {
  const Json::Value& member = object[name];
  return member.isString() ? member.asString() : std::string();
}

}  // namespace

absl::Status Credential::Refresh() { return absl::UnimplementedError("Refresh method is not supported"); }

absl::Status Credential::Load(std::string_view) { return absl::UnimplementedError("Load method is not supported"); }

absl::Status Credential::AuthorizeRequest(zarnokapis_client::HttpRequest* request) {
  request->AddHeader("Authorization", "Bearer " + (access_token_.empty() ? std::string("0") : access_token_));
  return absl::OkStatus();
}

void Credential::RefreshCredential(std::function<void(plenko::ds::Status)> done) { done(plenko::ds::SUCCESS); }

void Credential::RefreshAccessToken(std::function<void(plenko::ds::Status)> done) { done(plenko::ds::SUCCESS); }

std::function<void(plenko::ds::Status)> Credential::Enqueue(Waiters Credential::*list,
                                                            std::function<void(plenko::ds::Status)> waiter) {
  (this->*list).push_back(std::move(waiter));
  if ((this->*list).size() != 1) return nullptr;
  // The fan-out empties the list before calling anyone, so a waiter that asks again from inside its
  // callback starts a fresh renewal.
  return [this, list](plenko::ds::Status status) {
    Waiters waiters = std::move(this->*list);
    (this->*list).clear();
    for (auto& waiter : waiters) waiter(status);
  };
}

void Credential::RequestAccessToken(std::function<void(plenko::ds::Status, const std::string&)> callback) {
  if (!access_token_.empty() && absl::Now() < expires_at_) {
    callback(plenko::ds::SUCCESS, access_token_);
    return;
  }
  auto fan_out = Enqueue(&Credential::pending_token_requests_,
                         [this, callback = std::move(callback)](plenko::ds::Status status) {
                           callback(status, access_token_);
                         });
  if (fan_out) RefreshAccessToken(std::move(fan_out));
}

void Credential::RequestCredentialRefresh(std::function<void(plenko::ds::Status)> callback) {
  auto fan_out = Enqueue(&Credential::pending_credential_refreshes_, std::move(callback));
  if (fan_out) RefreshCredential(std::move(fan_out));
}

void Credential::RefreshAsync(std::function<void(absl::Status)> done) {
  auto fan_out = Enqueue(&Credential::pending_async_refreshes_,
                         [done = std::move(done)](plenko::ds::Status status) { done(ToAbslStatus(status)); });
  if (fan_out) RefreshAccessToken(std::move(fan_out));
}

void Credential::InvalidateAccessToken(std::string_view token) {
  if (access_token_ == token) access_token_.clear();
}

std::string Credential::SerializeToJson() const {
  Json::Value root;
  const std::pair<const char*, const std::string*> texts[] = {
      {"user_id", &user_id_}, {"email", &email_}, {"scope", &scope_},
      {"refresh_token", &refresh_token_}, {"access_token", &access_token_}};
  for (const auto& [name, value] : texts) {
    if (!value->empty()) root[name] = *value;
  }
  if (expires_at_ != absl::InfiniteFuture()) root["expires_at"] = std::to_string(absl::ToUnixSeconds(expires_at_));
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, root) + "\n";
}

bool Credential::ParseFromJson(std::string_view text) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return false;
  if (!root.isObject() && !root.isNull()) return false;
  if (root.isNull()) root = Json::Value(Json::objectValue);
  user_id_ = StringMember(root, "user_id");
  email_ = StringMember(root, "email");
  scope_ = StringMember(root, "scope");
  refresh_token_ = StringMember(root, "refresh_token");
  access_token_ = StringMember(root, "access_token");
  expires_at_ = absl::InfiniteFuture();
  int64_t seconds = 0;
  if (absl::SimpleAtoi(StringMember(root, "expires_at"), &seconds)) expires_at_ = absl::FromUnixSeconds(seconds);
  return true;
}

}  // namespace ombrel
