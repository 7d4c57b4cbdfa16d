// Listings of machine roots, external media roots and arbitrary sync folders.

#include <memory>
#include <string>
#include <vector>

#include "client/common/ombrel/ombrel_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Item;
using plenko::ds::ItemQueryResponse;
using plenko::ds::Status;
using testing_support::OmbrelImplTest;

std::unique_ptr<ItemQueryResponse> ListingOf(const std::vector<Item>& items) {
  auto answer = std::make_unique<ItemQueryResponse>();
  answer->set_status(plenko::ds::SUCCESS);
  for (const Item& item : items) *answer->add_item() = item;
  return answer;
}

Item Folder(const std::string& id, int64_t stable_id, bool trashed = false) {
  Item item;
  item.set_id(id);
  item.set_stable_id(stable_id);
  item.set_title(id);
  item.set_mime_type(kFolderMimeType);
  if (trashed) item.set_trashed(true);
  return item;
}

class OmbrelSpecialFoldersTest : public OmbrelImplTest {
 protected:
  // The store lists special folders only for an account whose items carry folder features.
  void SetUp() override {
    OmbrelImplTest::SetUp();
    options_.add_default_field(plenko::ds::FOLDER_FEATURES);
    RunTasksConcurrently();
  }

  // Runs `list` with a callback that keeps the answer in answer_.
  void Run(const std::function<void(Ombrel::ItemQueryCallback)>& list) {
    answer_.reset();
    list([this](std::unique_ptr<ItemQueryResponse> r) { answer_ = std::move(r); });
    executor_.RunUntilIdle();
  }

  std::unique_ptr<ItemQueryResponse> answer_;
};

TEST_F(OmbrelSpecialFoldersTest, ListingsBeforeInitializeAnswerAtOnce) {
  Create();
  Run([&](Ombrel::ItemQueryCallback cb) {
    ombrel_->ListMachineRoots(plenko::ds::MachineRootQueryRequest(), cb);
  });
  ASSERT_NE(answer_, nullptr);
  EXPECT_EQ(answer_->status(), plenko::ds::PRECONDITION_FAILED);
  EXPECT_EQ(answer_->error_message(), "Initialization has not completed.");
  plenko::ds::ArbitrarySyncFolderQueryRequest by_stable_id;
  by_stable_id.set_machine_root_stable_id(4);
  Run([&](Ombrel::ItemQueryCallback cb) { ombrel_->ListArbitrarySyncFolders(by_stable_id, cb); });
  ASSERT_NE(answer_, nullptr);
  EXPECT_EQ(answer_->status(), plenko::ds::PRECONDITION_FAILED);
  EXPECT_TRUE(cloud_->call_log().empty());
}

// An incomplete stored list is listed by the service and stored; trashed roots are stored but
// not answered unless asked for.
TEST_F(OmbrelSpecialFoldersTest, MachineRootsAreListedStoredAndFiltered) {
  InitializeFully();
  const Item kept = Folder("m1", 11);
  const Item trashed = Folder("m2", 12, /*trashed=*/true);
  for (bool return_trashed : {false, true}) {
    SCOPED_TRACE(return_trashed);
    cloud_->list_machine_roots.Push([&](const plenko::ds::MachineRootQueryRequest&) {
      return ListingOf({kept, trashed});
    });
    plenko::ds::MachineRootQueryRequest request;
    request.set_return_trashed_items(return_trashed);
    Run([&](Ombrel::ItemQueryCallback cb) { ombrel_->ListMachineRoots(request, cb); });
    sync::CreatedTask* merge = RunningMerge();
    ASSERT_NE(merge, nullptr);
    EXPECT_TRUE(merge->merge_input->machine_roots_fetched);
    EXPECT_FALSE(merge->merge_input->external_media_roots_fetched);
    EXPECT_EQ(merge->merge_input->item_changes.size(), 2u);
    PlayMerge({kept, trashed}, {}, plenko::ds::SUCCESS);
    ASSERT_NE(answer_, nullptr);
    EXPECT_EQ(answer_->status(), plenko::ds::SUCCESS);
    EXPECT_EQ(answer_->item_size(), return_trashed ? 2 : 1);
  }
}

// The service's listing stands even when storing it failed.
TEST_F(OmbrelSpecialFoldersTest, FailedStoringStillAnswersSuccess) {
  InitializeFully();
  cloud_->list_external_media_roots.Push(
      [](const plenko::ds::MachineRootQueryRequest&) { return ListingOf({Folder("e1", 21)}); });
  Run([&](Ombrel::ItemQueryCallback cb) {
    ombrel_->ListExternalMediaRoots(plenko::ds::MachineRootQueryRequest(), cb);
  });
  ASSERT_NE(RunningMerge(), nullptr);
  EXPECT_TRUE(RunningMerge()->merge_input->external_media_roots_fetched);
  PlayMerge({Folder("e1", 21)}, {}, plenko::ds::TEMPORARILY_UNAVAILABLE);
  ASSERT_NE(answer_, nullptr);
  EXPECT_EQ(answer_->status(), plenko::ds::SUCCESS);
  EXPECT_FALSE(answer_->has_error_message());
}

