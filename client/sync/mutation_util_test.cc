#include "client/sync/mutation_util.h"

#include <string>
#include <vector>

#include "absl/time/clock.h"
#include "client/base/log_capture_for_test.h"
#include "client/common/item_util.h"
#include "client/common/recording_metrics_delegate_for_test.h"
#include "client/sync/text_proto_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using testing_support::ParseTextProto;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

MutateItemRequest Request(const std::string& text) {
  return ParseTextProto<MutateItemRequest>(text);
}

std::vector<std::string> Keys(const Item& item) {
  std::vector<std::string> keys;
  for (const auto& property : item.property()) keys.push_back(property.key());
  return keys;
}

TEST(ApplyLocalPropertyChangesTest, SetsReplacesAndRemovesKeepingOneEntryPerKeyInOrder) {
  Item item;
  SetInt64LocalOnlyProperty("version-counter", int64_t{3}, &item);
  SetStringLocalOnlyProperty("local-title", "a.txt", &item);
  // A second entry of a key: the first wins.
  auto* duplicate = item.add_property();
  duplicate->set_key("local-title");
  duplicate->set_string_value("dropped");
  SetBoolLocalOnlyProperty("do-not-upload", true, &item);

  MutateItemRequest request;
  auto* replaced = request.add_property_to_set();
  replaced->set_key("version-counter");
  replaced->set_int64_value(4);
  auto* added = request.add_property_to_set();
  added->set_key("delay-upload");
  added->set_bool_value(true);
  request.add_property_to_remove("do-not-upload");
  request.add_property_to_remove("not-there");

  ApplyLocalPropertyChanges(request, &item);
  EXPECT_THAT(Keys(item), ::testing::ElementsAre("delay-upload", "local-title",
                                                 "version-counter"));
  EXPECT_EQ(GetLocalTitle(item), "a.txt");
  EXPECT_EQ(GetVersionCounter(item), 4);
  EXPECT_FALSE(item.has_offline_data());
}

