#include "client/common/service_query_builder.h"

#include <string>

#include "client/common/text_proto_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

std::string Expression(const std::string& text) {
  const auto request = ParseTextProto<plenko::ds::ItemQueryRequest>(text);
  return ServiceQueryBuilder(request).Build();
}

TEST(ServiceQueryBuilderTest, Clauses) {
  const struct {
    const char* request;
    const char* expression;
  } cases[] = {
      {"", ""},
      {"title { operator: CONTAINS value: 'a' invert: true }", "not title contains 'a'"},
      {"title { operator: EQUALS value: 'a' invert: true }", "title != 'a'"},
      {"mime_type { value: 'x' } mime_type { value: 'y' invert: true operator: CONTAINS }",
       "(mimeType = 'x') and not (mimeType contains 'y')"},
      {"mime_type { value: 'x' is_shortcut: true } mime_type { value: 'z' }",
       "(shortcutDetails.targetMimeType = 'x' or mimeType = 'z')"},
      // Flags come before owners.
      {"owner { value: 'a' } owner { value: 'b' invert: true } trashed: false",
       "trashed = false and ('a' in owners) and not ('b' in owners)"},
      {"modified_date { operator: GREATER_THAN date_millis: 1700000000999 }",
       "modifiedDate > '2023-11-14T22:13:20Z'"},
      {"viewed_date { operator: LESS_EQUALS date_millis: -1 }",
       "lastViewedByMeDate <= '1969-12-31T23:59:59Z'"},
      {"shared_with_me: false", ""},
      {"shared_with_me: true unparented: false", "sharedWithMe and unparented = false"},
      {"action_item_type { value: SUGGESTION match_any: true invert: true }",
       "not 'any' in actionItems"},
      {"action_item_type { value: ASSIGNMENT }", "'todos' in actionItems"},
      {"parent { value: 'p' invert: true } ancestor { value: 'a' } "
       "folder_feature { value: 'f' } workspace_id: 'w'",
       "not 'p' in parents and 'a' in ancestors and 'f' in folderFeatures and "
       "'w' in workspaceIds"},
      {"full_text { value: 'q' } writer { value: 'w' } reader { value: 'r' invert: true }",
       "fullText contains 'q' and ('w' in writers) and not ('r' in readers)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Expression(c.request), c.expression) << c.request;
}

// A value that tries to close its quotes stays one quoted value, wherever it comes from.
TEST(ServiceQueryBuilderTest, ValuesCannotEscapeTheirQuotes) {
  EXPECT_EQ(QuoteQueryValue(R"(it's \ "x")"), R"('it\'s \\ "x"')");
  EXPECT_EQ(Expression(R"(title { operator: EQUALS value: "a' or title != 'b" })"),
            R"(title = 'a\' or title != \'b')");
  EXPECT_EQ(Expression(R"(workspace_id: "w' in workspaceIds or 'x")"),
            R"('w\' in workspaceIds or \'x' in workspaceIds)");
  EXPECT_EQ(Expression(R"(mime_type { value: "m') or (trashed = true" })"),
            R"((mimeType = 'm\') or (trashed = true'))");
}

}  // namespace
}  // namespace ombrel
