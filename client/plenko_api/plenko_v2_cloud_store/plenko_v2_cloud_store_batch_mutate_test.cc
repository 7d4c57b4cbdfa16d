// Tests of BatchMutate over a scripted transport: what one batch sends, which answer reaches which
// entry, the entries answered without a request, the check of the answered ids, the 409 rule and
// the silence after shutdown.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/plenko_api/plenko_v2_cloud_store/recording_metrics_delegate_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store/scripted_store_fixture_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store/text_content_cache_for_test.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "thread/executor.h"

namespace ombrel {
namespace {

using ::testing::HasSubstr;
using Responses = std::vector<plenko::ds::MutateItemResponse>;

// One answered part of a scripted batch answer.
struct PartAnswer {
  int code;
  std::string body;
};

std::string AnsweredFile(const std::string& id) {
  return absl::StrCat(R"({"id":")", id, R"(","title":"t )", id, R"(","mimeType":"text/plain"})");
}

CloudDataSource::BatchContext BatchEntry(MutateItemRequest::Type type, const std::string& id,
                                         std::function<void(MutateItemRequest*)> fill = nullptr) {
  CloudDataSource::BatchContext context;
  context.metadata_request = std::make_unique<MutateItemRequest>();
  context.metadata_request->set_type(type);
  context.metadata_request->set_id(id);
  if (fill) fill(context.metadata_request.get());
  return context;
}

CloudDataSource::BatchContext BatchCreate(const std::string& existing_id,
                                          const std::string& title = "new file") {
  return BatchEntry(MutateItemRequest::CREATE_ITEM, "", [&](MutateItemRequest* request) {
    request->set_existing_item_id(existing_id);
    request->set_title(title);
    request->set_mime_type("text/plain");
    request->add_parent("root");
  });
}

CloudDataSource::BatchContext BatchCopy(const std::string& source_id) {
  return BatchEntry(MutateItemRequest::COPY_ITEM, "",
                    [&](MutateItemRequest* request) { request->set_source_id(source_id); });
}

template <typename... Entries>
std::vector<CloudDataSource::BatchContext> BatchOf(Entries... entries) {
  std::vector<CloudDataSource::BatchContext> contexts;
  (contexts.push_back(std::move(entries)), ...);
  return contexts;
}

class PlenkoV2CloudStoreBatchMutateTest : public ScriptedStoreTest {
 protected:
  // The parts of a batch are answered while the batch finishes, as the batch layer requires.
  PlenkoV2CloudStoreBatchMutateTest() {
    transport_options_.set_callback_executor(thread::GetInlineExecutor());
  }

  void SetUp() override {
    Start();
    store_->SetMetricsDelegate(&metrics_);
  }

  // The answer of a mixed batch, its parts in order.
  void AnswerBatch(const std::vector<PartAnswer>& parts) {
    std::string body;
    for (const PartAnswer& part : parts) {
      absl::StrAppend(&body, "--part_boundary\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 ",
                      part.code, " Status\r\nContent-Type: application/json\r\n\r\n", part.body,
                      "\r\n");
    }
    absl::StrAppend(&body, "--part_boundary--\r\n");
    transport_->AddAnswer(
        {200, {{"Content-Type", "multipart/mixed; boundary=part_boundary"}}, body,
         absl::OkStatus()});
  }

  // Runs one BatchMutate and the work it starts; what its callback heard, if anything.
  std::optional<Responses> Run(std::vector<CloudDataSource::BatchContext> contexts) {
    std::optional<Responses> heard;
    store_->BatchMutate(std::move(contexts), nullptr, [this, &heard](Responses responses) {
      ++callbacks_heard_;
      heard = std::move(responses);
    });
    RunUntil([&heard] { return heard.has_value(); });
    return heard;
  }

