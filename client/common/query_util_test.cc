#include "client/common/query_util.h"

#include <string>
#include <vector>

#include "client/common/text_proto_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::ItemQueryRequest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

ItemQueryRequest ParseQuery(const std::string& text) {
  return ParseTextProto<ItemQueryRequest>(text);
}

std::vector<std::string> MimeTerms(const ItemQueryRequest& query) {
  std::vector<std::string> terms;
  for (const auto& filter : query.mime_type()) {
    terms.push_back((filter.invert() ? "!" : "") + filter.value());
  }
  return terms;
}

struct CombineCase {
  const char* a;
  const char* b;
  bool ok;
  std::vector<std::string> mime_types;
};

TEST(CombineQueriesTest, MimeTypesAreIntersectedAndExclusionsKept) {
  const CombineCase cases[] = {
      {"mime_type { value: 'pdf' }", "mime_type { value: 'doc' }", false, {}},
      {"mime_type { value: 'pdf' } mime_type { value: 'doc' }",
       "mime_type { value: 'doc' }",
       true,
       {"doc"}},
      {"mime_type { value: 'pdf' }", "mime_type { value: 'pdf' invert: true }", false, {}},
      {"mime_type { value: 'pdf' } mime_type { value: 'doc' }",
       "mime_type { value: 'pdf' invert: true }",
       true,
       {"pdf", "doc", "!pdf"}},
      {"mime_type { value: 'pdf' }",
       "mime_type { value: 'doc' } mime_type { value: 'txt' invert: true }",
       false,
       {}},
      {"mime_type { value: 'txt' invert: true }", "", true, {"!txt"}},
      {"mime_type { value: 'txt' invert: true }",
       "mime_type { value: 'txt' invert: true }",
       true,
       {"!txt"}},
      // The operator is no part of a term's identity.
      {"mime_type { value: 'pdf' operator: CONTAINS }",
       "mime_type { value: 'pdf' }",
       true,
       {"pdf"}},
  };
  for (const CombineCase& c : cases) {
    ItemQueryRequest b = ParseQuery(c.b);
    EXPECT_EQ(CombineQueries(ParseQuery(c.a), &b), c.ok) << c.a << " + " << c.b;
    if (c.ok) {
      EXPECT_EQ(MimeTerms(b), c.mime_types) << c.a << " + " << c.b;
    }
  }
}

TEST(CombineQueriesTest, OtherFieldsMergeWithFirstQueryWinning) {
  ItemQueryRequest b = ParseQuery("trashed: true limit: 5 parent { value: 'p1' }");
  ASSERT_TRUE(CombineQueries(ParseQuery("trashed: false limit: 7 parent { value: 'p2' }"), &b));
  EXPECT_FALSE(b.trashed());
  EXPECT_EQ(b.limit(), 7);
  ASSERT_EQ(b.parent_size(), 2);
  EXPECT_EQ(b.parent(0).value(), "p1");
  EXPECT_EQ(b.parent(1).value(), "p2");
}

TEST(CheckQueryForMixedIdsTest, RefusesOneThingNamedBothWays) {
  const struct {
    const char* query;
    plenko::ds::Status status;
  } cases[] = {
      {"id: 'a' stable_id: 3", plenko::ds::INVALID_ARGUMENT},
      {"id: 'a' stable_id: 0", plenko::ds::SUCCESS},
      {"id: 'a' stable_id: -4", plenko::ds::SUCCESS},
      {"team_plenko_id: 't' team_plenko_stable_id: 9", plenko::ds::INVALID_ARGUMENT},
      {"workspace_id: '' workspace_stable_id: 2", plenko::ds::INVALID_ARGUMENT},
      {"parent { value: 'p' } parent { value: '' stable_id: 4 }", plenko::ds::SUCCESS},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckQueryForMixedIds(ParseQuery(c.query)).status(), c.status) << c.query;
  }
}

TEST(QueryUtilTest, LocallyConstrainedQueries) {
  EXPECT_TRUE(IsLocallyConstrained(ParseQuery("offline: false")));
  EXPECT_TRUE(IsLocallyConstrained(ParseQuery("parent { value: 'local-7' }")));
  EXPECT_FALSE(IsLocallyConstrained(ParseQuery("parent { value: 'local-7' invert: true }")));
  EXPECT_FALSE(IsLocallyConstrained(ParseQuery("parent { value: 'abc' }")));
}

