// Reading the JSON answers of the token endpoint and the metadata server without trusting their
// types: a member of an unexpected type reads as empty (or 0), never as a thrown conversion.
#ifndef CLIENT_PLENKO_API_TOKEN_RESPONSE_H_
#define CLIENT_PLENKO_API_TOKEN_RESPONSE_H_

#include <json/json.h>

#include <string>
#include <string_view>

#include "absl/time/time.h"

namespace ombrel {

// Parses `text` (comments not collected); false with the reader's error text in `*errors`.
bool ParseJson(std::string_view text, Json::Value* value, std::string* errors);
// The member `name` of `object` when it is a string, else "".
std::string JsonStringMember(const Json::Value& object, const char* name);

// The common part of a token answer.
struct TokenResponse {
  Json::Value root;
  std::string access_token;
  // Now plus "expires_in" seconds when that is an integer above 0, else the infinite future.
  absl::Time expires_at = absl::InfiniteFuture();

  std::string JsonString(const char* name) const { return JsonStringMember(root, name); }
};

// Parses a token answer. A body that is no JSON object logs "Failed to parse JSON response body,
// error: " with the reason (ERROR) and answers false.
bool ParseTokenResponse(std::string_view body, TokenResponse* out);

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_TOKEN_RESPONSE_H_
