#include "client/common/queryhelper.h"

#include <map>
#include <string>

#include "client/common/text_proto_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Item;
using plenko::ds::ItemQueryRequest;

struct MatchCase {
  const char* query;
  const char* item;
  bool match;
};

// Each row is one behaviour of one term; items carry `subscribed: true` where the unsubscribed
// rule would otherwise decide.
TEST(ItemMatchesQueryTest, Terms) {
  const MatchCase cases[] = {
      // Title words start the title or follow a space.
      {"title { operator: CONTAINS value: 'budget rev' }", "title: 'Annual Budget Review'", true},
      {"title { operator: CONTAINS value: 'budget-review' }", "title: 'Annual Budget Review'",
       false},
      {"title { operator: CONTAINS value: 'get' }", "title: 'Annual Budget Review'", false},
      {"title { operator: CONTAINS value: '__' }", "title: 'x'", true},
      {"title { operator: CONTAINS value: '__' invert: true }", "id: 'i'", false},
      {"title { operator: EQUALS value: 'Ab' }", "title: 'ab'", false},
      // MIME terms: positives are alternatives, inverted ones exclude.
      {"mime_type { value: 'pdf' } mime_type { value: 'doc' }", "mime_type: 'doc'", true},
      {"mime_type { value: 'pdf' } mime_type { value: 'pdf' invert: true }", "mime_type: 'pdf'",
       false},
      {"mime_type { value: 'pdf' }", "id: 'i'", false},
      {"mime_type { value: 'pdf' invert: true }", "id: 'i'", true},
      {"mime_type { value: 'pdf' is_shortcut: true }",
       "mime_type: 'sc' shortcut_details { target_mime_type: 'pdf' }", true},
      // Parents by stable id ignore the value; "root" reads as the root id.
      {"parent { value: 'zzz' stable_id: 4 }", "parent_stable_id: 4", true},
      {"parent { value: 'root' }", "parent: 'r1'", true},
      // Owners.
      {"owner { value: 'me' invert: true }", "owned_by_me: false", true},
      {"owner { value: 'a@x' }", "owner { email: 'a@x' }", true},
      // Trashed items of others count only inside a shared store, not its root.
      {"trashed: true", "trashed: true team_plenko_id: 't' id: 'i' subscribed: true", true},
      {"trashed: true", "trashed: true team_plenko_id: 't' id: 't'", false},
      {"trashed: true", "trashed: true id: 'i'", false},
      {"trashed: true", "trashed: true owned_by_me: true", true},
      // Presence matters.
      {"hidden: false", "id: 'i'", false},
      {"modified_date { operator: GREATER_THAN date_millis: 5 }", "modified_date_millis: 6", true},
      {"modified_date { operator: GREATER_THAN date_millis: 5 }", "id: 'i'", false},
      {"offline: false", "id: 'i'", true},
      {"offline: false", "property { key: 'pinned' bool_value: true }", false},
      {"spaces { space: PLENKO }", "spaces { space: ZARNOK_LUMBRA }", false},
      {"spaces { space: UNKNOWN }", "spaces { space: ZARNOK_LUMBRA }", true},
      {"shared_with_me: true", "shared_with_me_date_millis: 3", true},
      {"folder_feature { value: 'machineRoot' }", "folder_features: 'machineRoot'", true},
      {"workspace_id: 'w'", "workspace_id: 'v'", false},
      // Unsubscribed items without a parent only by id.
      {"", "subscribed: false", false},
      {"id: 'i'", "id: 'i' subscribed: false", true},
      // Shared stores: default corpus excludes their unsubscribed items.
      {"", "team_plenko_id: 't' id: 'i' parent: 'p' subscribed: false", false},
      {"parent { value: 'p' }", "team_plenko_id: 't' id: 'i' parent: 'p' subscribed: false", true},
      {"team_plenko_id: 't'", "team_plenko_id: 't' id: 'i' parent: 'p' subscribed: false", true},
      {"corpora: ALL", "team_plenko_id: 't' id: 'i' parent: 'p' subscribed: false", true},
      // Local properties with alternatives.
      {"local_property { property { key: 'k' int64_value: 2 } "
       "or_local_property_spec { property { key: 'j' } } }",
       "property { key: 'j' }", true},
      {"local_property { property { key: 'k' } invert: true }", "property { key: 'k' }", false},
  };
  for (const MatchCase& c : cases) {
    auto matcher =
        QueryMatcher::Create(ParseTextProto<ItemQueryRequest>(c.query), std::string("r1"));
    ASSERT_NE(matcher, nullptr) << c.query;
    EXPECT_EQ(ItemMatchesQuery(*matcher, ParseTextProto<Item>(c.item)), c.match)
        << c.query << " / " << c.item;
  }
}

