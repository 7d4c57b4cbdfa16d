#include "client/plenko_api/plenko_util_no_combra/json_parser.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace ombrel {
namespace json {
namespace {

// What each getter makes of one JSON value; nullopt where the getter refuses it.
struct GetterCase {
  const char* json;
  std::optional<std::string> string;
  std::optional<bool> boolean;
  std::optional<int32_t> int32;
  std::optional<double> real;
  std::optional<int64_t> int64;
};

const GetterCase kGetterCases[] = {
    {R"("text")", "text", {}, {}, {}, {}},
    {R"("true")", "true", {}, {}, {}, {}},
    {R"("5")", "5", {}, {}, {}, 5},
    {R"("42")", "42", {}, {}, {}, 42},
    {R"("")", "", {}, {}, {}, 0},
    {R"(" 7")", " 7", {}, {}, {}, 7},
    {R"("-12")", "-12", {}, {}, {}, -12},
    {R"("4a")", "4a", {}, {}, {}, {}},
    {R"("7 ")", "7 ", {}, {}, {}, {}},
    {R"("99999999999999999999")", "99999999999999999999", {}, {}, {}, INT64_MAX},
    {R"("-99999999999999999999")", "-99999999999999999999", {}, {}, {}, INT64_MIN},
    {"true", {}, true, {}, {}, {}},
    {"false", {}, false, {}, {}, {}},
    {"null", {}, {}, {}, {}, {}},
    {"1", {}, {}, 1, 1.0, 1},
    {"5", {}, {}, 5, 5.0, 5},
    {"3.0", {}, {}, 3, 3.0, 3},
    {"3.5", {}, {}, {}, 3.5, {}},
    {"2147483647", {}, {}, 2147483647, 2147483647.0, 2147483647},
    {"2147483648", {}, {}, {}, 2147483648.0, 2147483648},
    {"-2147483648", {}, {}, INT32_MIN, -2147483648.0, INT32_MIN},
    {"9223372036854775807", {}, {}, {}, 9223372036854775807.0, INT64_MAX},
    {"9223372036854775808", {}, {}, {}, 9223372036854775808.0, {}},
    {"-9223372036854775808", {}, {}, {}, -9223372036854775808.0, INT64_MIN},
    {"1e300", {}, {}, {}, 1e300, {}},
    {"[1]", {}, {}, {}, {}, {}},
    {R"({"a":1})", {}, {}, {}, {}, {}},
};

TEST(JsonParserTest, GettersReadOnlyTheirOwnKind) {
  for (const GetterCase& c : kGetterCases) {
    SCOPED_TRACE(c.json);
    Parser parser;
    parser.Parse(c.json);
    ASSERT_FALSE(parser.failed()) << parser.error();

    std::string text = "untouched";
    EXPECT_EQ(parser.GetString(&text), c.string.has_value());
    EXPECT_EQ(text, c.string.value_or("untouched"));
    EXPECT_EQ(parser.GetStringOr("fallback"), c.string.value_or("fallback"));

    bool boolean = false;
    EXPECT_EQ(parser.GetBool(&boolean), c.boolean.has_value());
    EXPECT_EQ(boolean, c.boolean.value_or(false));
    EXPECT_EQ(parser.GetBoolOr(true), c.boolean.value_or(true));

    int32_t int32 = -77;
    EXPECT_EQ(parser.GetInt(&int32), c.int32.has_value());
    EXPECT_EQ(int32, c.int32.value_or(-77));

    double real = -77.5;
    EXPECT_EQ(parser.GetDouble(&real), c.real.has_value());
    EXPECT_EQ(real, c.real.value_or(-77.5));

    int64_t int64 = -77;
    EXPECT_EQ(parser.GetInt64(&int64, 10), c.int64.has_value());
    EXPECT_EQ(int64, c.int64.value_or(-77));
  }
}

TEST(JsonParserTest, GetInt64UsesTheGivenBase) {
  Parser parser;
  parser.Parse(R"("ff")");
  int64_t value = 0;
  EXPECT_TRUE(parser.GetInt64(&value, 16));
  EXPECT_EQ(value, 255);
  EXPECT_FALSE(parser.GetInt64(&value, 10));
}

TEST(JsonParserTest, StringBytesAreReadInPlaceWithEmbeddedNul) {
  Parser parser;
  parser.Parse(R"("a\u0000b")");
  const char* begin = nullptr;
  const char* end = nullptr;
  ASSERT_TRUE(parser.GetStringBytes(&begin, &end));
  EXPECT_EQ(std::string(begin, end), std::string("a\0b", 3));
  int64_t number = 0;
  parser.Parse(R"("1\u00002")");
  EXPECT_FALSE(parser.GetInt64(&number, 10));
}

TEST(JsonParserTest, FailedReadsLeaveTheInvalidValue) {
  const char* const kBad[] = {"",    "   ",       "{",          R"({"a":})",     "tru",
                              "NaN", "-Infinity", R"({"a" 1})", "\"unterminated"};
  for (const char* text : kBad) {
    SCOPED_TRACE(text);
    Parser parser;
    parser.Parse(text);
    EXPECT_TRUE(parser.failed());
    EXPECT_EQ(&parser.current(), &InvalidValue());
    EXPECT_FALSE(parser.error().empty());
    std::string out = "kept";
    EXPECT_FALSE(parser.GetString(&out));
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(parser.GetStringOr("d"), "d");
  }
}

TEST(JsonParserTest, ErrorNamesLineAndColumn) {
  Parser parser;
  parser.Parse("{\n  \"a\": ?\n}");
  ASSERT_TRUE(parser.failed());
  EXPECT_NE(parser.error().find("Line 2, Column 8"), std::string::npos) << parser.error();
}

TEST(JsonParserTest, NewParserHasNoDocument) {
  Parser parser;
  EXPECT_TRUE(parser.failed());
  EXPECT_TRUE(parser.error().empty());
  EXPECT_FALSE(parser.IsObject());
}

TEST(JsonParserTest, ReparsingAfterFailureSucceedsAndTheReverse) {
  Parser parser;
  parser.Parse("{");
  ASSERT_TRUE(parser.failed());
  parser.Parse(R"({"a":1})");
  EXPECT_FALSE(parser.failed());
  EXPECT_TRUE(parser.error().empty());
  parser.Parse("]");
  EXPECT_TRUE(parser.failed());
}

std::string NestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParserTest, NestingPastTheLimitIsAFailedReadNotACrash) {
  struct {
    int depth;
    bool fails;
  } const kCases[] = {{1000, false}, {1001, true}, {100000, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.depth);
    Parser parser;
    parser.Parse(NestedArrays(c.depth));
    EXPECT_EQ(parser.failed(), c.fails);
    EXPECT_EQ(parser.error().empty(), !c.fails);
  }
  Parser object_parser;
  std::string deep_objects;
  for (int i = 0; i < 5000; ++i) deep_objects += "{\"a\":";
  deep_objects += "1" + std::string(5000, '}');
  object_parser.Parse(deep_objects);
  EXPECT_TRUE(object_parser.failed());
}

TEST(JsonParserTest, ReaderDefaults) {
  struct {
    const char* text;
    const char* member;
    int expected;
  } const kCases[] = {
      {R"({"a":1} trailing garbage)", "a", 1},
      {"// leading comment\n{\"a\": /* inline */ 2}", "a", 2},
      {R"({"a":1,"a":3})", "a", 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Parser parser;
    parser.Parse(c.text);
    ASSERT_FALSE(parser.failed()) << parser.error();
    EXPECT_EQ(parser.current()[c.member].asInt(), c.expected);
  }
}

TEST(JsonParserTest, ParseStopsAtTheGivenLength) {
  const char text[] = R"({"a":1}{)";
  Parser parser;
  parser.Parse(text, 7);
  EXPECT_FALSE(parser.failed());
  parser.Parse(text, 6);
  EXPECT_TRUE(parser.failed());
}

TEST(JsonParserTest, MembersInByteOrderAndCursorRestored) {
  Parser parser;
  parser.Parse(R"({"b":"2","a":"1","B":"0","ab":"3"})");
  const Json::Value* object = &parser.current();
  std::vector<std::string> seen;
  parser.ForEachMember([&](absl::string_view name) {
    seen.push_back(std::string(name) + "=" + parser.GetStringOr(""));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"B=0", "a=1", "ab=3", "b=2"}));
  EXPECT_EQ(&parser.current(), object);
}

TEST(JsonParserTest, ElementsInIndexOrderAndCursorRestored) {
  Parser parser;
  parser.Parse(R"(["x", 1, "y"])");
  const Json::Value* array = &parser.current();
  std::vector<std::string> seen;
  parser.ForEachElement([&] { seen.push_back(parser.GetStringOr("-")); });
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "-", "y"}));
  EXPECT_EQ(&parser.current(), array);

  int calls = 0;
  parser.ForEachMember([&](absl::string_view) { ++calls; });
  parser.Parse(R"({"a":1})");
  parser.ForEachElement([&] { ++calls; });
  EXPECT_EQ(calls, 0);
}

