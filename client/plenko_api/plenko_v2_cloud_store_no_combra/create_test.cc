// Item creation: refused requests, the exact creation body, the look-up after a 409 and its
// verdicts, shared-store request ids, and answers that do not confirm the change.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/base/log_capture_for_test.h"
#include "client/common/item_util.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/store_fixture_for_test.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

class CreateTest : public StoreFixture {
 protected:
  CreateTest() { shutdown_stores_ = true; }
  void SetUp() override { MakeInitializedStore(); }

  static MutateItemRequest FileRequest() {
    MutateItemRequest request;
    request.set_title("a");
    request.add_parent("P");
    request.set_existing_item_id("X");
    request.set_mime_type("text/plain");
    return request;
  }

  void Create(const MutateItemRequest& request) {
    store_->Create(request, [this](const plenko::ds::MutateItemResponse& response) {
      ++answers_;
      response_ = response;
    });
  }

  int answers_ = 0;
  plenko::ds::MutateItemResponse response_;
};

TEST_F(CreateTest, RequestsThatCannotBeSentAreRefusedAtOnce) {
  const std::vector<std::pair<const char*, std::function<void(MutateItemRequest*)>>> cases = {
      {"no chosen id", [](MutateItemRequest* r) { r->clear_existing_item_id(); }},
      {"local chosen id", [](MutateItemRequest* r) { r->set_existing_item_id("local-12"); }},
      {"no title", [](MutateItemRequest* r) { r->clear_title(); }},
      {"shared store without title",
       [](MutateItemRequest* r) {
         r->set_is_team_plenko(true);
         r->clear_title();
       }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    answers_ = 0;
    MutateItemRequest request = FileRequest();
    change(&request);
    Create(request);
    EXPECT_EQ(answers_, 1);
    EXPECT_EQ(response_.status(), plenko::ds::PLENKO_CLOUD_STORE_CREATE_ERROR);
  }
  EXPECT_TRUE(exchanges().empty());
}

TEST_F(CreateTest, CreationBodyHoldsOnlyWhatIsPresent) {
  Create(FileRequest());
  MutateItemRequest starred = FileRequest();
  starred.set_starred(false);
  Create(starred);
  ASSERT_EQ(exchanges().size(), 2u);
  EXPECT_EQ(exchanges()[0].context.url.rfind(
                "https://api.test/plenko/v2/files?supportsTeamPlenkos=true&fields=kind", 0),
            0u);
  EXPECT_EQ(client().ReadAsyncRequestBody(0, 16),
            "{\"editable\":true,\"id\":\"X\",\"labels\":null,\"mimeType\":\"text/plain\","
            "\"parents\":[{\"id\":\"P\"}],\"title\":\"a\"}\n");
  EXPECT_NE(client().ReadAsyncRequestBody(1, 4096)->find("\"labels\":{\"starred\":false}"),
            std::string::npos);
  client().Respond(0, Reply(200, "{\"id\":\"X\",\"title\":\"a\"}"));
  EXPECT_EQ(response_.status(), plenko::ds::SUCCESS);
  EXPECT_EQ(response_.item_id(), "X");
}

TEST_F(CreateTest, ConflictIsResolvedByLookingTheIdUp) {
  struct Case {
    const char* name;
    std::string request_mime_type;
    FakeCurlApi::Answer lookup;
    plenko::ds::Status status;
    bool has_item;
    int kind_mismatches;
    int parent_mismatches;
  };
  const std::string folder = kFolderMimeType;
  const std::vector<Case> cases = {
      {"same kind, other parents", folder,
       Reply(200, "{\"id\":\"X\",\"mimeType\":\"" + folder + "\",\"parents\":[{\"id\":\"Q\"}]}"),
       plenko::ds::SUCCESS, true, 0, 1},
      {"file found for a folder", folder,
       Reply(200, "{\"id\":\"X\",\"mimeType\":\"text/plain\",\"parents\":[{\"id\":\"P\"}]}"),
       plenko::ds::DETECTED_ITEM_ID_REUSE, false, 1, 0},
      {"look-up refused", "text/plain", Reply(403, "{\"error\":{\"errors\":[{\"reason\":\"x\"}]}}"),
       plenko::ds::PERMISSION_DENIED, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    checks_ = CheckRecorder();
    auto capture = LogCapture::Install();
    MutateItemRequest request = FileRequest();
    request.set_mime_type(c.request_mime_type);
    plenko_storage::AuthorizedItemId* linked = request.add_authorized_item_id();
    linked->set_id("P");
    linked->set_resource_key("key-secret");
    answers_ = 0;
    Create(request);
    client().Respond(0, Reply(409, "{\"error\":{\"code\":409}}"));
    ASSERT_EQ(exchanges().size(), 2u);
    EXPECT_EQ(exchanges()[1].context.url.rfind("https://api.test/plenko/v2/files/X?", 0), 0u);
    EXPECT_NE(exchanges()[1].context.url.find("reason=202&syncType=2&errorRecovery=true"),
              std::string::npos);
    client().Respond(1, c.lookup);
    // A failed look-up also asks the shared stores, as for any id that did not read.
    for (size_t i = 2; i < exchanges().size(); ++i) client().Respond(i, Reply(404, "{}"));
    ASSERT_EQ(answers_, 1);
    EXPECT_EQ(response_.status(), c.status);
    EXPECT_EQ(response_.has_item(), c.has_item);
    if (c.status != plenko::ds::PERMISSION_DENIED) {
      EXPECT_EQ(response_.item_id(), "X");
    }
    EXPECT_EQ(checks_.kind_mismatches, c.kind_mismatches);
    EXPECT_EQ(checks_.parent_mismatches, c.parent_mismatches);
    // The mismatches are logged with the request, whose resource keys stay out.
    EXPECT_EQ(capture->Count("key-secret"), 0);
  }
}

TEST_F(CreateTest, SharedStoreRequestIdMovesOnAfterAConflict) {
  MutateItemRequest request;
  request.set_is_team_plenko(true);
  request.set_title("Team");
  request.set_stable_id(5);
  request.set_domain_users_only(true);
  Create(request);
  client().Respond(0, Reply(409, "{}"));
  EXPECT_EQ(response_.status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  Create(request);
  ASSERT_EQ(exchanges().size(), 2u);
  EXPECT_EQ(exchanges()[0].context.url.rfind("https://api.test/plenko/v2/teamPlenkos/5-0?", 0), 0u);
  EXPECT_EQ(exchanges()[1].context.url.rfind("https://api.test/plenko/v2/teamPlenkos/5-1?", 0), 0u);
  EXPECT_EQ(client().ReadAsyncRequestBody(1, 4096),
            "{\"name\":\"Team\",\"restrictions\":{\"domainUsersOnly\":true}}\n");
  client().Respond(1, Reply(200, "{\"id\":\"TD\",\"name\":\"Team\"}"));
  EXPECT_EQ(response_.status(), plenko::ds::SUCCESS);
  EXPECT_EQ(response_.item_id(), "TD");
  EXPECT_EQ(response_.item().title(), "Team");
}

TEST_F(CreateTest, SuccessWithoutAReadableObjectFails) {
  struct Case {
    const char* name;
    bool shared_store;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"file, empty body", false, ""},
      {"file, array", false, "[1]"},
      {"shared store, not JSON", true, "oops"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    MutateItemRequest request = FileRequest();
    request.set_is_team_plenko(c.shared_store);
    request.set_stable_id(1);
    Create(request);
    client().Respond(0, Reply(200, c.body));
    EXPECT_EQ(response_.status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    EXPECT_FALSE(response_.error_message().empty());
  }
}

TEST_F(CreateTest, ResourceKeysUnlessDisabled) {
  MutateItemRequest request = FileRequest();
  plenko_storage::AuthorizedItemId* linked = request.add_authorized_item_id();
  linked->set_id("P");
  linked->set_resource_key("kp");
  Create(request);
  EXPECT_EQ(HeaderOf(0, "X-Zarn-Plenko-Resource-Keys"), "P/kp;");
  init_options_.set_disable_sending_resource_keys(true);
  SetUp();
  Create(request);
  EXPECT_FALSE(HeaderOf(0, "X-Zarn-Plenko-Resource-Keys").has_value());
}

}  // namespace
}  // namespace ombrel::no_combra
