// The direct-JSON store's statistics, generated ids, activity forwarding and root id.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/base/log_capture_for_test.h"
#include "client/common/text_proto_for_test.h"
#include "client/plenko_api/fake_side_stores_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/store_fixture_for_test.h"
#include "client/plenko_api/side_stores/side_service_hosts.h"
#include "dataservice/proto/item_suggest.pb.h"
#include "client/proto/activity_minimal.pb.h"
#include "dataservice/proto/dumpombrel_stats.pb.h"
#include "dataservice/proto/query.pb.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

using plenko::ds::GenerateIdsResponse;

class IdsAndStatsTest : public StoreFixture {
 protected:
  void SetUp() override {
    init_options_.set_feature_label("desk");
    MakeInitializedStore();
  }

  std::shared_ptr<std::optional<GenerateIdsResponse>> FetchIds(const std::string& request) {
    auto answer = std::make_shared<std::optional<GenerateIdsResponse>>();
    store_->FetchCloudIds(ParseTextProto<plenko::ds::GenerateIdsRequest>(request),
                          [answer](std::unique_ptr<GenerateIdsResponse> r) { *answer = *r; });
    return answer;
  }
};

TEST_F(IdsAndStatsTest, GeneratedIdsAreAskedByCountAndKindAndReadInOrder) {
  struct Case {
    const char* request;
    const char* url;
  };
  const Case cases[] = {
      {"", "https://api.test/plenko/v2/files/generateIds?maxResults=1000&space=plenko&type=files&"
           "featureLabel=desk"},
      {"limit: 50 type: SHORTCUTS",
       "https://api.test/plenko/v2/files/generateIds?maxResults=50&space=plenko&type=shortcuts&"
       "featureLabel=desk"},
      {"type: UNKNOWN",
       "https://api.test/plenko/v2/files/generateIds?maxResults=1000&space=plenko&type=shortcuts&"
       "featureLabel=desk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto answer = FetchIds(c.request);
    EXPECT_EQ(exchanges().back().context.url, c.url);
    client().Respond(exchanges().size() - 1,
                     Reply(200, R"({"kind": "plenko#generatedIds", "ids": ["a", 7, "b"]})"));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->ShortDebugString(), "id: \"a\" id: \"b\" status: SUCCESS");
  }
}

TEST_F(IdsAndStatsTest, UnreadableIdAnswersAreStoreErrors) {
  for (const FakeCurlApi::Answer& reply :
       {Reply(200, "{\"ids\": ["), Reply(404, "{}"), Reply(200, "")}) {
    SCOPED_TRACE(reply.body);
    auto answer = FetchIds("");
    client().Respond(exchanges().size() - 1, reply);
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    EXPECT_EQ((*answer)->id_size(), 0);
  }
}

TEST_F(IdsAndStatsTest, StatisticsComeFromTheirSettingsKeys) {
  struct Case {
    FakeCurlApi::Answer answer;
    plenko::ds::Status status;
    const char* stats;
  };
  const std::vector<Case> cases = {
      {Reply(200, R"({"items": [{"key": "corpusSize", "value": "10"},
                                {"key": "linkedItems", "value": "4 items"},
                                {"key": "linkedFolders", "value": "1"},
                                {"key": "linkedFolders", "value": "2"},
                                {"key": "other", "value": "9"},
                                {"key": "corpusSize"}]})"),
       plenko::ds::SUCCESS, "linked_folder_count: 2 linked_item_count: 4 subscribed_item_count: 10"},
      {Reply(200, R"({"items": [{"key": "corpusSize", "value": "many"},
                                {"key": "linkedItems", "value": "99999999999"}]})"),
       plenko::ds::SUCCESS, ""},
      {Reply(200, "[]"), plenko::ds::PLENKO_CLOUD_STORE_ERROR, ""},
      {Reply(200, "{\"items\""), plenko::ds::PLENKO_CLOUD_STORE_ERROR, ""},
      {Reply(503, "{}"), plenko::ds::TEMPORARILY_UNAVAILABLE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.body);
    std::optional<plenko::ds::Status> status;
    plenko::ds::DumpombrelStats stats;
    store_->GetDumpStats([&](plenko::ds::Status s, plenko::ds::DumpombrelStats got) {
      status = s;
      stats = got;
    });
    EXPECT_EQ(exchanges().back().context.url,
              "https://api.test/plenko/v2/settings?namespace=PLENKO_BE_EX&featureLabel=desk");
    client().Respond(exchanges().size() - 1, c.answer);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(stats.ShortDebugString(), c.stats);
  }
}

