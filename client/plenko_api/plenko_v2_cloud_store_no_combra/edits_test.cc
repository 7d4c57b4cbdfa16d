// Copy, update, delete and remove: their URLs and bodies, the viewed-mark read, shared-store hide
// and update, list parameters, answers, and ids that must not become path segments.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/plenko_api/plenko_v2_cloud_store_no_combra/store_fixture_for_test.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

class EditsTest : public StoreFixture {
 protected:
  EditsTest() { shutdown_stores_ = true; }
  void SetUp() override { MakeInitializedStore(); }

  using Operation = void (PlenkoV2CloudStoreNoCombraImpl::*)(const MutateItemRequest&,
                                                              CloudDataSource::MutateCallback);
  void Run(Operation operation, const MutateItemRequest& request) {
    ((*store_).*operation)(request, [this](const plenko::ds::MutateItemResponse& response) {
      ++answers_;
      response_ = response;
    });
  }

  // The request line of exchange 0 without the fields mask, which tests read elsewhere.
  std::string UrlWithoutFields() {
    std::string url = exchanges()[0].context.url;
    const size_t fields = url.find("fields=");
    if (fields == std::string::npos) return url;
    const size_t end = url.find('&', fields);
    // The last parameter takes its separator with it.
    if (end == std::string::npos) return url.erase(fields - 1);
    return url.erase(fields, end + 1 - fields);
  }

  static MutateItemRequest Update(const std::string& id) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE_ITEM);
    request.set_id(id);
    return request;
  }

  int answers_ = 0;
  plenko::ds::MutateItemResponse response_;
};

TEST_F(EditsTest, CopyPostsTitleAndParents) {
  MutateItemRequest request;
  request.set_source_id("S");
  request.set_title("");
  Run(&PlenkoV2CloudStoreNoCombraImpl::Copy, request);
  ASSERT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(UrlWithoutFields(), "https://api.test/plenko/v2/files/S/copy?supportsTeamPlenkos=true");
  EXPECT_EQ(client().ReadAsyncRequestBody(0, 64),
            "{\"title\":\"\",\"type\":\"zarnok_plenko_api::File\"}\n");
  client().Respond(0, Reply(200, "{\"id\":\"C\",\"title\":\"t\"}"));
  EXPECT_EQ(response_.status(), plenko::ds::SUCCESS);
  EXPECT_EQ(response_.item_id(), "C");
}

TEST_F(EditsTest, UpdateRequestsByWhatTheyChange) {
  struct Case {
    const char* name;
    std::function<void(MutateItemRequest*)> change;
    int method;
    std::string url;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"viewed mark only",
       [](MutateItemRequest* r) {
         r->set_update_last_viewed_by_me_date_millis(true);
         r->set_stable_id(3);
         r->set_etag("e");
       },
       kGet,
       "https://api.test/plenko/v2/files/F?supportsTeamPlenkos=true&allProperties=false&"
       "reportPermissionErrors=true&updateViewedDate=true",
       ""},
      {"viewed mark with a title",
       [](MutateItemRequest* r) {
         r->set_update_last_viewed_by_me_date_millis(true);
         r->set_title("t");
       },
       kPut,
       "https://api.test/plenko/v2/files/F?modifiedDateBehavior=PLENKO_UI_OFFLINE&"
       "supportsTeamPlenkos=true&updateViewedDate=true",
       "{\"labels\":null,\"title\":\"t\"}\n"},
      {"parents and workspaces",
       [](MutateItemRequest* r) {
         r->add_parents_to_add("P1");
         r->add_parents_to_add("");
         r->add_parents_to_add("P2");
         r->add_workspace_to_remove("W");
         r->set_confirmed(false);
       },
       kPut,
       "https://api.test/plenko/v2/files/F?modifiedDateBehavior=NO_CHANGE&"
       "supportsTeamPlenkos=true&updateViewedDate=false&addParents=P1%2cP2&removeWorkspaces=W&"
       "confirmed=false",
       "{\"labels\":null}\n"},
      {"shared store unhidden",
       [](MutateItemRequest* r) {
         r->set_is_team_plenko(true);
         r->set_tp_hidden(false);
         r->set_title("ignored");
       },
       kPost, "https://api.test/plenko/v2/teamplenkos/F/unhide", ""},
      {"shared store renamed",
       [](MutateItemRequest* r) {
         r->set_is_team_plenko(true);
         r->set_title("New");
       },
       kPut, "https://api.test/plenko/v2/teamplenkos/F", "{\"name\":\"New\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    MutateItemRequest request = Update("F");
    c.change(&request);
    Run(&PlenkoV2CloudStoreNoCombraImpl::Update, request);
    ASSERT_EQ(exchanges().size(), 1u);
    EXPECT_EQ(exchanges()[0].context.method, c.method);
    EXPECT_EQ(UrlWithoutFields(), c.url);
    if (c.method == kPut) {
      EXPECT_EQ(client().ReadAsyncRequestBody(0, 64), c.body);
    } else {
      EXPECT_FALSE(exchanges()[0].context.has_async_body && !c.body.empty());
    }
    EXPECT_FALSE(HeaderOf(0, "If-Match").has_value());
  }
}

