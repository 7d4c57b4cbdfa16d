// Query by ids: one batch of file GETs in the order of the ids, local ids never sent, one failure
// failing the whole answer, shared-store roots read again from the shared-store collection, and
// resource keys per id.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/plenko_api/plenko_v2_cloud_store_no_combra/store_fixture_for_test.h"
#include "dataservice/proto/query.pb.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

class QueryByIdsTest : public StoreFixture {
 protected:
  QueryByIdsTest() { shutdown_stores_ = true; }
  void SetUp() override { MakeInitializedStore(); }

  // Runs the query; the answer lands in `answer_`.
  void Query(const std::vector<std::string>& ids,
             const std::vector<std::pair<std::string, std::string>>& keys = {}) {
    plenko::ds::FindByIdsRequest request;
    for (const std::string& id : ids) request.add_id(id);
    for (const auto& [id, key] : keys) {
      plenko_storage::AuthorizedItemId* linked = request.add_authorized_item_id();
      linked->set_id(id);
      linked->set_resource_key(key);
    }
    store_->QueryByIds(request, [this](std::unique_ptr<plenko::ds::ItemQueryResponse> response) {
      ++answers_;
      answer_ = std::move(response);
    });
  }

  std::vector<std::string> AnsweredIds() const {
    std::vector<std::string> ids;
    for (const auto& item : answer_->item()) ids.push_back(item.id());
    return ids;
  }

  // The batch body of exchange `index`.
  std::string BatchBody(size_t index) { return *client().ReadAsyncRequestBody(index, 4096); }

  int answers_ = 0;
  std::unique_ptr<plenko::ds::ItemQueryResponse> answer_;
};

TEST_F(QueryByIdsTest, ItemsComeInTheOrderOfTheIdsAndLocalIdsAreNotSent) {
  Query({"A", "local-1", "B"});
  ASSERT_EQ(exchanges().size(), 1u);
  const std::string body = BatchBody(0);
  EXPECT_NE(body.find("GET https://api.test/plenko/v2/files/A?fields=kind"), std::string::npos);
  EXPECT_NE(body.find("GET https://api.test/plenko/v2/files/B?"), std::string::npos);
  EXPECT_EQ(body.find("local-1"), std::string::npos);
  client().Respond(0, MultipartReply(Multipart({Part(200, "{\"id\":\"B\"}", "1"),
                                                Part(200, "{\"id\":\"A\"}", "0")})));
  ASSERT_EQ(answers_, 1);
  EXPECT_EQ(answer_->status(), plenko::ds::SUCCESS);
  EXPECT_EQ(AnsweredIds(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(QueryByIdsTest, NothingToSendAnswersSuccessAtOnce) {
  for (const std::vector<std::string>& ids :
       {std::vector<std::string>{"local-1", "local-2"}, std::vector<std::string>{}}) {
    answers_ = 0;
    Query(ids);
    EXPECT_TRUE(exchanges().empty());
    ASSERT_EQ(answers_, 1);
    EXPECT_EQ(answer_->status(), plenko::ds::SUCCESS);
    EXPECT_EQ(answer_->item_size(), 0);
  }
  EXPECT_EQ(checks_.codes.size(), 1u);
}

TEST_F(QueryByIdsTest, OneIdIsAPlainGet) {
  Query({"A"});
  ASSERT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(exchanges()[0].context.url.rfind("https://api.test/plenko/v2/files/A?", 0), 0u);
  client().Respond(0, Reply(200, "{\"id\":\"A\",\"title\":\"a\"}"));
  EXPECT_EQ(AnsweredIds(), std::vector<std::string>{"A"});
  EXPECT_EQ(answer_->item(0).title(), "a");
}

TEST_F(QueryByIdsTest, OneFailureFailsTheWholeAnswer) {
  struct Case {
    const char* name;
    std::string failing_part;
    plenko::ds::Status status;
  };
  const std::vector<Case> cases = {
      {"not found", Part(404, "{\"error\":{\"message\":\"gone\"}}", "1"),
       plenko::ds::UNAVAILABLE_RESOURCE},
      {"unreadable body", Part(200, "not json", "1"), plenko::ds::PLENKO_CLOUD_STORE_ERROR},
      {"body that is no object", Part(200, "[1,2]", "1"), plenko::ds::PLENKO_CLOUD_STORE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    answers_ = 0;
    Query({"A", "B", "C"});
    client().Respond(0, MultipartReply(Multipart({Part(200, "{\"id\":\"A\"}", "0"), c.failing_part,
                                                  Part(200, "{\"id\":\"C\"}", "2")})));
    // A failed answer leaves an empty slot, which is asked of the shared stores as well.
    for (size_t i = 1; i < exchanges().size(); ++i) client().Respond(i, Reply(404, "{}"));
    ASSERT_EQ(answers_, 1);
    EXPECT_EQ(answer_->status(), c.status);
    EXPECT_EQ(answer_->item_size(), 0);
  }
}

TEST_F(QueryByIdsTest, SharedStoreRootIsReadFromTheSharedStores) {
  Query({"S", "A"});
  client().Respond(0, MultipartReply(Multipart({Part(200, "{\"id\":\"S\",\"teamPlenkoId\":\"S\"}", "0"),
                                                Part(200, "{\"id\":\"A\"}", "1")})));
  ASSERT_EQ(exchanges().size(), 2u);
  EXPECT_EQ(answers_, 0);
  EXPECT_EQ(exchanges()[1].context.url.rfind("https://api.test/plenko/v2/plenkos/S?fields=", 0), 0u);
  client().Respond(1, Reply(200, "{\"id\":\"S\",\"name\":\"Team\"}"));
  ASSERT_EQ(answers_, 1);
  EXPECT_EQ(answer_->status(), plenko::ds::SUCCESS);
  EXPECT_EQ(AnsweredIds(), (std::vector<std::string>{"S", "A"}));
  EXPECT_EQ(answer_->item(0).title(), "Team");
}

TEST_F(QueryByIdsTest, ResourceKeysAndUnsendableIds) {
  init_options_.set_disable_sending_resource_keys(false);
  SetUp();
  Query({"A", "B"}, {{"B", "kb"}, {"A", ""}, {"A", "ka"}});
  const std::string body = BatchBody(0);
  EXPECT_NE(body.find("X-Zarn-Plenko-Resource-Keys: A/ka;\r\n"), std::string::npos);
  EXPECT_NE(body.find("X-Zarn-Plenko-Resource-Keys: B/kb;\r\n"), std::string::npos);

  init_options_.set_disable_sending_resource_keys(true);
  SetUp();
  Query({"A", "B"}, {{"B", "kb"}});
  EXPECT_EQ(BatchBody(0).find("Resource-Keys"), std::string::npos);

  SetUp();
  answers_ = 0;
  Query({".."});
  EXPECT_TRUE(exchanges().empty());
  ASSERT_EQ(answers_, 1);
  EXPECT_EQ(answer_->status(), plenko::ds::INVALID_ARGUMENT);
}

}  // namespace
}  // namespace ombrel::no_combra
