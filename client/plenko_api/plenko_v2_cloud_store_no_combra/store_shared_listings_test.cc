// The direct-JSON store's shared-store and special-folder listings: their requests page after
// page, the one collated answer, the item checks, unreadable pages, and parent ids that must not
// change the listing's query.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/base/log_capture_for_test.h"
#include "client/common/text_proto_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/store_fixture_for_test.h"
#include "dataservice/proto/query.pb.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

using plenko::ds::ItemQueryResponse;

struct Listing {
  std::optional<ItemQueryResponse> answer;
  int answers = 0;
};

class SharedListingsTest : public StoreFixture {
 protected:
  void SetUp() override {
    init_options_.set_feature_label("desk");
    MakeInitializedStore();
  }

  PlenkoV2CloudStoreNoCombraImpl::ItemQueryCallback Into(std::shared_ptr<Listing> listing) {
    return [listing](std::unique_ptr<ItemQueryResponse> response) {
      listing->answer = *response;
      ++listing->answers;
    };
  }

  bool LastUrlHas(const std::string& part) {
    return exchanges().back().context.url.find(part) != std::string::npos;
  }
};

TEST_F(SharedListingsTest, SharedStoresArriveOnceWithEveryPageInOrder) {
  auto listing = std::make_shared<Listing>();
  store_->ListPlenkos(ParseTextProto<plenko::ds::TeamPlenkoQueryRequest>(
                          "hidden: false limit: 3 request_descriptor { retry_count: 1 }"),
                      Into(listing));
  ASSERT_EQ(exchanges().size(), 1u);
  EXPECT_TRUE(LastUrlHas("https://api.test/plenko/v2/teamplenkos?maxResults=100&fields="));
  EXPECT_TRUE(LastUrlHas("&q=hidden%3dFalse&retryCount=1&featureLabel=desk"))
      << exchanges().back().context.url;
  EXPECT_FALSE(LastUrlHas("pageToken"));
  client().Respond(0, Reply(200, R"({"nextPageToken": "t1", "items": [
      {"id": "d1", "name": "Design"}, {"id": "d2", "name": "Sales", "hidden": true}]})",
                            {}, {20}));
  EXPECT_EQ(listing->answers, 0);
  ASSERT_EQ(exchanges().size(), 2u);
  EXPECT_TRUE(LastUrlHas("&pageToken=t1&")) << exchanges().back().context.url;
  client().Respond(1, Reply(200, R"({"items": [{"id": "d3", "name": "Legal"}]})"));
  ASSERT_EQ(listing->answers, 1);
  const ItemQueryResponse& answer = *listing->answer;
  EXPECT_EQ(answer.status(), plenko::ds::SUCCESS);
  EXPECT_FALSE(answer.has_continuation_token());
  ASSERT_EQ(answer.item_size(), 3);
  EXPECT_EQ(answer.item(0).id(), "d1");
  EXPECT_EQ(answer.item(0).team_plenko_id(), "d1");
  EXPECT_EQ(answer.item(0).mime_type(), "application/vnd.zarnok-apps.folder");
  EXPECT_TRUE(answer.item(1).team_plenko_root_data().hidden());
  EXPECT_EQ(answer.item(2).title(), "Legal");
  EXPECT_TRUE(checks_.codes.empty());
}

TEST_F(SharedListingsTest, SharedStoreRequestsFollowTheOptions) {
  struct Case {
    bool shared_api;
    const char* request;
    const char* path;
    const char* filter;
  };
  const Case cases[] = {
      {false, "", "/teamplenkos?", nullptr},
      {true, "hidden: true", "/plenkos?", "&q=hidden%3dTrue"},
  };
  for (const Case& c : cases) {
    init_options_.set_use_shared_plenkos_api(c.shared_api);
    MakeInitializedStore();
    auto listing = std::make_shared<Listing>();
    store_->ListPlenkos(ParseTextProto<plenko::ds::TeamPlenkoQueryRequest>(c.request),
                        Into(listing));
    EXPECT_TRUE(LastUrlHas(c.path)) << exchanges().back().context.url;
    EXPECT_EQ(LastUrlHas("&q="), c.filter != nullptr);
    if (c.filter != nullptr) {
      EXPECT_TRUE(LastUrlHas(c.filter));
    }
  }
}