TEST_F(EditsTest, FileUpdateCarriesItsEtag) {
  MutateItemRequest request = Update("F");
  request.set_starred(true);
  request.set_etag("\"e7\"");
  Run(&PlenkoV2CloudStoreNoCombraImpl::Update, request);
  EXPECT_EQ(HeaderOf(0, "If-Match"), "\"e7\"");
  client().Respond(0, Reply(412, "{\"error\":{\"code\":412}}"));
  EXPECT_EQ(answers_, 1);
  EXPECT_NE(response_.status(), plenko::ds::SUCCESS);
  EXPECT_FALSE(response_.has_item());
}

TEST_F(EditsTest, DeleteAnswersTheDeletedId) {
  struct Case {
    const char* name;
    bool shared_store;
    bool single_parent_option;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"file", false, false, "https://api.test/plenko/v2/files/F?supportsTeamPlenkos=true"},
      {"file with single parent", false, true,
       "https://api.test/plenko/v2/files/F?supportsTeamPlenkos=true&enforceSingleParent=false"},
      {"shared store", true, true, "https://api.test/plenko/v2/teamplenkos/F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.single_parent_option) api_options_.set_enforce_single_parent(false);
    SetUp();
    MutateItemRequest request;
    request.set_id("F");
    request.set_is_team_plenko(c.shared_store);
    Run(&PlenkoV2CloudStoreNoCombraImpl::Delete, request);
    ASSERT_EQ(exchanges().size(), 1u);
    EXPECT_EQ(exchanges()[0].context.method, kDelete);
    EXPECT_EQ(UrlWithoutFields(), c.url);
    client().Respond(0, Reply(404, "{\"error\":{\"code\":404}}"));
    EXPECT_EQ(response_.status(), plenko::ds::UNAVAILABLE_RESOURCE);
    EXPECT_EQ(response_.item_id(), "F");
    EXPECT_TRUE(response_.has_is_team_plenko());
    EXPECT_EQ(response_.is_team_plenko(), c.shared_store);
  }
}

TEST_F(EditsTest, RemoveNamesTheFirstParent) {
  api_options_.set_enforce_single_parent(true);
  SetUp();
  MutateItemRequest request;
  request.set_id("F");
  request.add_parent("P1");
  request.add_parent("P2");
  Run(&PlenkoV2CloudStoreNoCombraImpl::Remove, request);
  EXPECT_EQ(exchanges()[0].context.method, kPost);
  EXPECT_EQ(UrlWithoutFields(),
            "https://api.test/plenko/v2/files/F/remove?enforceSingleParent=true&parentId=P1");
  EXPECT_EQ(checks_.codes.size(), 1u);
  client().Respond(0, Reply(200, "{\"id\":\"F\",\"title\":\"f\"}"));
  EXPECT_EQ(response_.status(), plenko::ds::SUCCESS);
  EXPECT_EQ(response_.item().title(), "f");
}

TEST_F(EditsTest, IdsThatAreNoPathSegmentAreRefused) {
  const std::vector<Operation> operations = {
      &PlenkoV2CloudStoreNoCombraImpl::Copy, &PlenkoV2CloudStoreNoCombraImpl::Update,
      &PlenkoV2CloudStoreNoCombraImpl::Delete, &PlenkoV2CloudStoreNoCombraImpl::Remove};
  for (const char* id : {"", ".", ".."}) {
    for (Operation operation : operations) {
      MutateItemRequest request = Update(id);
      request.set_source_id(id);
      answers_ = 0;
      Run(operation, request);
      EXPECT_EQ(answers_, 1);
      EXPECT_EQ(response_.status(), plenko::ds::INVALID_ARGUMENT);
    }
  }
  EXPECT_TRUE(exchanges().empty());
}

}  // namespace
}  // namespace ombrel::no_combra
