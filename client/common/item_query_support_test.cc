#include "client/common/item_query_support.h"

#include <functional>
#include <set>
#include <vector>

#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Field;

TEST(DefaultFieldsTest, ItemFieldsDependOnLayoutAndSubfolderSharing) {
  options::InitializeOptions options;
  options.set_schema_group(options::FS);
  std::set<Field> fs = GetDefaultItemFields(options);
  EXPECT_EQ(fs.size(), 18u);
  EXPECT_EQ(fs.count(plenko::ds::PRIMARY_SYNC_PARENT), 0u);
  EXPECT_FALSE(HasTeamPlenkoRootField(fs));

  options.set_schema_group(options::IOS);
  options.set_enable_subfolder_sharing(true);
  options.add_default_field(plenko::ds::STARRED);
  std::set<Field> ios = GetDefaultItemFields(options);
  EXPECT_EQ(ios.size(), 23u);
  for (Field field : {plenko::ds::PRIMARY_SYNC_PARENT, plenko::ds::CONTAINS_UNSUBSCRIBED_CHILDREN,
                      plenko::ds::CAN_SHARE_CHILD_FILES, plenko::ds::CAN_SHARE_CHILD_FOLDERS,
                      plenko::ds::STARRED}) {
    EXPECT_EQ(ios.count(field), 1u) << plenko::ds::Field_Name(field);
  }

  options.add_default_team_plenko_field(plenko::ds::HIDDEN);
  std::set<Field> roots = GetDefaultFields(options);
  EXPECT_EQ(roots.size(), 16u);
  EXPECT_TRUE(HasTeamPlenkoRootField(roots));
  EXPECT_TRUE(HasTeamPlenkoRootField({plenko::ds::NAME}));
  EXPECT_FALSE(HasTeamPlenkoRootField({plenko::ds::ID, plenko::ds::CAPABILITIES,
                                       plenko::ds::RESTRICTIONS,
                                       plenko::ds::PRIMARY_DOMAIN_NAME}));
}

TEST(QuerySupportTest, TermsTheLocalSqlCannotEvaluateAreRefused) {
  struct Case {
    const char* name;
    std::function<void(plenko::ds::ItemQueryRequest*)> build;
    bool supported;
  };
  const std::vector<Case> cases = {
      {"plain parent", [](auto* q) { q->add_parent()->set_value("p"); }, true},
      {"full text", [](auto* q) { q->add_full_text(); }, false},
      {"sources", [](auto* q) { q->add_sources(); }, false},
      {"relevance", [](auto* q) { q->mutable_sort()->set_type(plenko::ds::SortSpec::RELEVANCE); },
       false},
      {"property without key", [](auto* q) { q->add_local_property()->mutable_property(); }, false},
      {"property with key",
       [](auto* q) { q->add_local_property()->mutable_property()->set_key("pinned"); }, true},
      {"property-first without key",
       [](auto* q) { q->mutable_sort()->mutable_property_first(); }, false},
  };
  for (const Case& c : cases) {
    plenko::ds::ItemQueryRequest request;
    c.build(&request);
    EXPECT_EQ(IsQuerySupported(request), c.supported) << c.name;
  }
}

TEST(QuerySupportTest, FieldChecksFollowTheTermsAndTheRequestedFields) {
  plenko::ds::ItemQueryRequest request;
  request.add_title()->set_value("a");
  request.add_field(plenko::ds::FILE_SIZE);
  EXPECT_TRUE(QueryFieldsAreIn(request, {}, true));
  EXPECT_TRUE(QueryFieldsAreIn(request, ItemsTableFields(), false));
  EXPECT_FALSE(QueryFieldsAreIn(request, ItemsTableFields(), true));
  EXPECT_FALSE(QueryFieldsAreIn(request, {plenko::ds::ID}, false));
  request.add_owner()->set_value("me");
  EXPECT_TRUE(QueryOwnersAreMe(request));
  request.add_owner()->set_value("other");
  EXPECT_FALSE(QueryOwnersAreMe(request));
  auto response = MakeItemQueryResponse(plenko::ds::UNSUPPORTED, false, "");
  EXPECT_FALSE(response->has_error_message());
  EXPECT_FALSE(response->has_more_data());
}

TEST(RequiredFieldsTest, UnsetRequiredFieldsTakeTheValueReadersAlreadySee) {
  plenko::ds::ItemQueryRequest request;
  request.mutable_sort()->set_type(plenko::ds::SortSpec::LAST_MODIFIED);
  request.add_parent()->set_stable_id(12);
  request.add_title()->set_value("kept");
  ASSERT_FALSE(request.IsInitialized());
  const plenko::ds::ItemQueryRequest before = request;

  SetUnsetRequiredFieldsToDefaults(&request);
  EXPECT_TRUE(request.IsInitialized());
  EXPECT_TRUE(request.sort().has_direction());
  EXPECT_EQ(request.sort().direction(), before.sort().direction());
  EXPECT_EQ(request.sort().type(), plenko::ds::SortSpec::LAST_MODIFIED);
  EXPECT_TRUE(request.parent(0).has_value());
  EXPECT_EQ(request.parent(0).value(), "");
  EXPECT_EQ(request.title(0).value(), "kept");
  // Optional fields stay unset.
  EXPECT_FALSE(request.has_limit());
  EXPECT_FALSE(request.sort().has_folders_first());
  EXPECT_FALSE(request.has_offline());
}

}  // namespace
}  // namespace ombrel
