#include "apiclient/util/uri_template.h"

#include <map>
#include <set>
#include <string>

#include "gtest/gtest.h"

namespace zarnokapis_client {
namespace {

// Expands from a table of values; a missing value is a failure.
UriTemplate::Appender TableAppender(const std::map<std::string, std::string>& values,
                                    std::map<std::string, UriTemplateConfig>* seen = nullptr) {
  return [values, seen](std::string_view name, const UriTemplateConfig& config,
                        std::string* out) -> absl::Status {
    if (seen != nullptr) (*seen)[std::string(name)] = config;
    auto it = values.find(std::string(name));
    if (it == values.end()) return absl::NotFoundError(std::string(name));
    UriTemplate::AppendValue(it->second, config, out);
    return absl::OkStatus();
  };
}

TEST(UriTemplateTest, ExpandsVariablesAndRecordsTheirNames) {
  std::string out;
  std::set<std::string> names;
  std::map<std::string, UriTemplateConfig> seen;
  EXPECT_TRUE(UriTemplate::Expand("files/{fileId}/x/{+path}/{/list*}",
                                  TableAppender({{"fileId", "a b/c"}, {"path", "p/q r"},
                                                 {"list", "v"}},
                                                &seen),
                                  &out, &names)
                  .ok());
  EXPECT_EQ(out, "files/a%20b%2Fc/x/p/q%20r/v");
  EXPECT_EQ(names, (std::set<std::string>{"fileId", "path", "list"}));
  EXPECT_TRUE(seen["list"].explode);
  EXPECT_EQ(seen["list"].prefix, "/");
  EXPECT_TRUE(seen["path"].allow_reserved);
  EXPECT_FALSE(seen["fileId"].allow_reserved);
  EXPECT_EQ(seen["fileId"].separator, ",");
}

TEST(UriTemplateTest, OperatorTable) {
  struct Row {
    const char* expression;
    const char* name;
    const char* prefix;
    const char* separator;
    bool named;
    bool reserved;
  };
  const Row rows[] = {{"v", "v", "", ",", false, false},  {"+v", "v", "", ",", false, true},
                      {"#v", "v", "#", ",", false, true}, {".v", "v", ".", ".", false, false},
                      {"/v", "v", "/", "/", false, false}, {";v", "v", ";", ";", true, false},
                      {"?v", "v", "?", "&", true, false}, {"&v", "v", "&", "&", true, false},
                      {"a,b", "a,b", "", ",", false, false}, {"", "", "", ",", false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expression);
    std::map<std::string, UriTemplateConfig> seen;
    std::string out;
    (void)UriTemplate::Expand(std::string("{") + row.expression + "}", TableAppender({}, &seen), &out,
                              nullptr);
    ASSERT_EQ(seen.count(row.name), 1u);
    const UriTemplateConfig& config = seen[row.name];
    EXPECT_EQ(config.prefix, row.prefix);
    EXPECT_EQ(config.separator, row.separator);
    EXPECT_EQ(config.named, row.named);
    EXPECT_EQ(config.allow_reserved, row.reserved);
  }
}

TEST(UriTemplateTest, FailedVariablesStayAsWrittenAndTheLastFailureIsAnswered) {
  std::string out;
  std::set<std::string> names;
  absl::Status status = UriTemplate::Expand("files/{fileId}/copy/{a}/{b}",
                                            TableAppender({{"a", "1"}}), &out, &names);
  EXPECT_EQ(status, absl::NotFoundError("b"));
  EXPECT_EQ(out, "files/{fileId}/copy/1/{b}");
  EXPECT_EQ(names, std::set<std::string>{"a"});
}

TEST(UriTemplateTest, UnclosedBraceIsMalformed) {
  std::string out;
  EXPECT_EQ(UriTemplate::Expand("a{b", TableAppender({}), &out, nullptr),
            absl::InvalidArgumentError("Malformed variable near 1 a{b"));
  EXPECT_EQ(out, "a");
  out.clear();
  EXPECT_TRUE(UriTemplate::Expand("", TableAppender({}), &out, nullptr).ok());
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace zarnokapis_client
