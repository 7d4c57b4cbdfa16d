// The stream's HTTP requests as the signed-in account.
#include "fs/core/stream/stream_http_requester.h"

#include <utility>

#include "absl/strings/match.h"
#include "client/base/logging.h"
#include "client/base/task_executor.h"

namespace ombrel::fs {
namespace {

bool MethodHasBody(HttpMethod method) { return method == kPost || method == kPut || method == kPatch; }

}  // namespace

StreamHttpRequester::StreamHttpRequester(std::shared_ptr<Credential> credential, std::shared_ptr<HttpSender> sender,
                                         std::string user_agent, TaskExecutor* executor,
                                         std::function<void(plenko::ds::Status)> report_auth_failure)
    : credential_(std::move(credential)), sender_(std::move(sender)), user_agent_(std::move(user_agent)),
      executor_(executor),
      report_auth_failure_(std::move(report_auth_failure)) {}

plenko::ds::Status StreamHttpRequester::StatusOfResponse(const HttpResponse& response) {
  if (response.status != plenko::ds::SUCCESS) return response.status;
  const int code = response.http_code;
  if (code >= 200 && code < 300) return plenko::ds::SUCCESS;
  if (code == 401) return plenko::ds::AUTH_ERROR;
  if (code == 403) return plenko::ds::PERMISSION_DENIED;
  if (code == 404) return plenko::ds::UNAVAILABLE_RESOURCE;
  if (code == 429 || code >= 500) return plenko::ds::TEMPORARILY_UNAVAILABLE;
  return plenko::ds::GENERIC_ERROR;
}

void StreamHttpRequester::SendHttpRequest(const std::string& url, HttpMethod method, const std::string& body,
                                          std::string content_type, EMMClientDelegate::AnswerCallback answer) {
  // The account's token never travels in the clear.
  if (!absl::StartsWithIgnoreCase(url, "https://")) {
    OMBREL_LOG(ERROR) << "Account request refused: not an https address";
    Answer(std::move(answer), plenko::ds::INVALID_ARGUMENT, "");
    return;
  }
  HttpRequestParams params;
  params.method = method;
  params.url = url;
  params.headers.emplace_back("User-Agent", user_agent_);
  if (!content_type.empty()) params.headers.emplace_back("Content-Type", std::move(content_type));
  if (MethodHasBody(method)) params.body = body;
  std::weak_ptr<bool> alive = alive_;
  credential_->RequestAccessToken([this, alive, params = std::move(params), answer = std::move(answer)](
                                      plenko::ds::Status status, const std::string& token) mutable {
    if (alive.expired()) return;
    if (status != plenko::ds::SUCCESS) {
      Answer(std::move(answer), status, "");
      return;
    }
    SendWithToken(std::move(params), token, std::move(answer));
  });
}

void StreamHttpRequester::SendWithToken(HttpRequestParams params, const std::string& token,
                                        EMMClientDelegate::AnswerCallback answer) {
  params.headers.emplace_back("Authorization", "Bearer " + token);
  std::weak_ptr<bool> alive = alive_;
  sender_->Send(std::move(params), [this, alive, token, answer = std::move(answer)](const HttpResponse& response) {
    if (alive.expired()) return;
    const plenko::ds::Status status = StatusOfResponse(response);
    if (status == plenko::ds::AUTH_ERROR) credential_->InvalidateAccessToken(token);
    Answer(answer, status, response.body);
  });
}

void StreamHttpRequester::Answer(EMMClientDelegate::AnswerCallback answer, plenko::ds::Status status,
                                 std::string body) {
  executor_->PostTask(OMBREL_FROM_HERE, [this, alive = std::weak_ptr<bool>(alive_), answer = std::move(answer), status,
                                         body = std::move(body)] {
    if (alive.expired()) return;
    if (status == plenko::ds::AUTH_ERROR || status == plenko::ds::SIGNED_IN_WITH_WRONG_ACCOUNT) {
      report_auth_failure_(status);
    }
    answer(status, body);
  });
}

}  // namespace ombrel::fs