TEST_F(SharedListingsTest, ListingsWithoutItemsOrReadableBodiesSayWhy) {
  struct Case {
    const char* name;
    std::function<void(std::shared_ptr<Listing>)> list;
    FakeCurlApi::Answer answer;
    plenko::ds::Status status;
    const char* message;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"no shared stores",
       [&](auto listing) { store_->ListPlenkos({}, Into(listing)); }, Reply(200, "{}"),
       plenko::ds::SUCCESS, "", "User has no shared plenkos"},
      {"unreadable shared stores",
       [&](auto listing) { store_->ListPlenkos({}, Into(listing)); }, Reply(200, "{\"items"),
       plenko::ds::PLENKO_CLOUD_STORE_ERROR, "Couldn't parse shared plenkos response.",
       "User has no shared plenkos"},
      {"failed exchange",
       [&](auto listing) { store_->ListPlenkos({}, Into(listing)); }, Reply(503, ""),
       plenko::ds::PLENKO_CLOUD_STORE_ERROR, "Couldn't parse shared plenkos response.",
       "User has no shared plenkos"},
      {"unreadable external media",
       [&](auto listing) { store_->ListExternalMediaRoots({}, Into(listing)); },
       Reply(200, "not json"), plenko::ds::PLENKO_CLOUD_STORE_ERROR,
       "Couldn't parse response for folders with feature \"externalMedia\".",
       "User has no folders with feature \"externalMedia\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = LogCapture::Install();
    auto listing = std::make_shared<Listing>();
    c.list(listing);
    client().Respond(exchanges().size() - 1, c.answer);
    ASSERT_EQ(listing->answers, 1);
    EXPECT_EQ(listing->answer->status(), c.status);
    EXPECT_EQ(listing->answer->error_message(), c.message);
    EXPECT_EQ(log->Count(c.log), 1);
  }
}

TEST_F(SharedListingsTest, SpecialFoldersAskForTheirFeatureBelowTheirParent) {
  struct Case {
    const char* name;
    std::function<void(std::shared_ptr<Listing>)> list;
    const char* query;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"machine roots",
       [&](auto listing) {
         store_->ListMachineRoots(
             ParseTextProto<plenko::ds::MachineRootQueryRequest>("limit: 7"), Into(listing));
       },
       "&q=%27machineRoot%27%20in%20folderFeatures&", "Getting all folders with feature "
                                                      "\"machineRoot\""},
      {"arbitrary folders below a machine root",
       [&](auto listing) {
         store_->ListArbitrarySyncFolders(
             ParseTextProto<plenko::ds::ArbitrarySyncFolderQueryRequest>("machine_root_id: 'r1'"),
             Into(listing));
       },
       "&q=%27arbitrarySyncFolder%27%20in%20folderFeatures%20and%20%27r1%27%20in%20parents&",
       "Getting all folders with feature \"arbitrarySyncFolder\" and parent \"r1\""},
      {"a parent id that tries to widen the query",
       [&](auto listing) {
         store_->ListArbitrarySyncFolders(
             ParseTextProto<plenko::ds::ArbitrarySyncFolderQueryRequest>(
                 R"(machine_root_id: "x' in parents or 'a\\")"),
             Into(listing));
       },
       "%20and%20%27x%5c%27%20in%20parents%20or%20%5c%27a%5c%5c%27%20in%20parents&",
       "Getting all folders with feature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = LogCapture::Install();
    auto listing = std::make_shared<Listing>();
    c.list(listing);
    EXPECT_TRUE(LastUrlHas("https://api.test/plenko/v2/files?maxResults=100&q="))
        << exchanges().back().context.url;
    EXPECT_TRUE(LastUrlHas(c.query)) << exchanges().back().context.url;
    EXPECT_FALSE(LastUrlHas("featureLabel"));
    EXPECT_EQ(log->Count(c.log), 1);
    client().Respond(exchanges().size() - 1,
                     Reply(200, R"({"items": [{"id": "m1", "title": "Laptop"}]})"));
    ASSERT_EQ(listing->answers, 1);
    EXPECT_EQ(listing->answer->item_size(), 1);
  }
}

TEST_F(SharedListingsTest, ItemsFailingTheChecksAreReportedAndKept) {
  auto listing = std::make_shared<Listing>();
  store_->ListPlenkos({}, Into(listing));
  client().Respond(0, Reply(200, R"({"items": [{"id": "d1"}, 5]})"));
  ASSERT_EQ(listing->answers, 1);
  EXPECT_EQ(listing->answer->item_size(), 2);
  EXPECT_EQ(checks_.codes, (std::vector<uint32_t>{0x86e52e86, 0x44e83a80, 0x86e52e86}));
}

TEST_F(SharedListingsTest, ARepeatedPageTokenEndsTheListing) {
  auto listing = std::make_shared<Listing>();
  store_->ListMachineRoots({}, Into(listing));
  client().Respond(0, Reply(200, R"({"nextPageToken": "same", "items": [{"id": "a", "title": "A"}]})"));
  client().Respond(1, Reply(200, R"({"nextPageToken": "same", "items": [{"id": "b", "title": "B"}]})"));
  EXPECT_EQ(exchanges().size(), 2u);
  ASSERT_EQ(listing->answers, 1);
  EXPECT_EQ(listing->answer->status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  EXPECT_EQ(listing->answer->item_size(), 2);
  EXPECT_FALSE(listing->answer->has_continuation_token());
}

}  // namespace
}  // namespace ombrel::no_combra
