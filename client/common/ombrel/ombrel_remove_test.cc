// Removal of an item, deletion of a shared plenko and emptying of the trash.

#include <memory>
#include <string>
#include <vector>

#include "client/common/ombrel/ombrel_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::MutateItemResponse;
using plenko::ds::Status;
using testing_support::OmbrelImplTest;

class OmbrelRemoveTest : public OmbrelImplTest {
 protected:
  // The service knows no item beyond those a test scripts: one last, empty page.
  void SetUp() override {
    OmbrelImplTest::SetUp();
    RunTasksConcurrently(/*complete_merges=*/true);
    cloud_->paged_query.SetDefault([](const plenko::ds::ItemQueryWithOptions&) {
      auto page = std::make_unique<plenko::ds::ItemQueryResponse>();
      page->set_status(plenko::ds::SUCCESS);
      page->set_has_more_data(false);
      return page;
    });
  }

  void StoreItem(const std::string& id, int64_t stable_id, bool trashed = false,
                 int64_t parent_stable_id = 0) {
    plenko::ds::Item item;
    item.set_id(id);
    item.set_stable_id(stable_id);
    item.set_title(id);
    item.set_mime_type("text/plain");
    // The trash holds the user's own items.
    item.set_owned_by_me(true);
    if (trashed) item.set_trashed(true);
    // The only parent used here is the shared plenko "shared".
    if (parent_stable_id != 0) {
      item.add_parent("shared");
      item.add_parent_stable_id(parent_stable_id);
    }
    Put(item);
  }

  // Calls `operation` with a callback that records its answers in answers_, runs the library
  // thread and returns what was answered so far.
  std::vector<MutateItemResponse> Answers(
      const std::function<void(Ombrel::MutateItemCallback)>& operation) {
    answers_.clear();
    operation([this](const MutateItemResponse& r) { answers_.push_back(r); });
    executor_.RunUntilIdle();
    return answers_;
  }

  static sync::SyncEngineTask::Result Committed(Status status) {
    sync::SyncEngineTask::Result result(status);
    result.mutate_response = std::make_unique<MutateItemResponse>();
    result.mutate_response->set_status(status);
    return result;
  }

  std::vector<MutateItemResponse> answers_;
};

TEST_F(OmbrelRemoveTest, OperationsBeforeInitializeAnswerAtOnce) {
  Create();
  std::vector<Status> statuses;
  auto record = [&](const MutateItemResponse& r) { statuses.push_back(r.status()); };
  ombrel_->Remove(plenko::ds::RemoveItemRequest(), record);
  ombrel_->DeleteTeamPlenko(plenko::ds::DeleteTeamPlenkoRequest(), record);
  ombrel_->EmptyTrash(plenko::ds::EmptyTrashRequest(), record);
  EXPECT_EQ(statuses, std::vector<Status>(3, plenko::ds::PRECONDITION_FAILED));
}

TEST_F(OmbrelRemoveTest, RemoveRefusesMixedIdentifiersWithoutALookup) {
  InitializeFully();
  plenko::ds::RemoveItemRequest by_both;
  by_both.set_stable_id(5);
  by_both.set_id("cloud-a");
  plenko::ds::RemoveItemRequest parents_by_both;
  parents_by_both.set_parent_stable_id(6);
  parents_by_both.set_parent("cloud-parent");
  for (const plenko::ds::RemoveItemRequest& request : {by_both, parents_by_both}) {
    std::vector<MutateItemResponse> answers =
        Answers([&](Ombrel::MutateItemCallback cb) { ombrel_->Remove(request, cb); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status(), plenko::ds::INVALID_ARGUMENT);
    EXPECT_EQ(answers[0].error_message(),
              "Mixed use of both stable ID and item ID is not supported for Remove.");
  }
  EXPECT_TRUE(factory_.OfType("CommitTask").empty());
}

TEST_F(OmbrelRemoveTest, RemoveInTheFileSystemGroupNeedsAStableId) {
  InitializeFully();
  plenko::ds::RemoveItemRequest request;
  request.set_id("cloud-a");
  std::vector<MutateItemResponse> answers =
      Answers([&](Ombrel::MutateItemCallback cb) { ombrel_->Remove(request, cb); });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status(), plenko::ds::INVALID_STABLE_ID);
  EXPECT_EQ(FailedChecks(3559642882), 1u);
}

// The item found by the file-system lookup goes to the engine, which queues its removal.
TEST_F(OmbrelRemoveTest, RemoveByStableIdQueuesTheRemovalOfTheFoundItem) {
  InitializeFully();
  StoreItem("cloud-a", 700);
  plenko::ds::RemoveItemRequest request;
  request.set_stable_id(700);
  std::vector<MutateItemResponse> answers =
      Answers([&](Ombrel::MutateItemCallback cb) { ombrel_->Remove(request, cb); });
  EXPECT_TRUE(answers.empty());
  ASSERT_EQ(factory_.OfType("CommitTask").size(), 1u);
  Complete("CommitTask", Committed(plenko::ds::SUCCESS));
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].status(), plenko::ds::SUCCESS);
}

// A lookup that finds nothing has removed nothing: the caller must not hear a success.
TEST_F(OmbrelRemoveTest, RemoveOfAnItemThatIsNotThereAnswersUnavailable) {
  InitializeFully();
  plenko::ds::RemoveItemRequest request;
  request.set_stable_id(999);
  std::vector<MutateItemResponse> answers =
      Answers([&](Ombrel::MutateItemCallback cb) { ombrel_->Remove(request, cb); });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status(), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_TRUE(factory_.OfType("CommitTask").empty());
}

