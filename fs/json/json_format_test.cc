#include "fs/json/json_format.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fs/json/json_format_test.pb.h"
#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

using json_test::AllTypes;

constexpr uint64_t kServiceOptions = JsonFormat::kCamelCaseNames | JsonFormat::kIgnoreUnknownFields;

std::string Print(const JsonFormat& format, const google::protobuf::Message& message) {
  std::string out;
  EXPECT_TRUE(format.PrintToString(message, &out));
  return out;
}

TEST(JsonFormatPrintTest, CompactObjectInFieldNumberOrderWithEmptyRepeatedFields) {
  AllTypes message;
  message.set_text("hi");
  message.set_small_count(-5);
  message.set_default_flag(false);  // Set to its default: still present.
  message.mutable_inner();
  message.set_color(json_test::GREEN);
  EXPECT_EQ(Print(JsonFormat(), message),
            R"({"small_count":-5,"color":7,"text":"hi","inner":{},"values":[],"items":[],)"
            R"("names":[],"default_flag":false})");
  EXPECT_EQ(Print(JsonFormat(JsonFormat::kOmitEmptyRepeated | JsonFormat::kEnumsAsNames |
                             JsonFormat::kCamelCaseNames),
                  message),
            R"({"smallCount":-5,"color":"GREEN","text":"hi","inner":{},"defaultFlag":false})");
}

TEST(JsonFormatPrintTest, SixtyFourBitIntegersBeyondTwoToTheFiftyThirdFailUnlessQuotedOrAllowed) {
  struct Case {
    int64_t value;
    uint64_t options;
    const char* expected;  // null: the print fails
  };
  const Case cases[] = {
      {int64_t{1} << 53, 0, R"({"big_count":9007199254740992})"},
      {-(int64_t{1} << 53), 0, R"({"big_count":-9007199254740992})"},
      {(int64_t{1} << 53) + 1, 0, nullptr},
      {-(int64_t{1} << 53) - 1, 0, nullptr},
      {int64_t{1} << 60, JsonFormat::kQuote64BitIntegers, R"({"big_count":"1152921504606846976"})"},
      {int64_t{1} << 60, JsonFormat::kAllowImpreciseIntegers,
       R"({"big_count":1152921504606846976})"},
  };
  for (const Case& c : cases) {
    AllTypes message;
    message.set_big_count(c.value);
    std::string out;
    bool ok = JsonFormat(c.options | JsonFormat::kOmitEmptyRepeated).PrintToString(message, &out);
    EXPECT_EQ(ok, c.expected != nullptr) << c.value;
    if (c.expected != nullptr) {
      EXPECT_EQ(out, c.expected);
    }
  }
  AllTypes unsigned_message;
  unsigned_message.set_unsigned_big((uint64_t{1} << 53) + 1);
  std::string out;
  EXPECT_FALSE(JsonFormat().PrintToString(unsigned_message, &out));
  // A failure deep in a repeated sub-message fails the whole print.
  AllTypes nested;
  nested.add_values(1);
  nested.add_values(std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(JsonFormat().PrintToString(nested, &out));
}

TEST(JsonFormatPrintTest, FloatingPointAndNonFiniteValues) {
  AllTypes message;
  message.set_ratio(0.1);
  message.set_narrow_ratio(0.1f);
  EXPECT_EQ(Print(JsonFormat(), message), R"({"ratio":0.10000000000000001,"narrow_ratio":0.1,)"
                                          R"("values":[],"items":[],"names":[]})");
  AllTypes odd;
  odd.set_ratio(std::nan(""));
  odd.set_narrow_ratio(-std::numeric_limits<float>::infinity());
  std::string out;
  EXPECT_FALSE(JsonFormat().PrintToString(odd, &out));
  EXPECT_EQ(Print(JsonFormat(JsonFormat::kNonFiniteStrings | JsonFormat::kOmitEmptyRepeated), odd),
            R"({"ratio":"NaN","narrow_ratio":"-Infinity"})");
  EXPECT_EQ(Print(JsonFormat(JsonFormat::kNonFiniteLiterals | JsonFormat::kOmitEmptyRepeated), odd),
            R"({"ratio":NaN,"narrow_ratio":-Infinity})");
}

TEST(JsonFormatPrintTest, StringsEscapeControlHtmlAndSeparatorCharacters) {
  AllTypes message;
  message.set_text(std::string("a<b>&\"\\\x1b\n\xE2\x80\xA8\xE2\x80\xA9\xC3\xA9", 17));
  EXPECT_EQ(Print(JsonFormat(JsonFormat::kOmitEmptyRepeated), message),
            R"({"text":"a\u003cb\u003e\u0026\"\\\u001b\n\u2028\u2029)"
            "\xC3\xA9"
            R"("})");
  EXPECT_EQ(Print(JsonFormat(JsonFormat::kOmitEmptyRepeated | JsonFormat::kMinimalEscaping |
                             JsonFormat::kKeepHtmlCharacters),
                  message),
            "{\"text\":\"a<b>&\\\"\\\\\x1b\n\xE2\x80\xA8\xE2\x80\xA9\xC3\xA9\"}");
}

