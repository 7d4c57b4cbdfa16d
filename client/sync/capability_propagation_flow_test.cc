// Tests of the capability propagation flows: against the real local store on a temporary database
// for what reaches the stored items, and against a scripted data source for broken pages.

#include "client/sync/capability_propagation_flow.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/base/execution_context.h"
#include "client/base/log_capture_for_test.h"
#include "client/common/fake_local_data_source_for_test.h"
#include "client/sync/sync_engine_task_factory.h"
#include "client/sync/task_fixture_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::ItemChange;
using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testing_support::MakeItem;

constexpr int64_t kRoot = 100;

class RecordingFetchItems : public FetchItemsDelegate {
 public:
  void FetchDivergentItems(std::vector<std::string> item_ids) override {
    EXPECT_FALSE(item_ids.empty());
    calls.push_back(std::move(item_ids));
  }
  std::vector<std::string> All() const {
    std::vector<std::string> all;
    for (const auto& call : calls) all.insert(all.end(), call.begin(), call.end());
    return all;
  }
  std::vector<std::vector<std::string>> calls;
};

// An item of the shared store kRoot.
Item InStore(Item item) {
  item.set_team_plenko_id("tp");
  item.set_team_plenko_stable_id(kRoot);
  return item;
}

Item WithOwnPermissions(Item item) {
  item.set_has_own_permissions(true);
  return item;
}

ItemChange RootChange(const Item& new_root, bool deleted = false) {
  ItemChange change;
  change.set_item_id("tp");
  change.set_team_plenko_id("tp");
  change.set_team_plenko_stable_id(kRoot);
  change.set_stable_id(kRoot);
  change.set_deleted(deleted);
  if (!deleted) *change.mutable_item() = new_root;
  return change;
}

class CapabilityPropagationTest : public testing_support::TaskFixture {
 protected:
  void SetUp() override {
    TaskFixture::SetUp();
    Item root = InStore(MakeItem("tp", kRoot, "Store", {}, kFolderMimeType));
    root.mutable_capabilities()->set_can_edit(false);
    root.mutable_restrictions()->set_copy_requires_writer_permission(false);
    Store({root, InStore(MakeItem("a", 101, "A", {{"tp", kRoot}})),
           WithOwnPermissions(InStore(MakeItem("b", 102, "B", {{"tp", kRoot}}, kFolderMimeType))),
           InStore(MakeItem("c", 103, "C", {{"b", 102}})),
           InStore(MakeItem("d", 104, "D", {{"tp", kRoot}}, kFolderMimeType)),
           InStore(MakeItem("e", 105, "E", {{"d", 104}}))});
  }

  Status RunShared(const std::vector<ItemChange>& changes, LocalStore* store = nullptr) {
    std::vector<const ItemChange*> pointers;
    for (const ItemChange& change : changes) pointers.push_back(&change);
    Status status = plenko::ds::UNKNOWN_STATUS;
    RunInContext([&](ExecutionContext* context) {
      status = RunSharedPlenkoCapabilityPropagationFlow(
          pointers, options_, store != nullptr ? store : store_.get(), &fetch_items_,
          &own_permission_ids_, &metrics_, context);
    });
    return status;
  }

  Status RunSubfolder(const std::vector<ItemChange>& changes) {
    std::vector<const ItemChange*> pointers;
    for (const ItemChange& change : changes) pointers.push_back(&change);
    Status status = plenko::ds::UNKNOWN_STATUS;
    RunInContext([&](ExecutionContext* context) {
      status = RunSubfolderCapabilityPropagationFlow(pointers, store_.get(), &fetch_items_,
                                                     &metrics_, context);
    });
    return status;
  }

  RecordingFetchItems fetch_items_;
  absl::flat_hash_set<int64_t> own_permission_ids_;
};

TEST_F(CapabilityPropagationTest, ChangedRootCapabilitiesReachEveryItemWithoutOwnPermissions) {
  options_.set_capability_propagation_page_size(2);  // Several pages.
  Item new_root = Stored(kRoot);
  new_root.mutable_capabilities()->set_can_edit(true);
  ASSERT_EQ(RunShared({RootChange(new_root)}), plenko::ds::SUCCESS);
  for (int64_t id : {101, 103, 104, 105}) EXPECT_TRUE(Stored(id).capabilities().can_edit()) << id;
  EXPECT_FALSE(Stored(102).capabilities().can_edit());
  EXPECT_THAT(fetch_items_.All(), ElementsAre("b"));
  EXPECT_THAT(own_permission_ids_, IsEmpty());
  EXPECT_THAT(metrics_.capability_propagation_errors, IsEmpty());
}

