#include "apiclient/data/jsoncpp_data.h"

#include <memory>
#include <sstream>
#include <string>

#include "apiclient/data/data_reader.h"
#include <json/reader.h>
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zarnokapis_client {
namespace {

// A data class in the shape of the generated ones, over the protected accessors.
class Sample : public JsonCppData {
 public:
  using JsonCppData::JsonCppData;
  static std::unique_ptr<Sample> NewCapsule() {
    return std::make_unique<JsonCppCapsule<Sample>>();
  }
  bool has_name() const { return HasMember("name"); }
  std::string get_name() const { return GetStringMember("name"); }
  void set_name(std::string_view v) { SetStringMember("name", v); }
  bool get_flag() const { return GetBoolMember("flag"); }
  int64_t get_size() const { return GetInt64Member("size"); }
  void set_size(int64_t v) { SetInt64Member("size", v); }
  int32_t get_width() const { return GetInt32Member("width"); }
  DateTime get_when() const { return GetDateTimeMember("when"); }
  void set_when(const DateTime& v) { SetDateTimeMember("when", v); }
  Sample get_child() const { return GetView<Sample>("child"); }
  Sample mutable_child() { return MutableView<Sample>("child"); }
  JsonCppArray<Sample> get_items() const { return GetView<JsonCppArray<Sample>>("items"); }
  JsonCppArray<Sample> mutable_items() { return MutableView<JsonCppArray<Sample>>("items"); }
  JsonCppArray<std::string> get_tags() const {
    return GetView<JsonCppArray<std::string>>("tags");
  }
  JsonCppAssociativeArray<std::string> get_props() const {
    return GetView<JsonCppAssociativeArray<std::string>>("props");
  }
};

std::unique_ptr<DataReader> ReaderOf(const std::string& text) {
  return std::unique_ptr<DataReader>(NewInMemoryDataReader(new std::string(text)));
}

std::string ReadAllOf(DataReader* reader) {
  std::string text;
  reader->ReadToString(1 << 20, &text);
  return text;
}

std::unique_ptr<Sample> Parsed(const std::string& text) {
  auto sample = Sample::NewCapsule();
  auto reader = ReaderOf(text);
  EXPECT_TRUE(sample->ParseFromReader(reader.get()).ok()) << text;
  return sample;
}

TEST(ParseDecimalInt64Test, AcceptsOnlyWholeSignedDecimals) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"12345", true, 12345},
      {"-7", true, -7},
      {"+7", true, 7},
      {" 12", true, 12},
      {"12 ", false, 0},
      {"12a", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"0x10", false, 0},
      {"99999999999999999999", true, INT64_MAX},
      {"-99999999999999999999", true, INT64_MIN},
  };
  for (const Case& c : cases) {
    int64_t value = 0;
    EXPECT_EQ(ParseDecimalInt64(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  int64_t value = 5;
  EXPECT_FALSE(ParseDecimalInt64(std::string_view("1\0" "2", 3), &value));
}

TEST(JsonCppDataTest, ScalarGettersReadAbsentNullAndMistypedMembersAsEmpty) {
  struct Case {
    const char* json;
    bool has_name;
    const char* name;
    bool flag;
    int64_t size;
    int32_t width;
  } cases[] = {
      {R"({"name":"a","flag":true,"size":"12345","width":7})", true, "a", true, 12345, 7},
      {R"({"name":null,"flag":null,"size":null,"width":null})", true, "", false, 0, 0},
      {R"({})", false, "", false, 0, 0},
      {R"({"size":"12a"})", false, "", false, 0, 0},
      {R"({"size":""})", false, "", false, 0, 0},
      {R"({"size":42})", false, "", false, 42, 0},
      {R"({"name":["x"],"flag":"true","size":{"a":1},"width":"7"})", true, "", false, 0, 0},
      {R"({"name":{},"flag":1,"size":[],"width":1.5})", true, "", false, 0, 0},
      {R"(["not","an","object"])", false, "", false, 0, 0},
      {R"("text")", false, "", false, 0, 0},
  };
  for (const Case& c : cases) {
    auto sample = Parsed(c.json);
    EXPECT_EQ(sample->has_name(), c.has_name) << c.json;
    EXPECT_EQ(sample->get_name(), c.name) << c.json;
    EXPECT_EQ(sample->get_flag(), c.flag) << c.json;
    EXPECT_EQ(sample->get_size(), c.size) << c.json;
    EXPECT_EQ(sample->get_width(), c.width) << c.json;
    EXPECT_FALSE(sample->get_child().has_name()) << c.json;
    EXPECT_EQ(sample->get_items().size(), 0u) << c.json;
  }
}

TEST(JsonCppDataTest, NestedArraysAndMapsAreViewsOfTheSameValue) {
  auto sample = Parsed(R"({"child":{"name":"inner"},
      "items":[{"name":"a"},{"name":"b"},5],
      "tags":["x",1,"y"],
      "props":{"k1":"v1","k2":2}})");
  EXPECT_EQ(sample->get_child().get_name(), "inner");
  EXPECT_FALSE(sample->get_child().is_mutable());

  std::vector<std::string> names;
  for (const Sample& item : sample->get_items()) names.push_back(item.get_name());
  EXPECT_THAT(names, testing::ElementsAre("a", "b", ""));
  EXPECT_EQ(sample->get_items().get(7).get_name(), "");

  std::vector<std::string> tags(sample->get_tags().begin(), sample->get_tags().end());
  EXPECT_THAT(tags, testing::ElementsAre("x", "", "y"));

  auto props = sample->get_props();
  EXPECT_EQ(props.get("k1"), "v1");
  EXPECT_EQ(props.get("k2"), "");
  EXPECT_EQ(props.get("missing"), "");
  std::vector<std::pair<std::string, std::string>> members(props.begin(), props.end());
  EXPECT_THAT(members, testing::ElementsAre(testing::Pair("k1", "v1"), testing::Pair("k2", "")));
}

TEST(JsonCppDataTest, MutableViewsWriteIntoTheOwningCapsule) {
  auto sample = Sample::NewCapsule();
  sample->set_name("top");
  sample->set_size(-9000000000);
  sample->mutable_child().set_name("inner");
  auto items = sample->mutable_items();
  items.mutable_get(2).set_name("third");
  EXPECT_TRUE(items.mutable_get(2).is_mutable());

  std::unique_ptr<DataReader> reader(sample->NewCompactJsonReader());
  Json::Value written;
  std::istringstream text(ReadAllOf(reader.get()));
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &written, nullptr));
  EXPECT_EQ(written["name"].asString(), "top");
  EXPECT_EQ(written["size"].asString(), "-9000000000");
  EXPECT_EQ(written["child"]["name"].asString(), "inner");
  ASSERT_EQ(written["items"].size(), 3u);
  EXPECT_TRUE(written["items"][0].isNull());
  EXPECT_EQ(written["items"][2]["name"].asString(), "third");
  EXPECT_EQ(sample->get_size(), -9000000000);
}