TEST(JsonFormatPrintTest, BytesAsPaddedBase64AndMapsInKeyOrder) {
  AllTypes message;
  message.set_data(std::string("\xfb\xff", 2));
  (*message.mutable_names())[10] = "ten";
  (*message.mutable_names())[9] = "nine";
  (*message.mutable_names())[-1] = "minus";
  const JsonFormat format(JsonFormat::kOmitEmptyRepeated);
  EXPECT_EQ(Print(format, message),
            R"({"data":"+/8=","names":[{"key":-1,"value":"minus"},{"key":9,"value":"nine"},)"
            R"({"key":10,"value":"ten"}]})");
  EXPECT_EQ(Print(JsonFormat(JsonFormat::kOmitEmptyRepeated | JsonFormat::kWebSafeBase64), message)
                .substr(0, 15),
            R"({"data":"-_8=",)");
}

class JsonFormatParseTest : public ::testing::Test {
 protected:
  JsonFormatParseTest() : format_(kServiceOptions) {
    format_.SetErrorCallback(std::make_shared<JsonFormat::ErrorCallback>(
        [this](int line, int column, const std::string& message) {
          errors_.push_back(std::to_string(line) + ":" + std::to_string(column) + " " + message);
        }));
  }

  JsonFormat format_;
  std::vector<std::string> errors_;
};

TEST_F(JsonFormatParseTest, SchemaAndCamelCaseKeysReadAlikeAndUnknownKeysAreSkippedAtAnyDepth) {
  AllTypes by_schema;
  ASSERT_TRUE(format_.ParseFromString(
      R"({"small_count":3,"big_count":"12","inner":{"label":"x","extra":[1,{"a":2}]},)"
      R"("unknown":{"deep":true},"items":[{"label":"y"}],"values":[1,"2"]})",
      &by_schema));
  AllTypes by_camel;
  ASSERT_TRUE(format_.ParseFromString(
      R"({"smallCount":3,"bigCount":12,"inner":{"label":"x"},"items":[{"label":"y","z":0}],)"
      R"("values":["1",2]})",
      &by_camel));
  EXPECT_EQ(by_schema.SerializePartialAsString(), by_camel.SerializePartialAsString());
  EXPECT_EQ(by_camel.big_count(), 12);
  EXPECT_EQ(by_camel.items(0).label(), "y");
  EXPECT_EQ(by_camel.values(1), 2);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(JsonFormatParseTest, EnumerationsByNameOrBareNumberOnly) {
  struct Case {
    const char* text;
    bool ok;
    const char* error;
  };
  const Case cases[] = {
      {R"({"color":"GREEN"})", true, ""},
      {R"({"color":7})", true, ""},
      {R"({"color":"7"})", false, "1:10 Expected an identifier or an unquoted integer."},
      {R"({"color":3})", false, "Unknown enumeration value of 3 for field color."},
      {R"({"color":"BLUE"})", false, "Unknown enumeration value of \"BLUE\""},
      {R"({"color":true})", false, "Expected an enumeration value for field color."},
  };
  for (const Case& c : cases) {
    errors_.clear();
    AllTypes message;
    EXPECT_EQ(format_.ParseFromString(c.text, &message), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(message.color(), json_test::GREEN) << c.text;
    } else {
      ASSERT_EQ(errors_.size(), 1u) << c.text;
      EXPECT_NE(errors_[0].find(c.error), std::string::npos) << errors_[0];
    }
  }
}

TEST_F(JsonFormatParseTest, MistypedAndOutOfRangeValuesFailWithoutEndingTheProcess) {
  const char* const cases[] = {
      R"({"small_count":"3"})",          R"({"small_count":2147483648})",
      R"({"small_count":1.5})",          R"({"unsigned_count":-1})",
      R"({"big_count":"12x"})",          R"({"big_count":9223372036854775808})",
      R"({"unsigned_big":-1})",          R"({"ratio":"0.5"})",
      R"({"enabled":1})",                R"({"text":5})",
      R"({"text":null})",                R"({"data":"%%"})",
      R"({"inner":"x"})",                R"({"inner":[]})",
      R"({"values":3})",                 R"({"items":[1]})",
      R"({"names":{"1":"a"}})",          R"([])",
      R"("text")",
  };
  for (const char* text : cases) {
    errors_.clear();
    AllTypes message;
    EXPECT_FALSE(format_.ParseFromString(text, &message)) << text;
    EXPECT_EQ(errors_.size(), 1u) << text;
  }
}

TEST_F(JsonFormatParseTest, SyntaxErrorsAndTrailingTextReportTheirPlace) {
  AllTypes message;
  message.set_text("old");
  EXPECT_FALSE(format_.ParseFromString("{\n  \"text\": \"a\",\n  oops\n}", &message));
  EXPECT_FALSE(message.has_text()) << "the message is cleared even when the text is invalid";
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].substr(0, 4), "3:3 ");

  errors_.clear();
  EXPECT_TRUE(format_.ParseFromString("{\"text\":\"a\"} \t\r\n\v", &message));
  EXPECT_FALSE(format_.ParseFromString("{\"text\":\"a\"}\n\f", &message));
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "2:1 The input string wasn't entirely consumed.");
}

