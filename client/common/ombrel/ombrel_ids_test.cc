// The root folder's ids, the mapping between cloud and stable ids, and the supply of cloud ids.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/common/item_util.h"
#include "client/common/ombrel/ombrel_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::GenerateIdsRequest;
using plenko::ds::GenerateIdsResponse;
using plenko::ds::GetItemIdResponse;
using plenko::ds::Status;
using testing_support::OmbrelImplTest;

class OmbrelIdsTest : public OmbrelImplTest {
 protected:
  GetItemIdResponse RootId() {
    GetItemIdResponse answer;
    answer.set_status(plenko::ds::UNKNOWN_STATUS);
    ombrel_->GetRootId([&](const GetItemIdResponse& r) { answer = r; });
    executor_.RunUntilIdle();
    return answer;
  }

  GenerateIdsResponse Generate(int32_t limit) {
    GenerateIdsRequest request;
    request.set_limit(limit);
    GenerateIdsResponse answer;
    answer.set_status(plenko::ds::UNKNOWN_STATUS);
    ombrel_->GenerateIds(request, [&](const GenerateIdsResponse& r) { answer = r; });
    executor_.RunUntilIdle();
    return answer;
  }

  // Stores `count` spare ids named prefix0, prefix1, ...
  void StoreSpares(const std::string& prefix, int count) {
    auto ids = std::make_unique<std::vector<std::string>>(Names(prefix, 0, count));
    Status stored = plenko::ds::UNKNOWN_STATUS;
    params_.local_store->PersistPrefetchedCloudIds(std::move(ids), GenerateIdsRequest::FILES,
                                                   [&](Status s) { stored = s; });
    ASSERT_EQ(stored, plenko::ds::SUCCESS);
  }

  // The service hands out `count` ids named prefix0, prefix1, ...
  void CloudGives(const std::string& prefix, int count) {
    cloud_->fetch_cloud_ids.Push([prefix, count](const GenerateIdsRequest&) {
      auto response = std::make_unique<GenerateIdsResponse>();
      response->set_status(plenko::ds::SUCCESS);
      for (const std::string& id : Names(prefix, 0, count)) response->add_id(id);
      return response;
    });
  }

  static std::vector<std::string> Names(const std::string& prefix, int from, int to) {
    std::vector<std::string> names;
    for (int i = from; i < to; ++i) names.push_back(prefix + std::to_string(i));
    return names;
  }

  static std::vector<std::string> Ids(const GenerateIdsResponse& response) {
    return {response.id().begin(), response.id().end()};
  }
};

TEST_F(OmbrelIdsTest, OperationsBeforeInitializeAnswerAtOnce) {
  Create();
  Status root_stable = plenko::ds::UNKNOWN_STATUS;
  int64_t root_stable_id = -1;
  ombrel_->GetRootStableId([&](Status s, int64_t id) {
    root_stable = s;
    root_stable_id = id;
  });
  EXPECT_EQ(root_stable, plenko::ds::PRECONDITION_FAILED);
  EXPECT_EQ(root_stable_id, 0);
  EXPECT_EQ(RootId().status(), plenko::ds::PRECONDITION_FAILED);
  Status stable = plenko::ds::UNKNOWN_STATUS;
  plenko::ds::GetStableIdRequest by_item_id;
  by_item_id.set_item_id("x");
  ombrel_->GetStableId(by_item_id,
                       [&](const plenko::ds::GetStableIdResponse& r) { stable = r.status(); });
  EXPECT_EQ(stable, plenko::ds::PRECONDITION_FAILED);
  EXPECT_EQ(Generate(3).status(), plenko::ds::PRECONDITION_FAILED);
  // The argument check of GetItemId comes before the start-up check.
  std::vector<Status> item_id;
  plenko::ds::GetItemIdRequest by_stable_id;
  ombrel_->GetItemId(by_stable_id,
                     [&](const GetItemIdResponse& r) { item_id.push_back(r.status()); });
  by_stable_id.set_stable_id(4);
  ombrel_->GetItemId(by_stable_id,
                     [&](const GetItemIdResponse& r) { item_id.push_back(r.status()); });
  EXPECT_EQ(item_id,
            (std::vector<Status>{plenko::ds::INVALID_ARGUMENT, plenko::ds::PRECONDITION_FAILED}));
  EXPECT_TRUE(cloud_->call_log().empty());
}

