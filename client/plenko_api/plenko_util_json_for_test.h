// Test helpers for the conversions of REST resources: a JSON fixture parsed into a data-class
// capsule, and a message compared with its expected text form, presence of fields included.
#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_JSON_FOR_TEST_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_JSON_FOR_TEST_H_

#include <memory>
#include <string>

#include "apiclient/data/data_reader.h"
#include "google/protobuf/text_format.h"
#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"

namespace ombrel {

// `json` parsed into a new capsule of the data class T; the parse is expected to succeed.
template <typename T>
std::unique_ptr<T> ParseJsonFixture(const std::string& json) {
  auto capsule = T::NewCapsule();
  std::unique_ptr<zarnokapis_client::DataReader> reader(
      zarnokapis_client::NewInMemoryDataReader(new std::string(json)));
  EXPECT_TRUE(capsule->ParseFromReader(reader.get()).ok()) << json;
  return capsule;
}

// Expects `actual` to equal the message of its type written as `text` (text format).
template <typename Message>
void ExpectMessage(const Message& actual, const std::string& text) {
  Message expected;
  google::protobuf::TextFormat::Parser parser;
  parser.AllowPartialMessage(true);
  ASSERT_TRUE(parser.ParseFromString(text, &expected)) << text;
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(actual, expected))
      << "actual:   " << actual.ShortDebugString()
      << "\nexpected: " << expected.ShortDebugString();
}

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_JSON_FOR_TEST_H_