TEST_F(JsonFormatParseTest, UnknownKeysFailWithoutTheIgnoreOptionAndNullNeedsAcceptNull) {
  JsonFormat strict(JsonFormat::kCamelCaseNames);
  AllTypes message;
  EXPECT_FALSE(strict.ParseFromString(R"({"smallCount":1,"other":2})", &message));
  EXPECT_FALSE(strict.ParseFromString(R"({"small_count":null})", &message));
  JsonFormat lenient(JsonFormat::kAcceptNull);
  ASSERT_TRUE(lenient.ParseFromString(R"({"small_count":null,"text":"t"})", &message));
  EXPECT_FALSE(message.has_small_count());
  EXPECT_FALSE(lenient.ParseFromString(R"({"smallCount":1})", &message))
      << "camelCase keys are read only under kCamelCaseNames";
}

TEST_F(JsonFormatParseTest, DeepNestingFailsCleanly) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "{\"inner\":";
  AllTypes message;
  EXPECT_FALSE(format_.ParseFromString(text, &message));
  EXPECT_EQ(errors_.size(), 1u);
}

TEST(JsonFormatRoundTripTest, PrintedTextParsesBackToTheSameMessage) {
  AllTypes message;
  message.set_small_count(-7);
  message.set_unsigned_count(4000000000u);
  message.set_big_count(-(int64_t{1} << 52));
  message.set_ratio(-2.5e-300);
  message.set_narrow_ratio(3.25f);
  message.set_enabled(true);
  message.set_color(json_test::RED);
  message.set_text("line\nbreak \"quoted\" <tag> \xE2\x80\xA8");
  message.set_data(std::string("\0\1\2", 3));
  message.add_items()->set_label("one");
  message.add_values(9);
  (*message.mutable_names())[3] = "three";
  for (uint64_t options : {uint64_t{0}, kServiceOptions | JsonFormat::kQuote64BitIntegers |
                                            JsonFormat::kEnumsAsNames}) {
    JsonFormat format(options);
    std::string text = Print(format, message);
    AllTypes back;
    ASSERT_TRUE(format.ParseFromString(text, &back)) << text;
    EXPECT_EQ(back.SerializePartialAsString(), message.SerializePartialAsString()) << text;
  }
}

TEST(JsonFormatDeathTest, UnsupportedOptionBitsAreRefusedAtConstruction) {
  EXPECT_DEATH(JsonFormat(uint64_t{1} << 19), "unsupported JSON format options");
}

}  // namespace
}  // namespace ombrel::fs