// The service names the root once; the store keeps it and answers every later call.
TEST_F(OmbrelIdsTest, RootIdIsLearnedFromTheServiceOnceAndThenKept) {
  InitializeFully();
  cloud_->get_root_id.Push([](const FakeNoRequest&) {
    return FakeStatusAnd<std::string>{plenko::ds::SUCCESS, "root-cloud-id"};
  });
  GetItemIdResponse first = RootId();
  EXPECT_EQ(first.status(), plenko::ds::SUCCESS);
  EXPECT_EQ(first.item_id(), "root-cloud-id");
  GetItemIdResponse second = RootId();
  EXPECT_EQ(second.status(), plenko::ds::SUCCESS);
  EXPECT_EQ(second.item_id(), "root-cloud-id");
  EXPECT_EQ(cloud_->get_root_id.call_count(), 1u);
}

// A failure, or a success that names no root, stores nothing and is asked again next time.
TEST_F(OmbrelIdsTest, RootIdThatTheServiceDoesNotNameIsNeitherAnsweredNorStored) {
  struct Case {
    FakeStatusAnd<std::string> cloud;
    Status expected;
  };
  const Case cases[] = {
      {{plenko::ds::TEMPORARILY_UNAVAILABLE, ""}, plenko::ds::TEMPORARILY_UNAVAILABLE},
      {{plenko::ds::SUCCESS, ""}, plenko::ds::UNAVAILABLE_RESOURCE},
  };
  InitializeFully();
  for (const Case& c : cases) {
    cloud_->get_root_id.Push([c](const FakeNoRequest&) { return c.cloud; });
    GetItemIdResponse answer = RootId();
    EXPECT_EQ(answer.status(), c.expected);
    EXPECT_FALSE(answer.has_item_id());
  }
  cloud_->get_root_id.Push([](const FakeNoRequest&) {
    return FakeStatusAnd<std::string>{plenko::ds::SUCCESS, "root-cloud-id"};
  });
  EXPECT_EQ(RootId().item_id(), "root-cloud-id");
  EXPECT_EQ(cloud_->get_root_id.call_count(), 3u);
}

// Answers that come after the library is gone reach nobody.
TEST_F(OmbrelIdsTest, RootIdAnsweredAfterTheLibraryIsGoneIsDropped) {
  InitializeFully();
  cloud_->SetAnswerMode(FakeAnswerMode::kHeld);
  bool answered = false;
  ombrel_->GetRootId([&](const GetItemIdResponse&) { answered = true; });
  ASSERT_EQ(cloud_->held_count(), 1u);
  ombrel_->Shutdown(nullptr);
  ombrel_.reset();
  cloud_->DeliverHeld();
  executor_.RunUntilIdle();
  EXPECT_FALSE(answered);
}

TEST_F(OmbrelIdsTest, StableIdAndItemIdTranslateThroughTheStore) {
  InitializeFully();
  plenko::ds::Item item;
  item.set_id("cloud-a");
  item.set_stable_id(700);
  item.set_title("a");
  Put(item);

  struct Case {
    std::string item_id;
    Status status;
    int64_t stable_id;
  };
  const Case cases[] = {
      {"cloud-a", plenko::ds::SUCCESS, 700},
      {"unknown", plenko::ds::UNAVAILABLE_RESOURCE, 0},
      {"", plenko::ds::EMPTY_ITEM_ID, 0},
  };
  for (const Case& c : cases) {
    plenko::ds::GetStableIdRequest request;
    request.set_item_id(c.item_id);
    plenko::ds::GetStableIdResponse answer;
    ombrel_->GetStableId(request, [&](const plenko::ds::GetStableIdResponse& r) { answer = r; });
    // The answer is posted back to the library thread.
    EXPECT_FALSE(answer.has_status()) << c.item_id;
    executor_.RunUntilIdle();
    EXPECT_EQ(answer.status(), c.status) << c.item_id;
    EXPECT_EQ(answer.stable_id(), c.stable_id) << c.item_id;
    EXPECT_TRUE(answer.has_stable_id()) << c.item_id;
  }

  // An item the service does not know yet answers its local id.
  plenko::ds::Item local;
  local.set_id("local-701");
  local.set_stable_id(701);
  local.set_title("b");
  Put(local);
  for (const auto& [stable_id, item_id] :
       std::vector<std::pair<int64_t, std::string>>{{700, "cloud-a"}, {701, "local-701"}}) {
    plenko::ds::GetItemIdRequest request;
    request.set_stable_id(stable_id);
    GetItemIdResponse answer;
    ombrel_->GetItemId(request, [&](const GetItemIdResponse& r) { answer = r; });
    executor_.RunUntilIdle();
    EXPECT_EQ(answer.status(), plenko::ds::SUCCESS);
    EXPECT_EQ(answer.item_id(), item_id);
  }
}

