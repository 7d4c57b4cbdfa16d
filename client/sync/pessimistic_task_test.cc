#include "client/sync/pessimistic_task.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/sync/cloud_store_fixture_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::MutateItemResponse;
using MutateSlot = FakeCloudSlot<MutateItemRequest, MutateItemResponse>;

class PessimisticTaskTest : public CloudStoreTest {
 protected:
  PessimisticTaskTest() { Initialize(); }

  // Runs a pessimistic task for `request` until it completes; the results it reported.
  std::vector<SyncEngineTask::Result> RunTask(const MutateItemRequest& request) {
    std::unique_ptr<SyncEngineTask> task =
        CreatePessimisticTaskImpl(SyncEngineTask::TypeId("PessimisticTask"), request,
                                  store_.get());
    EXPECT_EQ(task->GetTypeId().name(), "PessimisticTask");
    std::vector<SyncEngineTask::Result> results;
    task->Run([&results](SyncEngineTask::Result result) { results.push_back(std::move(result)); });
    RunUntilIdle();
    return results;
  }

  // Every mutation slot of the fake with its name.
  std::vector<std::pair<std::string, MutateSlot*>> Slots() {
    return {{"copy", &fake_.copy},
            {"create", &fake_.create},
            {"delete", &fake_.delete_item},
            {"update", &fake_.update},
            {"remove", &fake_.remove}};
  }
};

MutateItemRequest RequestOfType(MutateItemRequest::Type type) {
  MutateItemRequest request;
  request.set_type(type);
  request.set_id("c1");
  request.set_title("title");
  request.set_mime_type("text/plain");
  request.add_parent("root");
  return request;
}

MutateItemResponse Answer(plenko::ds::Status status, std::optional<std::string> item_id) {
  MutateItemResponse response;
  response.set_status(status);
  response.set_item_id("c1");
  if (item_id.has_value()) response.mutable_item()->set_id(*item_id);
  return response;
}

TEST_F(PessimisticTaskTest, EachRequestTypeReachesItsOwnCloudOperationOnly) {
  const std::vector<std::pair<MutateItemRequest::Type, std::string>> cases = {
      {MutateItemRequest::COPY_ITEM, "copy"},     {MutateItemRequest::CREATE_ITEM, "create"},
      {MutateItemRequest::DELETE_ITEM, "delete"}, {MutateItemRequest::UPDATE_ITEM, "update"},
      {MutateItemRequest::REMOVE_ITEM, "remove"},
  };
  for (const auto& [type, slot_name] : cases) {
    SCOPED_TRACE(slot_name);
    for (auto& [name, slot] : Slots()) slot->ClearRequests();
    for (auto& [name, slot] : Slots()) {
      slot->SetDefault([](const MutateItemRequest&) { return Answer(plenko::ds::SUCCESS, "c1"); });
    }
    std::vector<SyncEngineTask::Result> results = RunTask(RequestOfType(type));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, plenko::ds::SUCCESS);
    for (auto& [name, slot] : Slots()) {
      EXPECT_EQ(slot->call_count(), name == slot_name ? 1u : 0u) << name;
    }
  }
}

TEST_F(PessimisticTaskTest, ReplyBecomesTheResultWithOneChangeOnSuccessOnly) {
  struct Case {
    const char* name;
    MutateItemResponse answer;
    // The change's text, empty when no change is expected.
    std::string change;
  };
  const std::vector<Case> cases = {
      {"success with item", Answer(plenko::ds::SUCCESS, "c1"),
       "item_id: \"c1\" item { id: \"c1\" }"},
      {"success without item", Answer(plenko::ds::SUCCESS, std::nullopt),
       "item_id: \"c1\" deleted: true"},
      {"quota exceeded", Answer(plenko::ds::QUOTA_EXCEEDED, "c1"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.update.Push([&c](const MutateItemRequest&) { return c.answer; });
    std::vector<SyncEngineTask::Result> results =
        RunTask(RequestOfType(MutateItemRequest::UPDATE_ITEM));
    ASSERT_EQ(results.size(), 1u);
    const SyncEngineTask::Result& result = results[0];
    EXPECT_EQ(result.status, c.answer.status());
    ASSERT_NE(result.mutate_response, nullptr);
    EXPECT_EQ(result.mutate_response->ShortDebugString(), c.answer.ShortDebugString());
    if (c.change.empty()) {
      EXPECT_TRUE(result.item_changes.empty());
      continue;
    }
    ASSERT_EQ(result.item_changes.size(), 1u);
    EXPECT_EQ(result.item_changes[0]->ShortDebugString(), c.change);
  }
}

TEST_F(PessimisticTaskTest, RequestWithoutAKnownTypeCompletesInRunWithoutReply) {
  MutateItemRequest request = RequestOfType(MutateItemRequest::UPDATE_ITEM);
  request.clear_type();
  std::unique_ptr<SyncEngineTask> task =
      CreatePessimisticTaskImpl(SyncEngineTask::TypeId("PessimisticTask"), request, store_.get());
  std::vector<SyncEngineTask::Result> results;
  task->Run([&results](SyncEngineTask::Result result) { results.push_back(std::move(result)); });

  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, plenko::ds::PESSIMISTIC_TASK_ERROR);
  EXPECT_EQ(results[0].mutate_response, nullptr);
  RunUntilIdle();
  for (auto& [name, slot] : Slots()) EXPECT_EQ(slot->call_count(), 0u) << name;
}

TEST_F(PessimisticTaskTest, AnswersNeverTouchATaskThatIsGoneAndNeverMergeOrWaive) {
  fake_.SetAnswerMode(FakeAnswerMode::kHeld);
  std::unique_ptr<SyncEngineTask> task = CreatePessimisticTaskImpl(
      SyncEngineTask::TypeId("PessimisticTask"), RequestOfType(MutateItemRequest::UPDATE_ITEM),
      store_.get());
  std::unique_ptr<SyncEngineTask> other = CreatePessimisticTaskImpl(
      SyncEngineTask::TypeId("PessimisticTask"), RequestOfType(MutateItemRequest::UPDATE_ITEM),
      store_.get());
  EXPECT_FALSE(task->Merge(other.get()));
  EXPECT_FALSE(task->MergeWhenRunning(other.get()));
  EXPECT_FALSE(task->CanRunConcurrentlyWith(other.get()));
  int completions = 0;
  task->Run([&completions](SyncEngineTask::Result) { ++completions; });
  RunUntilIdle();
  task.reset();
  fake_.DeliverHeld();
  RunUntilIdle();
  EXPECT_EQ(completions, 0);
}

TEST_F(PessimisticTaskTest, CallWaitingAtShutdownCompletesCancelled) {
  fake_.SetAnswerMode(FakeAnswerMode::kHeld);
  std::unique_ptr<SyncEngineTask> task = CreatePessimisticTaskImpl(
      SyncEngineTask::TypeId("PessimisticTask"), RequestOfType(MutateItemRequest::UPDATE_ITEM),
      store_.get());
  std::vector<SyncEngineTask::Result> results;
  task->Run([&results](SyncEngineTask::Result result) { results.push_back(std::move(result)); });
  RunUntilIdle();
  store_->Shutdown();
  RunUntilIdle();

  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, plenko::ds::CANCELLED);
  EXPECT_TRUE(results[0].item_changes.empty());
  fake_.DropHeld();
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
