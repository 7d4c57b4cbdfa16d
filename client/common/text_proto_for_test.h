// Test helper: messages written in text format, for tables of queries and items. Required fields
// may be left out, as the library's own requests often leave them. Tests only.

#ifndef CLIENT_COMMON_TEXT_PROTO_FOR_TEST_H_
#define CLIENT_COMMON_TEXT_PROTO_FOR_TEST_H_

#include <string>

#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace ombrel {

// The message `text` describes; a text that does not parse fails the test.
template <typename Message>
Message ParseTextProto(const std::string& text) {
  Message message;
  google::protobuf::TextFormat::Parser parser;
  parser.AllowPartialMessage(true);
  EXPECT_TRUE(parser.ParseFromString(text, &message)) << text;
  return message;
}

}  // namespace ombrel

#endif  // CLIENT_COMMON_TEXT_PROTO_FOR_TEST_H_
