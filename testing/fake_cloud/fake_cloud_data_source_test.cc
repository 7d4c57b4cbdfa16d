#include "testing/fake_cloud/fake_cloud_data_source.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/base/buffer.h"
#include "client/base/test_waiting_for_test.h"
#include "client/base/thread.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Status;
using ::testing::ElementsAre;

TEST(FakeCloudDataSourceTest, AnswersPushedResponsesInOrderThenTheDefault) {
  FakeCloudDataSource fake;
  fake.create.PushStatus(plenko::ds::TEMPORARILY_UNAVAILABLE);
  fake.create.Push([](const MutateItemRequest& request) {
    plenko::ds::MutateItemResponse response;
    response.set_status(plenko::ds::SUCCESS);
    response.set_item_id(request.title());
    return response;
  });
  std::vector<std::string> answers;
  auto record = [&answers](const plenko::ds::MutateItemResponse& response) {
    answers.push_back(plenko::ds::Status_Name(response.status()) + ":" + response.item_id());
  };
  MutateItemRequest request;
  for (const char* title : {"a", "b", "c"}) {
    request.set_title(title);
    fake.Create(request, record);
  }
  EXPECT_THAT(answers, ElementsAre("TEMPORARILY_UNAVAILABLE:", "SUCCESS:b", "SUCCESS:"));
  ASSERT_EQ(fake.create.call_count(), 3u);
  EXPECT_EQ(fake.create.requests()[2].title(), "c");
  EXPECT_THAT(fake.call_log(), ElementsAre("Create", "Create", "Create"));
}

TEST(FakeCloudDataSourceTest, ListAnswersHoldOneEntryPerRequest) {
  FakeCloudDataSource fake;
  fake.list_changes.PushStatus(plenko::ds::QUOTA_EXCEEDED);
  std::vector<plenko::ds::ListChangesResponse> answer;
  fake.ListChanges(std::vector<plenko::ds::ListChangesRequest>(3),
                   [&answer](std::vector<plenko::ds::ListChangesResponse> responses) {
                     answer = std::move(responses);
                   });
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer[2].status(), plenko::ds::QUOTA_EXCEEDED);
}

TEST(FakeCloudDataSourceTest, HeldAnswersWaitForTheTestAndMayBeDropped) {
  FakeCloudDataSource fake;
  fake.SetAnswerMode(FakeAnswerMode::kHeld);
  fake.get_root_id.Push([](const FakeNoRequest&) {
    return FakeStatusAnd<std::string>{plenko::ds::SUCCESS, "root"};
  });
  std::string root;
  fake.GetRootId([&root](Status, std::string id) { root = std::move(id); });
  fake.GetRootId([&root](Status, std::string) { root = "second"; });
  EXPECT_EQ(root, "");
  EXPECT_EQ(fake.held_count(), 2u);
  EXPECT_TRUE(fake.DeliverNextHeld());
  EXPECT_EQ(root, "root");
  fake.DropHeld();
  EXPECT_FALSE(fake.DeliverNextHeld());
  EXPECT_EQ(root, "root");
}

// Pieces given whole or made on demand: the download ends at the first piece the receiver refuses,
// and on-demand pieces after it are never made.
TEST(FakeCloudDataSourceTest, DownloadStopsAtTheFirstRefusedPiece) {
  const std::string bytes = "abcdef";
  std::vector<size_t> made;
  FakeDownloadAnswer on_demand;
  on_demand.more_pieces = [&bytes, &made](size_t index) {
    made.push_back(index);
    return index < 3 ? std::string_view(bytes).substr(2 * index, 2) : std::string_view();
  };
  for (const FakeDownloadAnswer& answer :
       {FakeDownloadAnswer{{"ab", "cd", "ef"}, plenko::ds::SUCCESS}, on_demand}) {
    FakeCloudDataSource fake;
    fake.download_content.Push([&answer](const FakeDownloadRequest&) { return answer; });
    std::string received;
    Status done = plenko::ds::SUCCESS;
    fake.DownloadContent(
        "id", "rev", 0, 6, 6, DownloadPriority::kOrdinary, nullptr,
        [&received](Buffer piece) {
          received += piece.AsStringView();
          return received.size() < 4 ? plenko::ds::SUCCESS : plenko::ds::CANCELLED;
        },
        [&done](Status status) { done = status; });
    EXPECT_EQ(received, "abcd");
    EXPECT_EQ(done, plenko::ds::CANCELLED);
    EXPECT_EQ(fake.download_content.requests()[0].revision_id, "rev");
  }
  EXPECT_THAT(made, ElementsAre(0, 1));
}

// The two asynchronous modes answer on another thread than the caller's, never inside the call.
TEST(FakeCloudDataSourceTest, AnswersOnTheExecutorOrTheAnswerThread) {
  Thread executor_thread("FakeCloudTest", nullptr);
  for (FakeAnswerMode mode : {FakeAnswerMode::kOnExecutor, FakeAnswerMode::kOnAnswerThread}) {
    FakeCloudDataSource fake;
    fake.SetAnswerMode(mode, executor_thread.GetTaskExecutor().get());
    TestEvent answered;
    std::thread::id answer_thread;
    fake.QueryByIds(plenko::ds::FindByIdsRequest(),
                    [&](std::unique_ptr<plenko::ds::ItemQueryResponse> response) {
                      EXPECT_EQ(response->status(), plenko::ds::SUCCESS);
                      answer_thread = std::this_thread::get_id();
                      answered.Signal();
                    });
    ASSERT_TRUE(answered.Wait());
    EXPECT_NE(answer_thread, std::this_thread::get_id());
  }
}

TEST(FakeCloudDataSourceTest, RecordsBatchElementsAsCopies) {
  FakeCloudDataSource fake;
  std::vector<CloudDataSource::BatchContext> batch(2);
  batch[0].metadata_request = std::make_unique<MutateItemRequest>();
  batch[0].metadata_request->set_title("t");
  batch[1].resumable_upload_url = "https://upload/1";
  batch[1].entry_size = 9;
  size_t answers = 0;
  fake.BatchMutate(std::move(batch), nullptr,
                   [&answers](std::vector<plenko::ds::MutateItemResponse> responses) {
                     answers = responses.size();
                   });
  EXPECT_EQ(answers, 2u);
  const std::vector<FakeBatchElement> recorded = fake.batch_mutate.requests()[0];
  EXPECT_EQ(recorded[0].metadata_request->title(), "t");
  EXPECT_FALSE(recorded[1].metadata_request.has_value());
  EXPECT_EQ(recorded[1].resumable_upload_url, "https://upload/1");
  EXPECT_EQ(recorded[1].entry_size, 9);
}

}  // namespace
}  // namespace ombrel
