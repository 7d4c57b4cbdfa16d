// How a stream sends its device-compliance client's requests: as the signed-in account, over the
// account's HTTP stack, with the account's access token. The token goes only to https addresses;
// a 401 answer makes the credential forget that token, so the next request gets a fresh one. An
// answer that says the account's authorization failed, or that the wrong account is signed in, is
// first reported to the stream's owner (the account core signs the account out), then handed to
// the requester.
//
// Threading: `SendHttpRequest` on the requester's executor, which is also where the credential
// is used (the account's thread); every answer is posted there, once. Answers that arrive after
// the requester is destroyed are dropped.
#ifndef FS_CORE_STREAM_STREAM_HTTP_REQUESTER_H_
#define FS_CORE_STREAM_STREAM_HTTP_REQUESTER_H_

#include <functional>
#include <memory>
#include <string>

#include "client/plenko_api/http_sender.h"
#include "fs/core/credential.h"
#include "fs/core/stream/emm_client.h"

namespace ombrel::fs {

class StreamHttpRequester {
 public:
  // `user_agent` is the account's, which every service request carries. `executor` is not owned
  // and must outlive the requester. `report_auth_failure` gets
  // AUTH_ERROR and SIGNED_IN_WITH_WRONG_ACCOUNT before the answer does.
  StreamHttpRequester(std::shared_ptr<Credential> credential, std::shared_ptr<HttpSender> sender,
                      std::string user_agent, TaskExecutor* executor, std::function<void(plenko::ds::Status)> report_auth_failure);
  StreamHttpRequester(const StreamHttpRequester&) = delete;
  StreamHttpRequester& operator=(const StreamHttpRequester&) = delete;

  // The delegate operation of the device-compliance client; an empty `content_type` sends no
  // content-type header, and only POST, PUT and PATCH carry the body.
  void SendHttpRequest(const std::string& url, HttpMethod method, const std::string& body, std::string content_type,
                       EMMClientDelegate::AnswerCallback answer);

  // The status of an HTTP answer: the transport's failure, SUCCESS for 2xx, else by code.
  static plenko::ds::Status StatusOfResponse(const HttpResponse& response);

 private:
  void SendWithToken(HttpRequestParams params, const std::string& token, EMMClientDelegate::AnswerCallback answer);
  // Posts the answer to the executor, reporting an authorization failure first.
  void Answer(EMMClientDelegate::AnswerCallback answer, plenko::ds::Status status, std::string body);

  const std::shared_ptr<Credential> credential_;
  const std::shared_ptr<HttpSender> sender_;
  const std::string user_agent_;
  TaskExecutor* const executor_;
  const std::function<void(plenko::ds::Status)> report_auth_failure_;
  const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_STREAM_HTTP_REQUESTER_H_