TEST(ApplyLocalPropertyChangesTest, AvailableOfflineFollowsThePinnedProperty) {
  struct Case {
    const char* name;
    bool stored_pinned;   // the item carries "pinned" true before
    int set_pinned;       // -1: not set, else the value set
    bool remove_pinned;
    bool has_offline_data;
    bool available_offline;
  };
  const Case cases[] = {
      {"pin", false, 1, false, true, true},
      {"unpin by value", true, 0, false, true, false},
      {"unpin by removal", true, -1, true, true, false},
      {"unrelated change keeps the pin", true, -1, false, true, true},
      {"no pin at all", false, -1, false, false, false},
  };
  for (const Case& c : cases) {
    Item item;
    if (c.stored_pinned) SetBoolLocalOnlyProperty("pinned", true, &item);
    MutateItemRequest request;
    if (c.set_pinned >= 0) {
      auto* property = request.add_property_to_set();
      property->set_key("pinned");
      property->set_bool_value(c.set_pinned == 1);
    }
    if (c.remove_pinned) request.add_property_to_remove("pinned");
    ApplyLocalPropertyChanges(request, &item);
    EXPECT_EQ(item.has_offline_data(), c.has_offline_data) << c.name;
    EXPECT_EQ(item.offline_data().available_offline(), c.available_offline) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Applying requests to items.

TEST(ApplyMutateRequestToItemTest, RequestMustNameTheItem) {
  struct Case {
    const char* name;
    const char* item;
    const char* request;
    bool applied;
  };
  const Case cases[] = {
      {"same stable id, other id", "id: 'a' stable_id: 5", "id: 'b' stable_id: 5", true},
      {"other stable id, same id", "id: 'a' stable_id: 5", "id: 'a' stable_id: 6", false},
      {"request without stable id matched by id", "id: 'a' stable_id: 5", "id: 'a'", true},
      {"request without stable id, other id", "id: 'a' stable_id: 5", "id: 'b'", false},
      {"item without stable id matched by id", "id: 'a'", "id: 'a' stable_id: 6", true},
  };
  for (const Case& c : cases) {
    Item item = ParseTextProto<Item>(c.item);
    const Item before = item;
    MutateItemRequest request = Request(c.request);
    request.set_type(MutateItemRequest::UPDATE_ITEM);
    request.set_title("renamed");
    EXPECT_EQ(ApplyMutateRequestToItem(request, {}, nullptr, &item), c.applied) << c.name;
    if (c.applied) {
      EXPECT_EQ(item.title(), "renamed") << c.name;
    } else {
      EXPECT_EQ(item.SerializePartialAsString(), before.SerializePartialAsString()) << c.name;
    }
  }
}

TEST(ApplyMutateRequestToItemTest, ParentMergesTrimOnlyWhenAskedAndNeverOrphan) {
  struct Case {
    const char* name;
    std::vector<std::string> parents;
    const char* request;
    bool keep_parent_count;
    bool applied;
    std::vector<std::string> result;
    int trimmed_metrics;
    int kept_metrics;
    std::vector<std::string> logged;  // parents logged as removed
  };
  const std::vector<Case> cases = {
      {"full list replaces", {"A"}, "parent: 'B'", true, true, {"B"}, 0, 0, {}},
      {"add with keep drops the oldest", {"A"}, "parents_to_add: 'B'", true, true, {"B"}, 1, 0,
       {"A"}},
      {"add without keep keeps both", {"A"}, "parents_to_add: 'B'", false, true, {"A", "B"}, 0, 1,
       {}},
      {"add of a present parent", {"A"}, "parents_to_add: 'A'", true, true, {"A"}, 0, 0, {}},
      {"remove of an absent parent", {"A", "B"}, "parents_to_remove: 'C'", true, true, {"A", "B"},
       0, 0, {}},
      {"move", {"A", "B"}, "parents_to_add: 'C' parents_to_remove: 'A'", true, true, {"B", "C"},
       0, 0, {}},
      {"full list with changes is refused", {"A"}, "parent: 'B' parents_to_add: 'C'", true, false,
       {"A"}, 0, 0, {}},
      // An item without parents given several keeps the newest rather than none.
      {"no parent before, two given", {}, "parent: 'B' parent: 'C'", true, true, {"C"}, 1, 0,
       {"B"}},
      // Parents being removed do not count towards the trimmed ones: the count stays at two.
      {"trim skips parents being removed", {"A", "B"},
       "parents_to_add: 'C' parents_to_add: 'D' parents_to_remove: 'A'", true, true, {"C", "D"},
       1, 0, {"B"}},
  };
  for (const Case& c : cases) {
    auto capture = LogCapture::Install();
    RecordingMetricsDelegate metrics;
    Item item;
    item.set_id("x");
    for (const std::string& parent : c.parents) item.add_parent(parent);
    MutateItemRequest request = Request(c.request);
    request.set_id("x");
    ParentMergeOptions options;
    options.keep_parent_count = c.keep_parent_count;
    options.source = 7;
    EXPECT_EQ(ApplyMutateRequestToItem(request, options, &metrics, &item), c.applied) << c.name;
    EXPECT_THAT(item.parent(), ElementsAreArray(c.result)) << c.name;
    EXPECT_EQ(metrics.parent_merges_trimmed.size(), static_cast<size_t>(c.trimmed_metrics))
        << c.name;
    EXPECT_EQ(metrics.parent_merges_kept.size(), static_cast<size_t>(c.kept_metrics)) << c.name;
    for (int32_t source : metrics.parent_merges_trimmed) EXPECT_EQ(source, 7) << c.name;
    EXPECT_EQ(capture->Count("removed during merge."), static_cast<int>(c.logged.size()))
        << c.name;
    for (const std::string& parent : c.logged) {
      EXPECT_EQ(capture->Count("Parent " + parent + " removed during merge."), 1) << c.name;
    }
  }
}

TEST(ApplyMutateRequestToItemTest, StableParentsMergeLikeIds) {
  RecordingMetricsDelegate metrics;
  google::protobuf::RepeatedField<int64_t> parents;
  parents.Add(1);
  parents.Add(2);
  ParentMergeOptions keep;
  keep.keep_parent_count = true;
  EXPECT_TRUE(MergeParentStableIds(
      Request("parent_stable_ids_to_add: 3 parent_stable_ids_to_remove: 1"), keep, &metrics,
      &parents));
  EXPECT_THAT(parents, ElementsAre(2, 3));
  EXPECT_TRUE(MergeParentStableIds(Request("parent_stable_ids_to_add: 4"), keep, &metrics,
                                   &parents));
  EXPECT_THAT(parents, ElementsAre(3, 4));
  EXPECT_FALSE(MergeParentStableIds(
      Request("parent_stable_id: 9 parent_stable_ids_to_remove: 3"), keep, &metrics, &parents));
  EXPECT_THAT(parents, ElementsAre(3, 4));
}

TEST(ApplyMutateRequestToItemTest, ModifiedByMeMovesTheRecency) {
  constexpr int64_t m = 1'000'000;
  struct Case {
    const char* name;
    bool has_recency;
    int64_t recency;
    plenko::ds::RecencyReason reason;
    int64_t expected_recency;
    plenko::ds::RecencyReason expected_reason;
  };
  const Case cases[] = {
      {"no recency yet", false, 0, plenko::ds::UNKNOWN, m, plenko::ds::MODIFIED_BY_ME},
      {"viewed just after", true, m + 15000, plenko::ds::VIEWED_BY_ME, m,
       plenko::ds::MODIFIED_BY_ME},
      {"viewed later", true, m + 15001, plenko::ds::VIEWED_BY_ME, m + 15001,
       plenko::ds::VIEWED_BY_ME},
      {"created at the same time", true, m, plenko::ds::CREATED_BY_ME, m,
       plenko::ds::CREATED_BY_ME},
      {"modified elsewhere at the same time", true, m, plenko::ds::MODIFIED, m,
       plenko::ds::MODIFIED_BY_ME},
      {"older recency", true, m - 1, plenko::ds::CREATED_BY_ME, m, plenko::ds::MODIFIED_BY_ME},
      {"newer creation", true, m + 1, plenko::ds::CREATED_BY_ME, m + 1,
       plenko::ds::CREATED_BY_ME},
  };
  for (const Case& c : cases) {
    Item item;
    item.set_id("x");
    if (c.has_recency) {
      item.set_recency_date_millis(c.recency);
      item.set_recency_date_reason(c.reason);
    }
    MutateItemRequest request;
    request.set_id("x");
    request.set_modified_by_me_date_millis(m);
    ASSERT_TRUE(ApplyMutateRequestToItem(request, {}, nullptr, &item)) << c.name;
    EXPECT_EQ(item.modified_by_me_date_millis(), m) << c.name;
    EXPECT_EQ(item.recency_date_millis(), c.expected_recency) << c.name;
    EXPECT_EQ(item.recency_date_reason(), c.expected_reason) << c.name;
  }
}

TEST(ApplyMutateRequestToItemTest, FieldsWorkspacesFeaturesAndRootData) {
  auto capture = LogCapture::Install();
  Item item = ParseTextProto<Item>(
      "id: 'x' title: 'old' workspace_id: 'b' workspace_id: 'a' workspace_id: 'a' "
      "workspace_stable_id: 9 workspace_stable_id: 3 folder_features: 'y' starred: true "
      "team_plenko_root_data { theme_image_id: 'kept' }");
  const MutateItemRequest request = Request(
      "id: 'x' title: 'new' trashed: true store_tombstone: true file_size: 12 "
      "domain_users_only: true spaces { space: PLENKO } folder_features: 'x' "
      "workspace_to_add: 'c' workspace_to_remove: 'b' theme_image_id: 'ignored' tp_hidden: true "
      "content_restrictions { read_only: true } restricted: true "
      "property_to_set { key: 'pinned' bool_value: true }");
  ASSERT_TRUE(ApplyMutateRequestToItem(request, {}, nullptr, &item));
  EXPECT_EQ(item.title(), "new");
  EXPECT_TRUE(item.trashed());
  EXPECT_TRUE(item.starred());
  EXPECT_TRUE(item.is_tombstone());
  EXPECT_EQ(item.file_size(), 12);
  EXPECT_TRUE(item.restrictions().domain_users_only());
  EXPECT_FALSE(item.restrictions().has_team_members_only());
  EXPECT_EQ(item.spaces_size(), 1);
  EXPECT_THAT(item.workspace_id(), ElementsAre("a", "c"));
  EXPECT_THAT(item.workspace_stable_id(), ElementsAre(3, 9));
  EXPECT_THAT(item.folder_features(), ElementsAre("x", "y"));
  EXPECT_EQ(capture->Count("Specifying fewer folder features (or different) than existing."), 1);
  // Not a shared-store root: the theme stays, `tp_hidden` still lands.
  EXPECT_EQ(item.team_plenko_root_data().theme_image_id(), "kept");
  EXPECT_TRUE(item.team_plenko_root_data().hidden());
  EXPECT_EQ(item.content_restrictions_size(), 1);
  EXPECT_FALSE(item.has_restricted());
  EXPECT_TRUE(IsPinned(item));
  EXPECT_TRUE(item.offline_data().available_offline());

  Item root = ParseTextProto<Item>("id: 'tp' team_plenko_id: 'tp'");
  ASSERT_TRUE(ApplyMutateRequestToItem(Request("id: 'tp' theme_image_id: 'new-theme'"), {},
                                       nullptr, &root));
  EXPECT_EQ(root.team_plenko_root_data().theme_image_id(), "new-theme");
}

TEST(ItemFromMutateItemRequestTest, CreateChecksComeBeforeTheItemIsTouched) {
  struct Case {
    const char* name;
    const char* request;
    const char* error;  // empty: created
  };
  const Case cases[] = {
      {"no mime type", "title: 't' parent: 'p'", "Create request has no mime type."},
      {"no title", "mime_type: 'text/plain' parent: 'p'", "Create request has no title."},
      {"only stable parents", "mime_type: 'text/plain' title: 't' parent_stable_id: 4",
       "Create request has no parents."},
      {"machine root without parents",
       "mime_type: 'application/vnd.zarnok-apps.folder' title: 't' folder_features: "
       "'machineRoot'",
       ""},
      {"do not upload", "mime_type: 'text/plain' title: 't' parent: 'p' do_not_upload: true",
       "Unsupported field do_not_upload set on mutate request."},
  };
  for (const Case& c : cases) {
    auto capture = LogCapture::Install();
    Item item = ParseTextProto<Item>("id: 'untouched'");
    const bool created = ItemFromMutateItemRequest(Request(c.request), "local-1", false, &item);
    EXPECT_EQ(created, *c.error == '\0') << c.name;
    if (!created) {
      EXPECT_EQ(item.id(), "untouched") << c.name;
      EXPECT_EQ(capture->Count(c.error), 1) << c.name;
    }
  }
}

TEST(ItemFromMutateItemRequestTest, FillsTheOptimisticItem) {
  const int64_t before = absl::ToUnixMillis(absl::Now());
  Item item;
  ASSERT_TRUE(ItemFromMutateItemRequest(
      Request("mime_type: 'text/plain' title: 't' parent: 'p1' parent: 'p2' parent_stable_id: 4 "
              "shortcut_target_id: 'target' create_date_millis: 500 "
              "last_viewed_by_me_date_millis: 700 folder_features: 'f' "
              "property_to_set { key: 'delay-upload' bool_value: true }"),
      "local-1", /*in_team_plenko=*/true, &item));
  const int64_t after = absl::ToUnixMillis(absl::Now());
  EXPECT_EQ(item.id(), "local-1");
  EXPECT_THAT(item.parent(), ElementsAre("p1", "p2"));
  EXPECT_THAT(item.parent_stable_id(), IsEmpty());
  EXPECT_EQ(item.shortcut_details().target_id(), "target");
  EXPECT_FALSE(item.owned_by_me());
  EXPECT_TRUE(item.subscribed());
  EXPECT_TRUE(item.has_capabilities());
  EXPECT_TRUE(item.has_restrictions());
  EXPECT_EQ(item.spaces(0).space(), plenko::ds::SpaceSpec::PLENKO);
  EXPECT_EQ(item.create_date_millis(), 500);
  EXPECT_EQ(item.last_viewed_by_me_date_millis(), 700);
  EXPECT_EQ(item.last_viewed_by_me_or_created_date_millis(), 700);
  EXPECT_GE(item.modified_date_millis(), before);
  EXPECT_LE(item.modified_date_millis(), after);
  EXPECT_EQ(item.modified_by_me_date_millis(), item.modified_date_millis());
  EXPECT_EQ(item.recency_date_reason(), plenko::ds::CREATED_BY_ME);
  EXPECT_THAT(item.folder_features(), ElementsAre("f"));
  EXPECT_THAT(Keys(item), ElementsAre("delay-upload"));
}

TEST(TeamPlenkoRootFromMutateItemRequestTest, BuildsASharedStoreRoot) {
  const Item root = TeamPlenkoRootFromMutateItemRequest(
      Request("title: 'Team' mime_type: 'application/vnd.zarnok-apps.folder' tp_hidden: true"),
      "local-9");
  EXPECT_TRUE(IsTeamPlenkoRoot(root));
  EXPECT_EQ(root.title(), "Team");
  EXPECT_FALSE(root.owned_by_me());
  EXPECT_TRUE(root.team_plenko_root_data().hidden());
  EXPECT_FALSE(root.hidden());
  EXPECT_TRUE(root.restrictions().has_domain_users_only());
  EXPECT_FALSE(root.restrictions().domain_users_only());
  EXPECT_EQ(root.recency_date_reason(), plenko::ds::CREATED_BY_ME);
}

TEST(ItemChangeFromMutateItemResponseTest, NamesTheItemOrItsSharedStore) {
  plenko::ds::ItemChange change;
  ItemChangeFromMutateItemResponse(
      ParseTextProto<plenko::ds::MutateItemResponse>("status: SUCCESS item_id: 'gone'"), &change);
  EXPECT_TRUE(change.deleted());
  EXPECT_EQ(change.item_id(), "gone");

  ItemChangeFromMutateItemResponse(
      ParseTextProto<plenko::ds::MutateItemResponse>(
          "status: SUCCESS item_id: 'tp' item { id: 'tp' team_plenko_id: 'tp' } "
          "swapped_stable_id_one: 3 swapped_stable_id_two: 4"),
      &change);
  EXPECT_FALSE(change.has_deleted());
  EXPECT_EQ(change.team_plenko_id(), "tp");
  EXPECT_FALSE(change.has_item_id());
  EXPECT_EQ(change.item().id(), "tp");
  EXPECT_EQ(change.swapped_stable_id_two(), 4);
}

TEST(LocalContentPropertiesTest, WritePropertiesAndCopyToARequest) {
  Item item;
  item.set_stable_id(8);
  SetLocalContentWriteProperties(42, absl::FromUnixMillis(1234), &item);
  EXPECT_EQ(GetLocalContentSize(item), 42);
  EXPECT_EQ(absl::ToUnixMillis(GetLocalContentModifiedDate(item)), 1234);
  EXPECT_EQ(FindLocalOnlyProperty("modified-date", item)->int64_value(), 1234);

  MutateItemRequest request;
  CopyItemPropertiesToMutateRequest(item, &request);
  EXPECT_EQ(request.stable_id(), 8);
  EXPECT_EQ(request.property_to_set_size(), 3);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