TEST_F(OmbrelIdsTest, GenerateIdsRefusesALimitBelowOne) {
  InitializeFully();
  EXPECT_EQ(Generate(0).status(), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(cloud_->fetch_cloud_ids.call_count(), 0u);
}

TEST_F(OmbrelIdsTest, GenerateIdsUsesStoredIdsWithoutAskingTheService) {
  InitializeFully();
  StoreSpares("s", 5);
  GenerateIdsResponse answer = Generate(5);
  EXPECT_EQ(answer.status(), plenko::ds::SUCCESS);
  EXPECT_EQ(Ids(answer), Names("s", 0, 5));
  EXPECT_EQ(cloud_->fetch_cloud_ids.call_count(), 0u);
}

// Stored ids come first, then fresh ones; the rest of the batch is kept for the next call.
TEST_F(OmbrelIdsTest, GenerateIdsTopsUpFromABatchAndKeepsTheSpares) {
  options_.mutable_plenko_api_options()->set_num_prefetched_cloud_ids(10);
  InitializeFully();
  StoreSpares("s", 2);
  CloudGives("c", 10);
  GenerateIdsResponse answer = Generate(5);
  EXPECT_EQ(answer.status(), plenko::ds::SUCCESS);
  std::vector<std::string> expected = Names("s", 0, 2);
  for (const std::string& id : Names("c", 0, 3)) expected.push_back(id);
  EXPECT_EQ(Ids(answer), expected);
  std::vector<GenerateIdsRequest> asked = cloud_->fetch_cloud_ids.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].limit(), 10);
  EXPECT_EQ(asked[0].type(), GenerateIdsRequest::FILES);
  EXPECT_TRUE(asked[0].has_request_descriptor());

  GenerateIdsResponse later = Generate(7);
  EXPECT_EQ(later.status(), plenko::ds::SUCCESS);
  EXPECT_EQ(Ids(later), Names("c", 3, 10));
  EXPECT_EQ(cloud_->fetch_cloud_ids.call_count(), 1u);
}

TEST_F(OmbrelIdsTest, GenerateIdsAnswersPartialResultsWhenTheServiceGivesTooFew) {
  options_.mutable_plenko_api_options()->set_num_prefetched_cloud_ids(10);
  InitializeFully();
  CloudGives("c", 15);
  GenerateIdsResponse answer = Generate(20);
  EXPECT_EQ(answer.status(), plenko::ds::PARTIAL_RESULTS);
  EXPECT_EQ(Ids(answer), Names("c", 0, 15));
  ASSERT_EQ(cloud_->fetch_cloud_ids.call_count(), 1u);
  EXPECT_EQ(cloud_->fetch_cloud_ids.requests()[0].limit(), 20);
  // Nothing was kept: the next call asks the service again.
  cloud_->fetch_cloud_ids.PushStatus(plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_TRUE(Generate(1).id().empty());
}

// Ids taken from the store stay with the caller when the service fails; they are not put back.
TEST_F(OmbrelIdsTest, GenerateIdsKeepsTheTakenIdsWhenTheServiceFails) {
  InitializeFully();
  StoreSpares("s", 2);
  cloud_->fetch_cloud_ids.PushStatus(plenko::ds::TEMPORARILY_UNAVAILABLE);
  GenerateIdsResponse answer = Generate(5);
  EXPECT_EQ(answer.status(), plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(Ids(answer), Names("s", 0, 2));
  cloud_->fetch_cloud_ids.PushStatus(plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_TRUE(Generate(1).id().empty());
}

}  // namespace
}  // namespace ombrel