struct WalkTarget {
  std::vector<std::string> written;
};

void WriteMemberA(Parser* parser, WalkTarget* target) {
  target->written.push_back("a:" + parser->GetStringOr("?"));
}
void WriteMemberB(Parser* parser, WalkTarget* target) {
  target->written.push_back("b:" + parser->GetStringOr("?"));
}

const FieldTable<WalkTarget>& WalkTestTable() {
  static const auto* const fields =
      new FieldTable<WalkTarget>{{"a", &WriteMemberA}, {"bb", &WriteMemberB}};
  return *fields;
}

TEST(JsonParserTest, ParseFieldsWalksTheTable) {
  struct {
    const char* text;
    bool result;
    std::vector<std::string> written;
  } const kCases[] = {
      {R"({"bb":"2","A":"x","a":"1","b":"y","c":{"a":"nested"}})", true, {"a:1", "b:2"}},
      {R"({})", true, {}},
      {R"({"a":5})", true, {"a:?"}},
      {"[1,2]", false, {}},
      {R"("a")", false, {}},
      {"{", false, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Parser parser;
    parser.Parse(c.text);
    const Json::Value* before = &parser.current();
    WalkTarget target;
    EXPECT_EQ(ParseFields(&parser, WalkTestTable(), &target), c.result);
    EXPECT_EQ(target.written, c.written);
    EXPECT_EQ(&parser.current(), before);
  }
}

}  // namespace
}  // namespace json
}  // namespace ombrel