TEST(QueryUtilTest, StableIdsAreCollectedAndResolvedInPlace) {
  ItemQueryRequest query = ParseQuery(
      "id: 'local-1' stable_id: 7 parent { value: '' stable_id: 8 } "
      "parent { value: 'known' stable_id: 9 } ancestor { value: 'local-2' stable_id: 10 } "
      "team_plenko_stable_id: 11 workspace_stable_id: 12");
  EXPECT_THAT(CollectStableIdsToResolve(query), ElementsAre(7, 8, 10, 11, 12));
  EXPECT_THAT(CollectStableIdsToResolve(ParseQuery("id: 'cloud' stable_id: 7")), IsEmpty());

  ItemQueryRequest unchanged = query;
  ApplyResolvedItemIds({}, &unchanged);
  EXPECT_EQ(unchanged.ShortDebugString(), query.ShortDebugString());

  ApplyResolvedItemIds({{7, "c7"}, {8, "c8"}, {10, "c10"}, {11, "c11"}, {12, "c12"}}, &query);
  EXPECT_EQ(query.id(), "c7");
  EXPECT_EQ(query.parent(0).value(), "c8");
  EXPECT_EQ(query.parent(1).value(), "known");
  EXPECT_EQ(query.ancestor(0).value(), "c10");
  EXPECT_THAT(query.team_plenko_id(), ElementsAre("c11"));
  EXPECT_EQ(query.workspace_id(), "c12");
}

TEST(QueryUtilTest, MissingSpecValuesMakeTheQuerySerializable) {
  ItemQueryRequest query = ParseQuery("parent { stable_id: 3 } ancestor { stable_id: 4 }");
  EXPECT_FALSE(query.IsInitialized());
  FillMissingSpecValues(&query);
  EXPECT_TRUE(query.IsInitialized());
}

TEST(QueryUtilTest, TitleFallbackTurnsFullTextIntoTitleSearch) {
  ItemQueryRequest fallback = MakeTitleFallbackQuery(
      ParseQuery("full_text { value: 'a' } full_text { value: 'b' invert: true } "
                 "sort { type: RELEVANCE direction: DESCENDING folders_first: true }"));
  EXPECT_EQ(fallback.ShortDebugString(),
            "sort { type: TITLE direction: ASCENDING folders_first: true } "
            "title { operator: CONTAINS value: \"a\" invert: false } "
            "title { operator: CONTAINS value: \"b\" invert: true }");
  ItemQueryRequest with_title =
      MakeTitleFallbackQuery(ParseQuery("title { operator: EQUALS value: 't' } "
                                        "full_text { value: 'a' }"));
  EXPECT_EQ(with_title.title_size(), 1);
  EXPECT_FALSE(HasFullTextSpecs(with_title));
}

TEST(QueryUtilTest, QueryByIdOnly) {
  EXPECT_TRUE(IsQueryByIdOnly(ParseQuery("id: 'x' full_text { value: 'a' }")));
  EXPECT_FALSE(IsQueryByIdOnly(ParseQuery("id: 'x' starred: false")));
  EXPECT_FALSE(IsQueryByIdOnly(ParseQuery("parent { value: 'p' }")));
  plenko::ds::FindByIdsRequest lookup = MakeFindByIdsRequest(ParseQuery("field: TITLE"));
  EXPECT_THAT(lookup.id(), ElementsAre(""));
  EXPECT_THAT(lookup.field(), ElementsAre(plenko::ds::TITLE));
  EXPECT_TRUE(lookup.has_request_descriptor());
}

TEST(QueryUtilTest, FixedQueries) {
  EXPECT_EQ(
      MakeRootDescendantsQuery(true).ShortDebugString(),
      "spaces { space: PLENKO } spaces { space: ZARNOK_LUMBRA } ancestor { value: \"root\" }");
  EXPECT_EQ(MakeRootFoldersQuery().ShortDebugString(),
            "mime_type { value: \"application/vnd.zarnok-apps.folder\" } "
            "spaces { space: PLENKO } ancestor { value: \"root\" }");
  EXPECT_EQ(MakeTeamPlenkoFoldersQuery("t1").ShortDebugString(),
            "mime_type { value: \"application/vnd.zarnok-apps.folder\" } team_plenko_id: \"t1\"");
  EXPECT_EQ(MakeRootItemQuery().ShortDebugString(), "id: \"root\"");
}

TEST(QueryUtilTest, ThumbnailRequestsThatCannotBePackedAreRefused) {
  plenko::ds::ThumbnailRequest request;
  request.set_stable_id(5);
  request.set_width(256);
  uint64_t id = 0;
  ASSERT_EQ(ThumbnailCacheIdFromCallerRequest(request, &id), plenko::ds::SUCCESS);
  EXPECT_EQ(id, 5 + (uint64_t{256} << 36) + (uint64_t{128} << 49) + (uint64_t{1} << 62));
  for (int width : {8192, -1}) {
    request.set_width(width);
    id = 42;
    EXPECT_EQ(ThumbnailCacheIdFromCallerRequest(request, &id), plenko::ds::INVALID_ARGUMENT);
    EXPECT_EQ(id, 42u);
  }
  request.set_width(128);
  request.set_stable_id(int64_t{1} << 36);
  EXPECT_EQ(ThumbnailCacheIdFromCallerRequest(request, &id), plenko::ds::INVALID_ARGUMENT);
}

}  // namespace
}  // namespace ombrel
