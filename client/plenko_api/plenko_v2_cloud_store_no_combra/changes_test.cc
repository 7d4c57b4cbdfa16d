// The change feed: the page URLs, paging per list, reading changes, shared-store lists, failures
// that end one list, and one answer per call in request order.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/base/log_capture_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/store_fixture_for_test.h"
#include "dataservice/proto/change.pb.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

class ChangesTest : public StoreFixture {
 protected:
  ChangesTest() { shutdown_stores_ = true; }
  void SetUp() override { MakeInitializedStore(); }

  static plenko::ds::ListChangesRequest List(int64_t start, int32_t max_results,
                                             const std::string& team = "") {
    plenko::ds::ListChangesRequest request;
    request.set_start_change_id(start);
    request.set_max_results(max_results);
    if (!team.empty()) request.set_team_plenko_id(team);
    return request;
  }

  void ListChanges(const std::vector<plenko::ds::ListChangesRequest>& requests) {
    store_->ListChanges(requests, [this](std::vector<plenko::ds::ListChangesResponse> responses) {
      ++answers_;
      responses_ = std::move(responses);
    });
  }

  // The URL of exchange `index` after the "?".
  std::string Query(size_t index) {
    const std::string& url = exchanges()[index].context.url;
    return url.substr(url.find('?') + 1);
  }

  int answers_ = 0;
  std::vector<plenko::ds::ListChangesResponse> responses_;
};

TEST_F(ChangesTest, NoListAnswersAtOnce) {
  ListChanges({});
  EXPECT_EQ(answers_, 1);
  EXPECT_TRUE(responses_.empty());
  EXPECT_TRUE(exchanges().empty());
}

TEST_F(ChangesTest, LargestIdProbeAsksForTheHeaderOnly) {
  ListChanges({List(10, 1)});
  ASSERT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(Query(0),
            "supportsTeamPlenkos=true&includeTeamPlenkoItems=true&includeDeleted=true&"
            "includeSubscribed=true&spaces=PLENKO&startChangeId=10&filters=PLENKO_DATASERVICE&"
            "fields=kind%2clargestChangeId%2cselfLink");
  client().Respond(0, Reply(200, "{\"kind\":\"changeList\",\"largestChangeId\":\"77\",\"selfLink\":\"x\"}"));
  ASSERT_EQ(answers_, 1);
  EXPECT_EQ(responses_[0].status(), plenko::ds::SUCCESS);
  EXPECT_EQ(responses_[0].largest_change_id(), 77);
  EXPECT_EQ(responses_[0].item_change_size(), 0);
  EXPECT_FALSE(responses_[0].has_more_changes());
}

