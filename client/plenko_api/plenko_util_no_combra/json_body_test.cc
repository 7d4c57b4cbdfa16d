// The body builders: absent members vanish, and the compact text is exactly what the service reads.
#include "client/plenko_api/plenko_util_no_combra/json_body.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace ombrel {
namespace json {
namespace {

TEST(MakeObjectTest, LeavesAbsentMembersOut) {
  const Json::Value all_absent = MakeObject({{"a", Json::Value()}, {"b", Json::Value()}});
  EXPECT_TRUE(all_absent.isNull());

  const Json::Value body = MakeObject({{"title", ""},
                                       {"parents", all_absent},
                                       {"starred", false},
                                       {"size", Json::Value()},
                                       {"title", "later"}});
  ASSERT_TRUE(body.isObject());
  EXPECT_EQ(body.getMemberNames(), (std::vector<std::string>{"starred", "title"}));
  EXPECT_EQ(body["title"].asString(), "later");
  EXPECT_FALSE(body["starred"].asBool());
}

struct CompactCase {
  const char* name;
  Json::Value value;
  std::string text;
};

TEST(WriteCompactTest, WritesCompactSortedTextEndingInALineFeed) {
  Json::Value object(Json::objectValue);
  object["b"] = 1;
  object["a"] = Json::Value(Json::arrayValue);
  object["a"].append("x");
  object["a"].append(Json::Value());
  object["a"].append(true);
  Json::Value nested(Json::objectValue);
  nested["q\"uote"] = "line\nbreak";
  nested["u"] = "\xc3\xa9";
  nested["d"] = 0.5;
  const std::vector<CompactCase> cases = {
      {"null", Json::Value(), "null\n"},
      {"members sorted, arrays compact", object, "{\"a\":[\"x\",null,true],\"b\":1}\n"},
      {"escapes", nested, "{\"d\":0.5,\"q\\\"uote\":\"line\\nbreak\",\"u\":\"\\u00e9\"}\n"},
      {"empty object", Json::Value(Json::objectValue), "{}\n"},
  };
  for (const CompactCase& c : cases) {
    EXPECT_EQ(WriteCompact(c.value), c.text) << c.name;
  }
}

}  // namespace
}  // namespace json
}  // namespace ombrel
