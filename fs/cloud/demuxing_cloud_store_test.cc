#include "fs/cloud/demuxing_cloud_store.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/base/manual_task_executor_for_test.h"
#include "client/proto/options.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/condition_wait_for_test.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"

namespace ombrel {
namespace fs {
namespace {

using plenko::ds::ListChangesRequest;
using plenko::ds::ListChangesResponse;
using plenko::ds::UserAccountRequest;
using plenko::ds::UserAccountResponse;
using ::testing::ElementsAre;

class DivergenceRecorder : public MetricsDelegate {
 public:
  void RecordChangelogStartChangeIdsDivergent(int difference) override {
    differences.push_back(difference);
  }
  std::vector<int> differences;
};

ListChangesRequest MyPlenkoRequest(int64_t start) {
  ListChangesRequest request;
  request.set_start_change_id(start);
  request.set_max_results(50);
  return request;
}

ListChangesRequest SharedStoreRequest(const std::string& team_plenko_id) {
  ListChangesRequest request = MyPlenkoRequest(1);
  request.set_team_plenko_id(team_plenko_id);
  return request;
}

// Each listing is answered with its requests' shared-store ids (or "mine") in `next_change_id`
// order, so a test can tell which answer went where.
std::vector<ListChangesResponse> AnswerByRequest(const std::vector<ListChangesRequest>& requests) {
  std::vector<ListChangesResponse> responses;
  for (const ListChangesRequest& request : requests) {
    responses.emplace_back();
    responses.back().set_status(plenko::ds::SUCCESS);
    responses.back().set_largest_change_id(request.team_plenko_id().empty()
                                               ? 1000 + request.start_change_id()
                                               : std::stoll(request.team_plenko_id()));
  }
  return responses;
}

class DemuxingCloudStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inner_->SetAnswerMode(FakeAnswerMode::kHeld);
    inner_->list_changes.SetDefault(AnswerByRequest);
    decorator_->SetMetricsDelegate(&metrics_);
  }

  // Delivers every held inner answer and runs the completions posted to the executor.
  void AnswerInner() {
    inner_->DeliverHeld();
    executor_->RunUntilIdle();
  }

  void GetAccount(const std::string& fields, std::vector<std::string>* log,
                  const std::string& name) {
    UserAccountRequest request;
    request.set_fields(fields);
    decorator_->GetAccount(request, [log, name](const UserAccountResponse& response) {
      log->push_back(name + ":" + response.account().metadata().root_folder_id());
    });
  }

  // Lists `requests` and returns where the answer's largest change ids end up.
  void List(std::vector<ListChangesRequest> requests, std::vector<int64_t>* answer) {
    decorator_->ListChanges(requests, [answer](std::vector<ListChangesResponse> responses) {
      for (const ListChangesResponse& response : responses) {
        answer->push_back(response.largest_change_id());
      }
    });
  }