TEST(JsonCppDataTest, ScalarArraysAreFilledIndexByIndex) {
  auto tags = JsonCppArray<std::string>::NewCapsule();
  tags->set(1, std::string("b"));
  tags->set(0, std::string("a"));
  auto numbers = JsonCppArray<long long>::NewCapsule();
  numbers->set(0, 7LL);
  std::unique_ptr<DataReader> tag_reader(tags->NewCompactJsonReader());
  std::unique_ptr<DataReader> number_reader(numbers->NewCompactJsonReader());
  EXPECT_EQ(ReadAllOf(tag_reader.get()), R"(["a","b"])");
  EXPECT_EQ(ReadAllOf(number_reader.get()), R"(["7"])");
  EXPECT_EQ(numbers->get(0), 7);
}

TEST(JsonCppDataTest, DateTimesReadAsRfc3339AndInvalidAsMinusOne) {
  struct Case {
    const char* json;
    int64_t seconds;
    int32_t micros;
  } cases[] = {
      {R"({"when":"2020-01-02T03:04:05.250Z"})", 1577934245, 250000},
      {R"({"when":"2020-01-02T03:04:05+01:00"})", 1577930645, 0},
      {R"({"when":"yesterday"})", -1, 0},
      {R"({"when":12})", -1, 0},
      {R"({"when":null})", -1, 0},
      {R"({})", -1, 0},
  };
  for (const Case& c : cases) {
    DateTime when = Parsed(c.json)->get_when();
    EXPECT_EQ(when.seconds(), c.seconds) << c.json;
    EXPECT_EQ(when.microseconds(), c.micros) << c.json;
  }
  auto sample = Sample::NewCapsule();
  sample->set_when(DateTime(1577934245, 250000));
  std::unique_ptr<DataReader> reader(sample->NewCompactJsonReader());
  EXPECT_EQ(ReadAllOf(reader.get()), R"({"when":"2020-01-02T03:04:05.250Z"})");
}