TEST(QueryMatcherTest, RefusesQueriesItCannotEvaluate) {
  EXPECT_EQ(QueryMatcher::Create(ParseTextProto<ItemQueryRequest>("parent { value: 'root' }"),
                                 std::nullopt),
            nullptr);
  EXPECT_EQ(QueryMatcher::Create(ParseTextProto<ItemQueryRequest>("full_text { value: 'a' }"),
                                 std::string("r")),
            nullptr);
  EXPECT_NE(
      QueryMatcher::Create(ParseTextProto<ItemQueryRequest>("parent { value: 'p' }"), std::nullopt),
      nullptr);
}

class AncestorTest : public ::testing::Test {
 protected:
  void Add(const std::string& text) {
    Item item = ParseTextProto<Item>(text);
    items_[item.id()] = item;
  }
  ItemLookup Lookup() {
    return [this](std::string id) -> const Item* {
      auto found = items_.find(id);
      return found == items_.end() ? nullptr : &found->second;
    };
  }
  bool Matches(const std::string& query, const std::string& item) {
    auto matcher = QueryMatcher::Create(ParseTextProto<ItemQueryRequest>(query), std::string("r"));
    return ItemMatchesQueryAndAncestors(*matcher, ParseTextProto<Item>(item), Lookup());
  }
  std::map<std::string, Item> items_;
};

TEST_F(AncestorTest, WalksEveryParentChain) {
  Add("id: 'a' parent: 'missing' parent: 'b'");
  Add("id: 'b' parent: 'r'");
  Add("id: 'r' stable_id: 1");
  EXPECT_TRUE(Matches("ancestor { value: 'root' }", "id: 'x' parent: 'a'"));
  EXPECT_TRUE(Matches("ancestor { value: 'ignored' stable_id: 1 }", "id: 'x' parent: 'a'"));
  EXPECT_FALSE(Matches("ancestor { value: 'elsewhere' }", "id: 'x' parent: 'a'"));
}

TEST_F(AncestorTest, ParentCycleEndsTheWalk) {
  Add("id: 'a' parent: 'b'");
  Add("id: 'b' parent: 'a'");
  EXPECT_FALSE(Matches("ancestor { value: 'root' }", "id: 'x' parent: 'a'"));
}

TEST(IsQuerySupportedByTirsaTest, Refusals) {
  const struct {
    const char* query;
    bool supported;
  } cases[] = {
      {"full_text { value: 'a' }", true},
      {"full_text { value: 'a' } sort { type: RELEVANCE direction: DESCENDING }", true},
      {"full_text { value: 'a' } sort { type: TITLE direction: ASCENDING }", false},
      {"sort { type: RELEVANCE direction: DESCENDING }", false},
      {"shared_with_me: false", false},
      {"shared_with_me: true", true},
      {"offline: false", false},
      {"team_plenko_id: 'a' team_plenko_id: 'b'", false},
      {"sources { value: 's' }", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsQuerySupportedByTirsa(ParseTextProto<ItemQueryRequest>(c.query)), c.supported)
        << c.query;
  }
}

}  // namespace
}  // namespace ombrel
