// Helpers of the direct-JSON mapping tests: run a reader over inline JSON and compare messages
// with their expected text form (ParseTextProto).

#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_JSON_TEST_UTIL_FOR_TEST_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_JSON_TEST_UTIL_FOR_TEST_H_

#include <string>

#include "client/common/text_proto_for_test.h"
#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace no_combra {

// Parses `json` and runs `read` on a fresh message with the parser on the root value; returns what
// `read` filled. `json` must parse.
template <typename M, typename Read>
M ReadJson(const std::string& json, Read read) {
  json::Parser parser;
  parser.Parse(json);
  EXPECT_FALSE(parser.failed()) << json << ": " << parser.error();
  M message;
  read(&parser, &message);
  return message;
}

// The one-line text form of the message that `text` describes.
template <typename M>
std::string Canonical(const std::string& text) {
  return ParseTextProto<M>(text).ShortDebugString();
}

}  // namespace no_combra
}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_JSON_TEST_UTIL_FOR_TEST_H_