TEST_F(OmbrelSpecialFoldersTest, ServiceFailureIsAnsweredUnchanged) {
  InitializeFully();
  cloud_->list_machine_roots.PushStatus(plenko::ds::TEMPORARILY_UNAVAILABLE);
  Run([&](Ombrel::ItemQueryCallback cb) {
    ombrel_->ListMachineRoots(plenko::ds::MachineRootQueryRequest(), cb);
  });
  ASSERT_NE(answer_, nullptr);
  EXPECT_EQ(answer_->status(), plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(RunningMerge(), nullptr);
}

// A machine root the service does not know yet has only the stored folders: the answer is
// complete without the service, whether the root is named by its local id or its stable id.
TEST_F(OmbrelSpecialFoldersTest, FoldersOfALocalMachineRootComeFromTheStoreOnly) {
  InitializeFully();
  Put(Folder("local-31", 31));
  plenko::ds::ArbitrarySyncFolderQueryRequest by_id;
  by_id.set_machine_root_id("local-31");
  plenko::ds::ArbitrarySyncFolderQueryRequest by_stable_id;
  by_stable_id.set_machine_root_stable_id(31);
  for (const auto& request : {by_id, by_stable_id}) {
    Run([&](Ombrel::ItemQueryCallback cb) { ombrel_->ListArbitrarySyncFolders(request, cb); });
    ASSERT_NE(answer_, nullptr);
    EXPECT_EQ(answer_->status(), plenko::ds::SUCCESS);
  }
  EXPECT_EQ(cloud_->list_arbitrary_sync_folders.call_count(), 0u);
}

// Only a listing of every machine root's folders replaces the stored ones.
TEST_F(OmbrelSpecialFoldersTest, OnlyAnUnrestrictedListingReplacesTheStoredFolders) {
  InitializeFully();
  Put(Folder("machine", 40));
  plenko::ds::ArbitrarySyncFolderQueryRequest all;
  plenko::ds::ArbitrarySyncFolderQueryRequest by_id;
  by_id.set_machine_root_id("machine");
  plenko::ds::ArbitrarySyncFolderQueryRequest by_stable_id;
  by_stable_id.set_machine_root_stable_id(40);
  const std::vector<std::pair<plenko::ds::ArbitrarySyncFolderQueryRequest, bool>> cases = {
      {all, true}, {by_id, false}, {by_stable_id, false}};
  for (const auto& [request, replaces] : cases) {
    Run([&](Ombrel::ItemQueryCallback cb) { ombrel_->ListArbitrarySyncFolders(request, cb); });
    sync::CreatedTask* merge = RunningMerge();
    ASSERT_NE(merge, nullptr);
    EXPECT_EQ(merge->merge_input->arbitrary_sync_folders_fetched, replaces);
    PlayMerge({}, {}, plenko::ds::SUCCESS);
  }
  std::vector<plenko::ds::ArbitrarySyncFolderQueryRequest> asked =
      cloud_->list_arbitrary_sync_folders.requests();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[2].machine_root_id(), "machine");
}

// A stable id that maps to no item never reaches the service: listing with an empty id there
// would answer every machine root's folders as this one's.
TEST_F(OmbrelSpecialFoldersTest, UnmappedMachineRootStableIdIsNotListedByTheService) {
  InitializeFully();
  plenko::ds::ArbitrarySyncFolderQueryRequest request;
  request.set_machine_root_stable_id(999);
  Run([&](Ombrel::ItemQueryCallback cb) { ombrel_->ListArbitrarySyncFolders(request, cb); });
  ASSERT_NE(answer_, nullptr);
  EXPECT_EQ(answer_->item_size(), 0);
  EXPECT_EQ(cloud_->list_arbitrary_sync_folders.call_count(), 0u);
}

TEST_F(OmbrelSpecialFoldersTest, ListingWithALimitIsReportedAndStillAnswered) {
  InitializeFully();
  plenko::ds::MachineRootQueryRequest request;
  request.set_limit(3);
  cloud_->list_machine_roots.PushStatus(plenko::ds::TEMPORARILY_UNAVAILABLE);
  Run([&](Ombrel::ItemQueryCallback cb) { ombrel_->ListMachineRoots(request, cb); });
  ASSERT_NE(answer_, nullptr);
  EXPECT_EQ(FailedChecks(347899866), 1u);
}

}  // namespace
}  // namespace ombrel