TEST_F(CapabilityPropagationTest, AnUnchangedRootWritesNothing) {
  const int64_t version = GetVersionCounter(Stored(101));
  ASSERT_EQ(RunShared({RootChange(Stored(kRoot))}), plenko::ds::SUCCESS);
  EXPECT_EQ(GetVersionCounter(Stored(101)), version);
  EXPECT_TRUE(fetch_items_.calls.empty());
}

TEST_F(CapabilityPropagationTest, ARestrictionAloneRewritesTheStoreAndRefetchesOwnPermissions) {
  const int64_t version = GetVersionCounter(Stored(101));
  Item new_root = Stored(kRoot);
  new_root.mutable_restrictions()->set_copy_requires_writer_permission(true);
  ASSERT_EQ(RunShared({RootChange(new_root)}), plenko::ds::SUCCESS);
  EXPECT_GT(GetVersionCounter(Stored(101)), version);
  EXPECT_FALSE(Stored(101).capabilities().can_edit());
  EXPECT_THAT(fetch_items_.All(), ElementsAre("b"));
}

TEST_F(CapabilityPropagationTest, ARootNotStoredPropagatesEveryCapabilityOfTheChange) {
  Item new_root = InStore(MakeItem("tp", kRoot, "Store", {}, kFolderMimeType));
  new_root.mutable_capabilities()->set_can_edit(true);
  new_root.mutable_capabilities()->set_can_rename(true);
  RunOnThread([this] {
    auto request = std::make_unique<MutateItemRequest>();
    request->set_type(MutateItemRequest::DELETE_ITEM);
    request->set_stable_id(kRoot);
    request->set_id("tp");
    store_->DeleteItem(std::move(request), {},
                       [](Status status) { EXPECT_EQ(status, plenko::ds::SUCCESS); });
  });
  Stored(kRoot, plenko::ds::UNAVAILABLE_RESOURCE);
  ASSERT_EQ(RunShared({RootChange(new_root)}), plenko::ds::SUCCESS);
  EXPECT_TRUE(Stored(101).capabilities().can_edit());
  EXPECT_TRUE(Stored(105).capabilities().can_rename());
}

TEST_F(CapabilityPropagationTest, ADeletedRootWritesNothingAndReportsItemsWithOwnPermissions) {
  const int64_t version = GetVersionCounter(Stored(101));
  ASSERT_EQ(RunShared({RootChange(Item(), /*deleted=*/true)}), plenko::ds::SUCCESS);
  EXPECT_EQ(GetVersionCounter(Stored(101)), version);
  EXPECT_THAT(own_permission_ids_, UnorderedElementsAre(102));
  EXPECT_THAT(fetch_items_.All(), ElementsAre("b"));
}

TEST_F(CapabilityPropagationTest, SubfolderSharingReachesDescendantsAndStopsAtOwnPermissions) {
  // "d" gets its own permissions; below it: "e" (file), "f" (folder) holding "g" (file), and
  // "h" (folder with its own permissions) holding "i", which must not be touched.
  Item d = WithOwnPermissions(Stored(104));
  Store({d, InStore(MakeItem("f", 106, "F", {{"d", 104}}, kFolderMimeType)),
         InStore(MakeItem("g", 107, "G", {{"f", 106}})),
         WithOwnPermissions(InStore(MakeItem("h", 108, "H", {{"d", 104}}, kFolderMimeType))),
         InStore(MakeItem("i", 109, "I", {{"h", 108}}))});
  ItemChange change;
  change.set_item_id("d");
  change.set_stable_id(104);
  *change.mutable_item() = d;
  change.mutable_item()->mutable_capabilities()->set_can_share_child_files(true);
  ASSERT_EQ(RunSubfolder({change}), plenko::ds::SUCCESS);

  for (int64_t file : {105, 107}) {
    const Item item = Stored(file);
    EXPECT_TRUE(item.capabilities().can_share()) << file;
    EXPECT_TRUE(item.ancestor_has_own_permissions()) << file;
  }
  const Item f = Stored(106);
  EXPECT_FALSE(f.capabilities().can_share());
  EXPECT_TRUE(f.capabilities().can_share_child_files());
  EXPECT_TRUE(f.capabilities().has_can_share_child_folders());
  EXPECT_TRUE(f.ancestor_has_own_permissions());
  EXPECT_FALSE(Stored(109).ancestor_has_own_permissions());
  EXPECT_FALSE(Stored(108).ancestor_has_own_permissions());
  EXPECT_THAT(fetch_items_.All(), ElementsAre("h"));
}

