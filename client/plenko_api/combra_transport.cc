// The service's transport error handler: a 500 whose first error reason is "authError" is
// handled as a 401.
#include "client/plenko_api/combra_transport.h"

#include <json/json.h>

#include <limits>
#include <memory>
#include <string>

#include "apiclient/transport/http_request.h"
#include "base/logging.h"

namespace ombrel {
namespace {

// The first string "reason" of the body's error.errors list, or empty. A body that is not JSON
// or lacks that shape has none.
std::string FirstErrorReason(const std::string& body) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors)) return "";
  if (!root.isObject() || !root["error"].isObject()) return "";
  const Json::Value& list = root["error"]["errors"];
  if (!list.isArray()) return "";
  for (const Json::Value& error : list) {
    if (error.isObject() && error["reason"].isString()) return error["reason"].asString();
  }
  return "";
}

// The body's bytes from the reader's position; the reader is set back to its first byte so that
// the processor and the caller can read the whole body again.
std::string ReadBodyAndRewind(zarnokapis_client::DataReader* reader) {
  std::string body;
  reader->ReadToString(std::numeric_limits<int64_t>::max(), &body);
  reader->SetOffset(0);
  return body;
}

}  // namespace

void OmbrelHttpTransportErrorHandler::HandleHttpErrorAsync(
    int retry_count, zarnokapis_client::HttpRequest* request, Decision decision) {
  zarnokapis_client::HttpRequestState* state = request->mutable_state();
  zarnokapis_client::DataReader* body = request->response()->body_reader();
  if (state->http_code() == 500 && body != nullptr &&
      FirstErrorReason(ReadBodyAndRewind(body)) == "authError") {
    LOG(INFO) << "Found a 500 with an embedded AuthError, changing http code to 401";
    state->set_http_code(401);
  }
  HttpTransportErrorHandler::HandleHttpErrorAsync(retry_count, request, std::move(decision));
}

}  // namespace ombrel