TEST_F(ChangesTest, PagesAreFollowedUntilEnoughChangesOrNoToken) {
  struct Case {
    const char* name;
    int32_t max_results;
    std::vector<std::string> pages;
    int changes;
    bool has_more;
  };
  const std::string two_with_token =
      "{\"nextPageToken\":\"t2\",\"items\":[{\"id\":\"1\",\"fileId\":\"a\",\"deleted\":true},"
      "{\"id\":\"2\",\"fileId\":\"b\",\"deleted\":true}]}";
  const std::string one_last = "{\"items\":[{\"id\":\"3\",\"fileId\":\"c\",\"deleted\":true}]}";
  const std::vector<Case> cases = {
      {"token followed to the end", 5000, {two_with_token, one_last}, 3, false},
      {"enough changes before the token ends", 2, {two_with_token}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    answers_ = 0;
    ListChanges({List(1, c.max_results)});
    for (size_t i = 0; i < c.pages.size(); ++i) {
      ASSERT_EQ(exchanges().size(), i + 1);
      EXPECT_EQ(answers_, 0);
      client().Respond(i, Reply(200, c.pages[i]));
    }
    EXPECT_EQ(exchanges().size(), c.pages.size());
    EXPECT_NE(Query(0).find("maxResults=" + std::to_string(std::min(c.max_results, 1000))),
              std::string::npos);
    if (c.pages.size() > 1) {
      EXPECT_NE(Query(1).find("&pageToken=t2"), std::string::npos);
    }
    ASSERT_EQ(answers_, 1);
    EXPECT_EQ(responses_[0].item_change_size(), c.changes);
    EXPECT_EQ(responses_[0].has_more_changes(), c.has_more);
  }
}

TEST_F(ChangesTest, ChangesAreReadWithTheirListsSharedStore) {
  auto capture = LogCapture::Install();
  ListChanges({List(1, 100, "TD"), List(1, 100)});
  ASSERT_EQ(exchanges().size(), 1u);
  const std::string body = *client().ReadAsyncRequestBody(0, 4096);
  EXPECT_NE(body.find("&teamPlenkoId=TD&fields="), std::string::npos);
  EXPECT_EQ(body.find("filters=PLENKO_DATASERVICE&fields=kind%2clargestChangeId%2cnextPageToken"),
            body.rfind("filters="));
  const std::string shared_page =
      "{\"largestChangeId\":9,\"items\":[{\"id\":\"123\",\"fileId\":\"a\",\"deleted\":true,"
      "\"teamPlenkoId\":\"other\",\"modificationDate\":\"2021-03-04T05:06:07.890Z\"},"
      "{\"kind\":\"change\"}]}";
  const std::string own_page =
      "{\"items\":[{\"id\":4,\"fileId\":\"b\",\"deleted\":true,\"teamPlenkoId\":\"X\"},"
      "{\"id\":5,\"fileId\":\"c\",\"file\":{\"id\":\"c\",\"title\":\"t\"}}]}";
  client().Respond(0, MultipartReply(Multipart({Part(200, shared_page), Part(200, own_page)})));
  ASSERT_EQ(answers_, 1);
  ASSERT_EQ(responses_.size(), 2u);
  const plenko::ds::ListChangesResponse& shared = responses_[0];
  ASSERT_EQ(shared.item_change_size(), 2);
  EXPECT_EQ(shared.largest_change_id(), 9);
  EXPECT_EQ(shared.item_change(0).change_id(), 123);
  EXPECT_EQ(shared.item_change(0).team_plenko_id(), "TD");
  EXPECT_EQ(shared.item_change(0).modification_date_millis(), 1614834367000);
  EXPECT_EQ(capture->Count("Bad cloud change"), 1);
  const plenko::ds::ListChangesResponse& own = responses_[1];
  ASSERT_EQ(own.item_change_size(), 2);
  EXPECT_EQ(own.item_change(0).team_plenko_id(), "X");
  EXPECT_EQ(own.item_change(1).item().title(), "t");
}

TEST_F(ChangesTest, FailingListEndsAloneAndUnreadableSuccessFails) {
  ListChanges({List(1, 100), List(1, 100, "TD"), List(1, 100, "TE")});
  client().Respond(0, MultipartReply(Multipart(
                          {Part(200, "{\"items\":[{\"id\":1,\"fileId\":\"a\",\"deleted\":true}]}"),
                           Part(404, "{\"error\":{\"message\":\"no store\"}}"), Part(200, "oops")})));
  ASSERT_EQ(answers_, 1);
  EXPECT_EQ(responses_[0].status(), plenko::ds::SUCCESS);
  EXPECT_EQ(responses_[0].item_change_size(), 1);
  EXPECT_EQ(responses_[1].status(), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(responses_[1].item_change_size(), 0);
  EXPECT_EQ(responses_[2].status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
}

TEST_F(ChangesTest, NewerSharedStoreNames) {
  init_options_.set_use_shared_plenkos_api(true);
  SetUp();
  ListChanges({List(1, 100, "TD")});
  const std::string query = Query(0);
  EXPECT_EQ(query.rfind("supportsAllPlenkos=true&includeItemsFromAllPlenkos=true&", 0), 0u);
  EXPECT_NE(query.find("&plenkoId=TD&"), std::string::npos);
  EXPECT_NE(query.find("%2cplenkoId%2c"), std::string::npos);
  EXPECT_NE(query.find("%2cplenko%28kind"), std::string::npos);
}

TEST_F(ChangesTest, DroppedPagesStillAnswerOnce) {
  ListChanges({List(1, 100), List(1, 100, "TD")});
  store_->Shutdown();
  ASSERT_EQ(answers_, 1);
  ASSERT_EQ(responses_.size(), 2u);
  EXPECT_EQ(responses_[0].status(), plenko::ds::CANCELLED);
}

}  // namespace
}  // namespace ombrel::no_combra
