// Type-checked reading of token answers.
#include "client/plenko_api/token_response.h"

#include <memory>

#include "client/base/logging.h"

namespace ombrel {

bool ParseJson(std::string_view text, Json::Value* value, std::string* errors) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), value, errors);
}

std::string JsonStringMember(const Json::Value& object, const char* name) {
  if (!object.isObject()) return "";
  const Json::Value& member = object[name];
  return member.isString() ? member.asString() : std::string();
}

bool ParseTokenResponse(std::string_view body, TokenResponse* out) {
  std::string errors;
  if (!ParseJson(body, &out->root, &errors) || !out->root.isObject()) {
    OMBREL_LOG(ERROR) << "Failed to parse JSON response body, error: "
                      << (errors.empty() ? std::string("not a JSON object") : errors);
    return false;
  }
  out->access_token = out->JsonString("access_token");
  const Json::Value& expires_in = out->root["expires_in"];
  const int64_t seconds = expires_in.isInt64() ? expires_in.asInt64() : 0;
  if (seconds > 0) out->expires_at = absl::Now() + absl::Seconds(seconds);
  return true;
}

}  // namespace ombrel