TEST_F(IdsAndStatsTest, TheRootIdIsNeverEmptyOnSuccess) {
  struct Case {
    FakeCurlApi::Answer answer;
    plenko::ds::Status status;
    const char* root_id;
    int empty_root_logs;
  };
  const std::vector<Case> cases = {
      {Reply(200, R"({"rootFolderId": "root-1"})"), plenko::ds::SUCCESS, "root-1", 0},
      {Reply(200, R"({"rootFolderId": ""})"), plenko::ds::UNAVAILABLE_RESOURCE, "", 1},
      {Reply(200, R"({"kind": "plenko#about"})"), plenko::ds::UNAVAILABLE_RESOURCE, "", 1},
      {Reply(200, "[]"), plenko::ds::PLENKO_CLOUD_STORE_ERROR, "", 0},
      {Reply(403, R"({"error": {"errors": [{"reason": "userAccess"}]}})"),
       plenko::ds::USER_ACCESS_ERROR, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.body);
    auto log = LogCapture::Install();
    std::optional<plenko::ds::Status> status;
    std::string root_id = "unset";
    store_->GetRootId([&](plenko::ds::Status s, std::string id) {
      status = s;
      root_id = id;
    });
    EXPECT_EQ(exchanges().back().context.url,
              "https://api.test/plenko/v2/about?fields=rootFolderId&reason=304&openPlenko=false&"
              "syncType=2&featureLabel=desk");
    client().Respond(exchanges().size() - 1, c.answer);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(root_id, c.root_id);
    EXPECT_EQ(log->Count("Got empty root ID"), c.empty_root_logs);
  }
}

TEST_F(IdsAndStatsTest, ActivityGoesToTheActivityStoreWhenThereIsOne) {
  std::optional<ActivityQueryResponse> answer;
  store_->QueryPlenkoActivity(ParseTextProto<ActivityQueryRequest>("id: 'f'"),
                              [&](const ActivityQueryResponse& r) { answer = r; });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status(), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(answer->error_message(), "Activity store not initialized.");
  EXPECT_TRUE(exchanges().empty());

  auto* activity = new FakeActivityStore();
  ActivityQueryResponse reply;
  reply.set_next_page_token("t");
  activity->SetReply(reply);
  PlenkoV2CloudStoreNoCombraImpl::Params params;
  params.options = &api_options_;
  params.client_factory = &factory_;
  params.credential = credential_;
  params.side_store_makers.activity = [activity](SimpleTransport*, BackendInstance) {
    return std::unique_ptr<ActivityStore>(activity);
  };
  store_ = std::make_shared<PlenkoV2CloudStoreNoCombraImpl>(std::move(params));
  init_options_.set_activity_store(true);
  Initialize();
  answer.reset();
  store_->QueryPlenkoActivity(ParseTextProto<ActivityQueryRequest>("id: 'g' recursive: true"),
                              [&](const ActivityQueryResponse& r) { answer = r; });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->next_page_token(), "t");
  ASSERT_EQ(activity->requests().size(), 1u);
  EXPECT_EQ(activity->requests()[0].id(), "g");
}

TEST_F(IdsAndStatsTest, TheAssemblyEntryGivesTheStoreItsSideStoresWithTheirToken) {
  store_ = std::dynamic_pointer_cast<PlenkoV2CloudStoreNoCombraImpl>(
      CreatePlenkoV2CloudStoreNoCombra(&api_options_, &factory_, credential_, nullptr));
  ASSERT_NE(store_, nullptr);
  init_options_.set_activity_store(true);
  Initialize();
  plenko::ds::ClientInfo info = ParseTextProto<plenko::ds::ClientInfo>(
      "platform_type: WEB_DESKTOP scenario_type: QUICK_ACCESS language_code: 'en' "
      "request_type: 0");
  store_->GetQuickAccessItems(3, info, [](std::unique_ptr<plenko::ds::ItemQueryResponse>) {});
  store_->QueryPlenkoActivity(ParseTextProto<ActivityQueryRequest>("id: 'f'"),
                              [](const ActivityQueryResponse&) {});
  ASSERT_EQ(exchanges().size(), 2u);
  const SideServiceHosts& hosts = GetSideServiceHosts();
  EXPECT_EQ(exchanges()[0].context.url, hosts.item_suggest + "/v1/items");
  EXPECT_EQ(exchanges()[1].context.url, hosts.production_activity + "/v2/activity:query");
  EXPECT_EQ(HeaderOf(0, "Authorization"), "Bearer tok-1");
  EXPECT_EQ(HeaderOf(1, "Authorization"), "Bearer tok-1");
}

}  // namespace
}  // namespace ombrel::no_combra