  RecordingMetricsDelegate metrics_;
  int callbacks_heard_ = 0;
};

TEST_F(PlenkoV2CloudStoreBatchMutateTest, EmptyListIsAnsweredAtOnceWithoutARequest) {
  bool answered = false;
  store_->BatchMutate({}, nullptr, [&answered](Responses responses) {
    answered = true;
    EXPECT_TRUE(responses.empty());
  });
  EXPECT_TRUE(answered);
  EXPECT_TRUE(executor_->idle());
  EXPECT_TRUE(transport_->sent().empty());
}

// Every kind of part in one exchange: each answer lands in the slot of its own entry, with the id
// its kind reports.
TEST_F(PlenkoV2CloudStoreBatchMutateTest, EachEntryGetsItsOwnAnswerInOrder) {
  AnswerBatch({{200, AnsweredFile("f1")},
               {200, AnsweredFile("copy-of-s1")},
               {404, R"({"error":{"code":404,"message":"File not found: d1"}})"},
               {204, ""},
               {200, AnsweredFile("n1")},
               {500, R"({"error":{"code":500,"message":"Backend Error"}})"},
               {404, R"({"error":{"code":404,"message":"Store not found"}})"}});
  const std::optional<Responses> responses = Run(BatchOf(
      BatchEntry(MutateItemRequest::UPDATE_ITEM, "f1"), BatchCopy("s1"),
      BatchEntry(MutateItemRequest::DELETE_ITEM, "d1"),
      BatchEntry(MutateItemRequest::REMOVE_ITEM, "r1", [](auto* r) { r->add_parent("p1"); }),
      BatchCreate("n1"), BatchEntry(MutateItemRequest::UPDATE_ITEM, "f2"),
      BatchEntry(MutateItemRequest::DELETE_ITEM, "sd1", [](auto* r) { r->set_is_team_plenko(true); })));
  ASSERT_TRUE(responses.has_value());

  struct Expected {
    plenko::ds::Status status;
    std::string item_id;
    bool has_item;
    bool shared_store = false;
  };
  const std::vector<Expected> expected = {
      {plenko::ds::SUCCESS, "f1", true},
      // A copy reports the item it copied.
      {plenko::ds::SUCCESS, "s1", true},
      // A delete names its item whatever the outcome.
      {plenko::ds::UNAVAILABLE_RESOURCE, "d1", false},
      // No content: the mutation's own id, no item.
      {plenko::ds::SUCCESS, "r1", false},
      {plenko::ds::SUCCESS, "n1", true},
      {plenko::ds::TEMPORARILY_UNAVAILABLE, "", false},
      // A shared store's delete says so even when it failed.
      {plenko::ds::UNAVAILABLE_RESOURCE, "sd1", false, true},
  };
  ASSERT_EQ(responses->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const plenko::ds::MutateItemResponse& response = (*responses)[i];
    EXPECT_EQ(response.status(), expected[i].status) << response.ShortDebugString();
    EXPECT_EQ(response.item_id(), expected[i].item_id);
    EXPECT_EQ(response.has_item(), expected[i].has_item);
    EXPECT_EQ(response.is_team_plenko(), expected[i].shared_store);
    if (response.status() == plenko::ds::SUCCESS) {
      EXPECT_FALSE(response.has_error_message());
    }
  }
  EXPECT_EQ((*responses)[1].item().id(), "copy-of-s1");
  EXPECT_EQ(callbacks_heard_, 1);
  // One exchange for all of them.
  ASSERT_EQ(transport_->sent().size(), 1u);
  EXPECT_EQ(transport_->sent()[0].method, "POST");
  EXPECT_THAT(transport_->sent()[0].url, HasSubstr("/batch/plenko/v2internal"));
  // The parts go in the order of the entries: the answers are matched to them by position.
  const std::string& body = transport_->sent()[0].body;
  const std::string files = "https://www.plenkoapis.com/plenko/v2internal/files";
  size_t position = 0;
  for (const std::string& request_line :
       {"PUT " + files + "/f1?", "POST " + files + "/s1/copy?", "DELETE " + files + "/d1?",
        "POST " + files + "/r1/remove?", "POST " + files + "?", "PUT " + files + "/f2?",
        std::string("DELETE https://www.plenkoapis.com/plenko/v2internal/teamplenkos/sd1?")}) {
    const size_t found = body.find(request_line, position);
    ASSERT_NE(found, std::string::npos) << request_line;
    position = found;
  }
}

// Entries that cannot be sent are answered in their own slots; the others keep theirs, and their
// answers are still checked against the right ids.
TEST_F(PlenkoV2CloudStoreBatchMutateTest, EntriesAnsweredWithoutARequestKeepTheirPlace) {
  AnswerBatch({{200, AnsweredFile("f1")}, {200, AnsweredFile("f2")}});
  CloudDataSource::BatchContext nothing_to_send;
  CloudDataSource::BatchContext shared_store_with_content = BatchEntry(
      MutateItemRequest::CREATE_ITEM, "", [](auto* r) {
        r->set_is_team_plenko(true);
        r->set_title("store");
      });
  TextContentCache unused_cache("x");
  shared_store_with_content.input_stream = &unused_cache.stream;
  const std::optional<Responses> responses =
      Run(BatchOf(BatchCreate("n1", /*title=*/""), BatchEntry(MutateItemRequest::UPDATE_ITEM, "f1"),
                  std::move(nothing_to_send), std::move(shared_store_with_content),
                  BatchEntry(MutateItemRequest::UPDATE_ITEM, "f2")));
  ASSERT_TRUE(responses.has_value());
  ASSERT_EQ(responses->size(), 5u);
  EXPECT_EQ((*responses)[0].status(), plenko::ds::PLENKO_CLOUD_STORE_CREATE_ERROR);
  EXPECT_EQ((*responses)[1].status(), plenko::ds::SUCCESS);
  EXPECT_EQ((*responses)[1].item_id(), "f1");
  EXPECT_EQ((*responses)[2].status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  EXPECT_EQ((*responses)[3].status(), plenko::ds::PLENKO_CLOUD_STORE_CREATE_ERROR);
  EXPECT_EQ((*responses)[4].status(), plenko::ds::SUCCESS);
  EXPECT_EQ((*responses)[4].item_id(), "f2");
  ASSERT_EQ(transport_->sent().size(), 1u);
  EXPECT_FALSE(metrics_.failed_checks.empty());
}

TEST_F(PlenkoV2CloudStoreBatchMutateTest, ListAnsweredWithoutRequestsIsAnsweredDuringTheCall) {
  CloudDataSource::BatchContext nothing_to_send;
  std::optional<Responses> heard;
  store_->BatchMutate(BatchOf(BatchCreate("", "a"), std::move(nothing_to_send)), nullptr,
                      [&heard](Responses responses) { heard = std::move(responses); });
  ASSERT_TRUE(heard.has_value());
  ASSERT_EQ(heard->size(), 2u);
  EXPECT_EQ((*heard)[0].status(), plenko::ds::PLENKO_CLOUD_STORE_CREATE_ERROR);
  EXPECT_EQ((*heard)[1].status(), plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  RunUntil([] { return false; });
  EXPECT_TRUE(transport_->sent().empty());
}

// A successful answer that names another item than its entry expects would be applied to the
// wrong item: the whole list is answered for a retry instead.
TEST_F(PlenkoV2CloudStoreBatchMutateTest, AnswersForOtherItemsTurnTheListIntoRetries) {
  struct Case {
    const char* name;
    std::vector<PartAnswer> answers;
    bool retried;
  };
  const std::vector<Case> cases = {
      {"swapped", {{200, AnsweredFile("f2")}, {200, AnsweredFile("f1")}, {204, ""}}, true},
      {"unknown item", {{200, AnsweredFile("f1")}, {200, AnsweredFile("zz")}, {204, ""}}, true},
      {"failed part not compared",
       {{200, AnsweredFile("f1")}, {403, R"({"error":{"code":403,"message":"no"}})"}, {204, ""}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerBatch(c.answers);
    const std::optional<Responses> responses = Run(
        BatchOf(BatchEntry(MutateItemRequest::UPDATE_ITEM, "f1"),
                BatchEntry(MutateItemRequest::UPDATE_ITEM, "f2"), BatchCopy("s1")));
    ASSERT_TRUE(responses.has_value());
    ASSERT_EQ(responses->size(), 3u);
    for (const plenko::ds::MutateItemResponse& response : *responses) {
      EXPECT_EQ(response.status() == plenko::ds::TEMPORARILY_UNAVAILABLE &&
                    response.error_message() == "Received responses out-of-order",
                c.retried)
          << response.ShortDebugString();
    }
  }
}

// A 409 means "an item with that id exists" only for a create, which is then answered from the
// item found under its id; an update answered 409 keeps its mapped status and looks nothing up.
TEST_F(PlenkoV2CloudStoreBatchMutateTest, OnlyCreatesResolveAConflict) {
  const std::string conflict = R"({"error":{"code":409,"message":"conflict"}})";
  AnswerBatch({{409, conflict}, {409, conflict}});
  Answer(200, R"({"id":"n1","title":"new file","mimeType":"text/plain","parents":[{"id":"root"}]})");
  const std::optional<Responses> responses =
      Run(BatchOf(BatchCreate("n1"), BatchEntry(MutateItemRequest::UPDATE_ITEM, "f1")));
  ASSERT_TRUE(responses.has_value());
  ASSERT_EQ(responses->size(), 2u);
  EXPECT_EQ((*responses)[0].status(), plenko::ds::SUCCESS);
  EXPECT_EQ((*responses)[0].item_id(), "n1");
  EXPECT_EQ((*responses)[0].item().title(), "new file");
  EXPECT_EQ((*responses)[1].status(), plenko::ds::CONFLICT_DETECTED);
  EXPECT_FALSE((*responses)[1].has_item());
  ASSERT_EQ(transport_->sent().size(), 2u);
  EXPECT_EQ(transport_->sent()[1].method, "GET");
  EXPECT_THAT(transport_->sent()[1].url, HasSubstr("/files/n1?"));
}

TEST_F(PlenkoV2CloudStoreBatchMutateTest, NothingIsSentOrAnsweredAfterShutdown) {
  // Shut down while the exchange is in flight: the late answer reaches nobody.
  transport_->set_hold_async(true);
  store_->BatchMutate(BatchOf(BatchEntry(MutateItemRequest::UPDATE_ITEM, "f1"), BatchCopy("s1")),
                      nullptr, [this](Responses) { ++callbacks_heard_; });
  executor_->RunAll();
  callbacks_.RunAll();
  store_->Shutdown();
  AnswerBatch({{200, AnsweredFile("f1")}, {200, AnsweredFile("c1")}});
  while (transport_->CompleteHeldAttempt()) callbacks_.RunAll();
  RunUntil([] { return false; });
  // A list handed over after shutdown is not sent at all.
  const size_t sent = transport_->sent().size();
  store_->BatchMutate(BatchOf(BatchEntry(MutateItemRequest::UPDATE_ITEM, "f1")), nullptr,
                      [this](Responses) { ++callbacks_heard_; });
  RunUntil([] { return false; });
  EXPECT_EQ(transport_->sent().size(), sent);
  EXPECT_EQ(callbacks_heard_, 0);
}

}  // namespace
}  // namespace ombrel