  std::shared_ptr<ManualTaskExecutor> executor_ = std::make_shared<ManualTaskExecutor>();
  std::shared_ptr<FakeCloudDataSource> inner_ = std::make_shared<FakeCloudDataSource>();
  std::shared_ptr<DemuxingCloudStoreDecorator> decorator_ =
      std::make_shared<DemuxingCloudStoreDecorator>(inner_, executor_, executor_->clock());
  DivergenceRecorder metrics_;
};

TEST_F(DemuxingCloudStoreTest, InitializesTheInnerStoreOnceAndRepeatsItsStatus) {
  inner_->initialize.PushStatus(plenko::ds::UNAVAILABLE_RESOURCE);
  std::vector<plenko::ds::Status> statuses;
  for (int i = 0; i < 2; ++i) {
    decorator_->Initialize(options::InitializeOptions(), {}, false, nullptr, nullptr, nullptr,
                           executor_, nullptr,
                           [&statuses](plenko::ds::Status status) { statuses.push_back(status); });
  }
  EXPECT_EQ(inner_->initialize.call_count(), 1u);
  EXPECT_THAT(statuses,
              ElementsAre(plenko::ds::UNAVAILABLE_RESOURCE, plenko::ds::UNAVAILABLE_RESOURCE));
}

TEST_F(DemuxingCloudStoreTest, AccountRequestsShareOneAnswerThatIsReusedForFiveSeconds) {
  inner_->get_account.SetDefault([](const UserAccountRequest&) {
    UserAccountResponse response;
    response.mutable_account()->mutable_metadata()->set_root_folder_id("root");
    return response;
  });
  std::vector<std::string> log;
  GetAccount("id,name", &log, "first");
  GetAccount("id,name", &log, "second");
  EXPECT_EQ(inner_->get_account.call_count(), 1u);
  AnswerInner();
  EXPECT_THAT(log, ElementsAre("first:root", "second:root"));

  executor_->clock()->Advance(absl::Seconds(5));
  GetAccount("id,name", &log, "saved");
  EXPECT_EQ(log.back(), "saved:root");
  EXPECT_EQ(inner_->get_account.call_count(), 1u);

  executor_->clock()->Advance(absl::Milliseconds(1));
  GetAccount("id,name", &log, "expired");
  EXPECT_EQ(inner_->get_account.call_count(), 2u);
  AnswerInner();
  EXPECT_EQ(log.back(), "expired:root");
}

TEST_F(DemuxingCloudStoreTest, AccountRequestWithOtherFieldsGoesStraightToTheInnerStore) {
  std::vector<std::string> log;
  GetAccount("id", &log, "first");
  GetAccount("name", &log, "other");
  EXPECT_EQ(inner_->get_account.call_count(), 2u);
  // The direct request is answered by the inner store itself; the shared one after a hop.
  inner_->DeliverLatestHeld();
  EXPECT_THAT(log, ElementsAre("other:"));
  AnswerInner();
  EXPECT_THAT(log, ElementsAre("other:", "first:"));
}

TEST_F(DemuxingCloudStoreTest, SplitsOffTheMyPlenkoListingAndAnswersInRequestOrder) {
  std::vector<int64_t> answer;
  List({SharedStoreRequest("11"), MyPlenkoRequest(7), SharedStoreRequest("22")}, &answer);
  std::vector<std::vector<ListChangesRequest>> sent = inner_->list_changes.requests();
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(sent[0].size(), 1u);
  EXPECT_EQ(sent[0][0].start_change_id(), 7);
  ASSERT_EQ(sent[1].size(), 2u);
  EXPECT_EQ(sent[1][0].team_plenko_id(), "11");
  EXPECT_EQ(sent[1][1].team_plenko_id(), "22");
  AnswerInner();
  EXPECT_THAT(answer, ElementsAre(11, 1007, 22));
}

TEST_F(DemuxingCloudStoreTest, ListingsThatAreNeverShared) {
  std::vector<int64_t> answer;
  List({}, &answer);
  EXPECT_TRUE(answer.empty());
  EXPECT_EQ(inner_->list_changes.call_count(), 0u);

  ListChangesRequest one_change = MyPlenkoRequest(3);
  one_change.set_max_results(1);
  List({one_change}, &answer);
  List({one_change}, &answer);
  EXPECT_EQ(inner_->list_changes.call_count(), 2u);
  AnswerInner();
  EXPECT_THAT(answer, ElementsAre(1003, 1003));
}

TEST_F(DemuxingCloudStoreTest, WaitingCompatibleListingsShareOneAnswerThatIsNotSaved) {
  std::vector<int64_t> first;
  std::vector<int64_t> second;
  std::vector<int64_t> third;
  List({MyPlenkoRequest(5)}, &first);
  List({MyPlenkoRequest(5)}, &second);
  EXPECT_EQ(inner_->list_changes.call_count(), 1u);
  AnswerInner();
  EXPECT_THAT(first, ElementsAre(1005));
  EXPECT_THAT(second, ElementsAre(1005));
  List({MyPlenkoRequest(5)}, &third);
  EXPECT_EQ(inner_->list_changes.call_count(), 2u);
}

struct CompatibilityCase {
  const char* name;
  std::function<void(ListChangesRequest*)> change;
  bool shared;
  std::vector<int> differences;
};

class DemuxingCompatibilityTest : public DemuxingCloudStoreTest,
                                  public ::testing::WithParamInterface<CompatibilityCase> {};

// A listing answered to one caller is saved; a later listing within 5 seconds gets it only when
// it asks for the same changes.
TEST_P(DemuxingCompatibilityTest, ASavedAnswerServesOnlyCompatibleListings) {
  std::vector<int64_t> first;
  List({MyPlenkoRequest(10)}, &first);
  AnswerInner();
  ListChangesRequest later = MyPlenkoRequest(10);
  GetParam().change(&later);
  std::vector<int64_t> second;
  List({later}, &second);
  EXPECT_EQ(inner_->list_changes.call_count(), GetParam().shared ? 1u : 2u);
  AnswerInner();
  EXPECT_THAT(second, ElementsAre(GetParam().shared ? 1010 : 1000 + later.start_change_id()));
  EXPECT_EQ(metrics_.differences, GetParam().differences);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DemuxingCompatibilityTest,
    ::testing::Values(
        CompatibilityCase{"Same", [](ListChangesRequest*) {}, true, {}},
        CompatibilityCase{"OtherMaxResults",
                          [](ListChangesRequest* r) { r->set_max_results(900); }, true, {}},
        CompatibilityCase{"Efficient", [](ListChangesRequest* r) { r->set_efficient(true); },
                          true, {}},
        CompatibilityCase{"EarlierStart",
                          [](ListChangesRequest* r) { r->set_start_change_id(4); }, false, {6}},
        CompatibilityCase{"OtherFields",
                          [](ListChangesRequest* r) { r->add_field(plenko::ds::Field(1)); },
                          false, {0}},
        CompatibilityCase{"NoDeleted",
                          [](ListChangesRequest* r) { r->set_include_deleted(false); }, false,
                          {0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DemuxingCloudStoreTest, SavedListingExpiresAfterFiveSeconds) {
  std::vector<int64_t> answer;
  List({MyPlenkoRequest(10)}, &answer);
  AnswerInner();
  executor_->clock()->Advance(absl::Seconds(6));
  List({MyPlenkoRequest(10)}, &answer);
  EXPECT_EQ(inner_->list_changes.call_count(), 2u);
}

// The network stores answer on their transport threads; the decorator's caller and its
// bookkeeping still see every answer on the executor.
TEST_F(DemuxingCloudStoreTest, AnswersFromAnotherThreadReachTheCallerOnTheExecutor) {
  inner_->SetAnswerMode(FakeAnswerMode::kOnAnswerThread);
  std::vector<int64_t> answer;
  std::thread::id answered_on;
  decorator_->ListChanges({SharedStoreRequest("11"), MyPlenkoRequest(7)},
                          [&](std::vector<ListChangesResponse> responses) {
                            answered_on = std::this_thread::get_id();
                            for (const auto& r : responses) answer.push_back(r.largest_change_id());
                          });
  ASSERT_TRUE(PollUntil(
      [&] {
        executor_->RunUntilIdle();
        return !answer.empty();
      },
      absl::Seconds(30)));
  EXPECT_THAT(answer, ElementsAre(11, 1007));
  EXPECT_EQ(answered_on, std::this_thread::get_id());
}

TEST_F(DemuxingCloudStoreTest, DestroyedDecoratorNeverCallsWaitingCallers) {
  std::vector<int64_t> answer;
  std::vector<std::string> log;
  List({MyPlenkoRequest(10)}, &answer);
  GetAccount("id", &log, "account");
  decorator_.reset();
  AnswerInner();
  EXPECT_TRUE(answer.empty());
  EXPECT_TRUE(log.empty());
}

TEST_F(DemuxingCloudStoreTest, OtherOperationsPassStraightThrough) {
  plenko::ds::Status root_status = plenko::ds::UNKNOWN_STATUS;
  decorator_->GetRootId([&root_status](plenko::ds::Status status, std::string) {
    root_status = status;
  });
  inner_->DeliverHeld();
  EXPECT_EQ(root_status, plenko::ds::SUCCESS);
  EXPECT_THAT(inner_->call_log(), ElementsAre("SetMetricsDelegate", "GetRootId"));
}

}  // namespace
}  // namespace fs
}  // namespace ombrel