TEST_F(OmbrelRemoveTest, RemoveByItemIdOutsideTheFileSystemGroupAnswersUnavailableWhenNotFound) {
  options_.set_schema_group(options::IOS);
  InitializeFully();
  plenko::ds::RemoveItemRequest request;
  request.set_id("cloud-missing");
  std::vector<MutateItemResponse> answers =
      Answers([&](Ombrel::MutateItemCallback cb) { ombrel_->Remove(request, cb); });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status(), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(answers[0].error_message().rfind("Couldn't get item to be removed via item Id: ", 0),
            0u);
  EXPECT_TRUE(factory_.OfType("CommitTask").empty());
}

TEST_F(OmbrelRemoveTest, SharedPlenkoWithAnUntrashedItemIsNotDeleted) {
  InitializeFully();
  StoreItem("shared", 800);
  StoreItem("inside", 801, /*trashed=*/false, /*parent_stable_id=*/800);
  plenko::ds::DeleteTeamPlenkoRequest request;
  request.set_stable_id(800);
  std::vector<MutateItemResponse> answers =
      Answers([&](Ombrel::MutateItemCallback cb) { ombrel_->DeleteTeamPlenko(request, cb); });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status(), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(answers[0].error_message(), "Non-empty shared plenkos cannot be deleted.");
}

TEST_F(OmbrelRemoveTest, SharedPlenkoHoldingOnlyTrashedItemsGoesToTheEngine) {
  InitializeFully();
  StoreItem("shared", 800);
  StoreItem("inside", 801, /*trashed=*/true, /*parent_stable_id=*/800);
  plenko::ds::DeleteTeamPlenkoRequest request;
  request.set_stable_id(800);
  Answers([&](Ombrel::MutateItemCallback cb) { ombrel_->DeleteTeamPlenko(request, cb); });
  EXPECT_EQ(factory_.OfType("CommitTask").size(), 1u);
}

TEST_F(OmbrelRemoveTest, SharedPlenkoThatCannotBeListedIsNotDeleted) {
  options_.set_schema_group(options::IOS);
  InitializeFully();
  cloud_->paged_query.Push([](const plenko::ds::ItemQueryWithOptions&) {
    auto page = std::make_unique<plenko::ds::ItemQueryResponse>();
    page->set_status(plenko::ds::INVALID_ARGUMENT);
    page->set_has_more_data(false);
    return page;
  });
  plenko::ds::DeleteTeamPlenkoRequest request;
  request.set_id("shared");
  std::vector<MutateItemResponse> answers =
      Answers([&](Ombrel::MutateItemCallback cb) { ombrel_->DeleteTeamPlenko(request, cb); });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].status(), plenko::ds::SUCCESS);
  EXPECT_EQ(
      answers[0].error_message().rfind("Unable to verify that the shared plenko is empty: ", 0),
      0u);
  EXPECT_TRUE(factory_.OfType("CommitTask").empty());
}

TEST_F(OmbrelRemoveTest, EmptyTrashOfAnEmptyTrashSucceeds) {
  InitializeFully();
  std::vector<MutateItemResponse> answers = Answers([&](Ombrel::MutateItemCallback cb) {
    ombrel_->EmptyTrash(plenko::ds::EmptyTrashRequest(), cb);
  });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status(), plenko::ds::SUCCESS);
}

// Every trashed item is deleted at once; the first failure in item order is the answer, whatever
// order the deletes finish in.
TEST_F(OmbrelRemoveTest, EmptyTrashAnswersTheFirstFailedDeleteInItemOrder) {
  InitializeFully();
  StoreItem("t1", 901, /*trashed=*/true);
  StoreItem("t2", 902, /*trashed=*/true);
  StoreItem("t3", 903, /*trashed=*/true);
  plenko::ds::EmptyTrashRequest request;
  request.mutable_request_descriptor();
  Answers([&](Ombrel::MutateItemCallback cb) { ombrel_->EmptyTrash(request, cb); });
  std::vector<sync::CreatedTask*> commits = factory_.OfType("CommitTask");
  ASSERT_EQ(commits.size(), 3u);
  // The third fails first, the second later: the second is the answer.
  commits[2]->state->Complete(Committed(plenko::ds::INVALID_ARGUMENT));
  commits[1]->state->Complete(Committed(plenko::ds::TEMPORARILY_UNAVAILABLE));
  executor_.RunUntilIdle();
  EXPECT_TRUE(answers_.empty());
  commits[0]->state->Complete(Committed(plenko::ds::SUCCESS));
  executor_.RunUntilIdle();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].status(), plenko::ds::TEMPORARILY_UNAVAILABLE);
}

// The service's trash is emptied even when the local pass failed, and the failure is answered.
TEST_F(OmbrelRemoveTest, EmptyTrashAnswersTheFirstPassFailure) {
  InitializeFully();
  StoreItem("t1", 901, /*trashed=*/true);
  Answers([&](Ombrel::MutateItemCallback cb) {
    ombrel_->EmptyTrash(plenko::ds::EmptyTrashRequest(), cb);
  });
  ASSERT_EQ(factory_.OfType("CommitTask").size(), 1u);
  Complete("CommitTask", Committed(plenko::ds::TEMPORARILY_UNAVAILABLE));
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].status(), plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_GE(cloud_->paged_query.call_count(), 1u);
}

}  // namespace
}  // namespace ombrel