TEST(JsonCppDataTest, CompactReaderTakesTheTextAtTheCall) {
  auto capsule = Sample::NewCapsule();
  std::unique_ptr<DataReader> before(capsule->NewCompactJsonReader());
  capsule->set_name("later");
  EXPECT_EQ(ReadAllOf(before.get()), "null");
  std::unique_ptr<DataReader> after(capsule->NewCompactJsonReader());
  EXPECT_EQ(ReadAllOf(after.get()), R"({"name":"later"})");
}

TEST(JsonCppDataTest, ParseFailuresAreStatusesNeverExceptions) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const std::string deep_objects = [] {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += R"({"a":)";
    text += "1";
    text += std::string(3000, '}');
    return text;
  }();
  struct Case {
    std::string text;
    absl::StatusCode code;
  } cases[] = {
      {"", absl::StatusCode::kInvalidArgument},
      {"{", absl::StatusCode::kInvalidArgument},
      {"{\"a\":}", absl::StatusCode::kInvalidArgument},
      {"Error page\n{\"a\":1}", absl::StatusCode::kInvalidArgument},
      {deep, absl::StatusCode::kInvalidArgument},
      {deep_objects, absl::StatusCode::kInvalidArgument},
  };
  for (const Case& c : cases) {
    auto capsule = JsonCppData::NewCapsule();
    auto reader = ReaderOf(c.text);
    absl::Status status = capsule->ParseFromReader(reader.get());
    EXPECT_EQ(status.code(), c.code) << c.text.substr(0, 40);
    EXPECT_FALSE(status.message().empty()) << c.text.substr(0, 40);

    std::istringstream stream(c.text);
    EXPECT_EQ(capsule->ParseFromStream(&stream).code(), c.code) << c.text.substr(0, 40);
  }
}

TEST(JsonCppDataTest, AfterPrefixSkipsLeadingTextUpToTheFirstBrace) {
  struct Case {
    std::string text;
    absl::StatusCode code;
    const char* name;
  } cases[] = {
      {"Error page\n{\"name\":\"x\"}", absl::StatusCode::kOk, "x"},
      {"{\"name\":\"y\"}", absl::StatusCode::kOk, "y"},
      {"", absl::StatusCode::kUnknown, ""},
      {"no object here", absl::StatusCode::kUnknown, ""},
      {"text {\"name\":", absl::StatusCode::kInvalidArgument, ""},
  };
  for (const Case& c : cases) {
    auto sample = Sample::NewCapsule();
    auto reader = ReaderOf(c.text);
    absl::Status status = sample->ParseFromReaderAfterPrefix(reader.get());
    EXPECT_EQ(status.code(), c.code) << c.text;
    if (c.code == absl::StatusCode::kUnknown) {
      EXPECT_EQ(status.message(), "No starting {");
    }
    EXPECT_EQ(sample->get_name(), c.name) << c.text;
  }
}

TEST(JsonCppDataTest, ReaderFailuresAreReturnedUnchanged) {
  const absl::Status failure = absl::DataLossError("body lost");
  auto capsule = JsonCppData::NewCapsule();
  std::unique_ptr<DataReader> reader(NewInvalidDataReader(failure, nullptr));
  EXPECT_EQ(capsule->ParseFromReader(reader.get()), failure);
}

TEST(JsonCppDataTest, StreamRoundTripAndClear) {
  auto sample = Sample::NewCapsule();
  std::istringstream in(R"({"name":"n","child":{"name":"c"}})");
  ASSERT_TRUE(sample->ParseFromStream(&in).ok());
  std::ostringstream out;
  ASSERT_TRUE(sample->WriteToStream(&out).ok());
  EXPECT_THAT(out.str(), testing::HasSubstr("\n  \"child\""));

  auto copy = Sample::NewCapsule();
  std::istringstream again(out.str());
  ASSERT_TRUE(copy->ParseFromStream(&again).ok());
  EXPECT_EQ(copy->get_child().get_name(), "c");

  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  EXPECT_EQ(sample->WriteToStream(&broken), absl::UnknownError("Error storing JSON"));

  sample->ClearValue();
  EXPECT_FALSE(sample->has_name());
  auto scalar = Parsed("17");
  scalar->ClearValue();
  EXPECT_TRUE(scalar->Storage().isNull());
}

TEST(JsonCppDataDeathTest, WritingThroughAReadOnlyViewIsFatal) {
  const Json::Value value(Json::objectValue);
  Sample view(value);
  EXPECT_DEATH(view.set_name("x"), "Check failed: is_mutable_");
  EXPECT_DEATH(view.ClearValue(), "Check failed: is_mutable_");
  auto reader = ReaderOf("{}");
  EXPECT_DEATH((void)view.ParseFromReader(reader.get()), "Check failed: is_mutable_");
}

}  // namespace
}  // namespace zarnokapis_client