TEST_F(CapabilityPropagationTest, UnchangedSubfolderSharingOrAMissingSubfolderWritesNothing) {
  const int64_t version = GetVersionCounter(Stored(105));
  ItemChange unchanged;
  unchanged.set_stable_id(104);
  *unchanged.mutable_item() = WithOwnPermissions(Stored(104));
  ItemChange missing;
  missing.set_stable_id(999);
  *missing.mutable_item() = WithOwnPermissions(MakeItem("z", 999, "Z", {}, kFolderMimeType));
  missing.mutable_item()->mutable_capabilities()->set_can_share_child_files(true);
  EXPECT_EQ(RunSubfolder({unchanged, missing}), plenko::ds::SUCCESS);
  EXPECT_EQ(GetVersionCounter(Stored(105)), version);
  EXPECT_TRUE(fetch_items_.calls.empty());
}

// The shared-store flow over a scripted data source, for pages the real store never answers.
class ScriptedPagesTest : public CapabilityPropagationTest {
 protected:
  void SetUp() override {
    CapabilityPropagationTest::SetUp();
    RunOnThread([this] {
      scripted_store_ = std::make_unique<LocalStore>(&platform_, thread_.GetTaskExecutor().get(),
                                                     &scripted_, nullptr, &metrics_);
    });
  }
  void TearDown() override {
    RunOnThread([this] { scripted_store_.reset(); });
    CapabilityPropagationTest::TearDown();
  }

  static FakeLocalDataSource::PageResponder Page(std::vector<Item> items, bool more,
                                                 const std::string& token,
                                                 Status status = plenko::ds::SUCCESS) {
    return [=](const LocalQueryOptions&, const plenko::ds::ItemQueryWithOptions&) {
      auto page = std::make_unique<plenko::ds::ItemQueryResponse>();
      page->set_status(status);
      for (const Item& item : items) *page->add_item() = item;
      page->set_has_more_data(more);
      page->set_continuation_token(token);
      return page;
    };
  }

  FakeLocalDataSource scripted_;
  std::unique_ptr<LocalStore> scripted_store_;
};

TEST_F(ScriptedPagesTest, APageWithMoreDataButNoTokenEndsTheChangeInsteadOfStartingOver) {
  scripted_.pages.push_back(
      Page({WithOwnPermissions(InStore(MakeItem("own", 201, "Own")))}, true, ""));
  EXPECT_EQ(RunShared({RootChange(Item(), /*deleted=*/true)}, scripted_store_.get()),
            plenko::ds::GENERIC_ERROR);
  EXPECT_EQ(scripted_.page_requests.size(), 1u);
  EXPECT_TRUE(metrics_.HasFailedCheck(1826610137u));
  EXPECT_THAT(fetch_items_.All(), ElementsAre("own"));
  EXPECT_THAT(metrics_.capability_propagation_errors, ElementsAre(plenko::ds::GENERIC_ERROR));
}

TEST_F(ScriptedPagesTest, AFailedChangeDoesNotStopTheNextAndTheFirstFailureIsAnswered) {
  std::shared_ptr<LogCapture> capture = LogCapture::Install();
  scripted_.pages.push_back(Page({}, false, "", plenko::ds::UNSUPPORTED));
  scripted_.pages.push_back(
      Page({WithOwnPermissions(InStore(MakeItem("own", 201, "Own")))}, true, "next"));
  scripted_.pages.push_back(Page({}, false, "", plenko::ds::PARTIAL_RESULTS));
  ItemChange first = RootChange(Item(), true);
  first.set_team_plenko_id("first");
  const Status status = RunShared({first, RootChange(Item(), true)}, scripted_store_.get());
  EXPECT_EQ(status, plenko::ds::UNSUPPORTED);
  ASSERT_EQ(scripted_.page_requests.size(), 3u);
  EXPECT_EQ(scripted_.page_requests[1].first.page_size, 1000);
  EXPECT_EQ(scripted_.page_requests[1].second.request().team_plenko_stable_id(0), kRoot);
  EXPECT_EQ(scripted_.page_requests[2].first.page_size, 0);
  EXPECT_TRUE(scripted_.page_requests[2].first.skip_team_plenko_fence);
  EXPECT_EQ(scripted_.page_requests[2].second.continuation_token(), "next");
  EXPECT_FALSE(scripted_.page_requests[2].second.has_request());
  EXPECT_THAT(own_permission_ids_, UnorderedElementsAre(201));
  EXPECT_THAT(metrics_.capability_propagation_errors, ElementsAre(plenko::ds::UNSUPPORTED));
  EXPECT_EQ(capture->Count("Failed to propagate for shared plenko first with status "
                           "Status::UNSUPPORTED"),
            1);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
