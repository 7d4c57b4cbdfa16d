// Tests of the store's small read look-ups over a scripted transport: what the generated-ids,
// revision-list and revision requests send, that their answers reach the callback exactly once,
// and that nothing is sent or answered after shutdown.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store/recording_metrics_delegate_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store/scripted_store_fixture_for_test.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/revision.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class RevisionLookupsTest : public ScriptedStoreTest {
 protected:
  void Start() {
    ScriptedStoreTest::Start();
    store_->SetMetricsDelegate(&metrics_);
  }

  RecordingMetricsDelegate metrics_;
};

TEST_F(RevisionLookupsTest, GeneratedIdsRequestAsksForTheKindAndCount) {
  struct Case {
    const char* name;
    std::optional<int> limit;
    std::optional<plenko::ds::GenerateIdsRequest::Type> type;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    bool failed_check;
  };
  const std::vector<Case> cases = {
      {"defaults: the prefetch count and files",
       std::nullopt,
       std::nullopt,
       {"maxResults=1000", "space=plenko", "type=files", "featureLabel=label"},
       {},
       false},
      {"a limit and shortcuts", 7, plenko::ds::GenerateIdsRequest::SHORTCUTS,
       {"maxResults=7", "type=shortcuts"}, {}, false},
      {"an unknown kind goes out without a type", 3, plenko::ds::GenerateIdsRequest::UNKNOWN,
       {"maxResults=3"}, {"type="}, true},
  };
  options_.set_feature_label("label");
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    metrics_.failed_checks.clear();
    plenko::ds::GenerateIdsRequest request;
    if (c.limit) request.set_limit(*c.limit);
    if (c.type) request.set_type(*c.type);
    // The descriptor is not the service's concern for id generation.
    request.mutable_request_descriptor()->set_retry_count(2);
    Answer(200, R"({"ids":["a","b"]})");
    std::vector<std::string> ids;
    store_->FetchCloudIds(request,
                          [&ids](std::unique_ptr<plenko::ds::GenerateIdsResponse> response) {
                            EXPECT_EQ(response->status(), plenko::ds::SUCCESS);
                            ids.assign(response->id().begin(), response->id().end());
                          });
    RunUntil([&ids] { return !ids.empty(); });
    EXPECT_THAT(ids, ElementsAre("a", "b"));
    const auto& sent = transport_->sent().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_THAT(sent.url, HasSubstr("/files/generateIds?"));
    const std::string query = SentQuery(transport_->sent().size() - 1);
    for (const std::string& part : c.present) EXPECT_THAT(query, HasSubstr(part));
    for (const std::string& part : c.absent) EXPECT_THAT(query, Not(HasSubstr(part)));
    EXPECT_THAT(query, Not(HasSubstr("retryCount")));
    EXPECT_EQ(!metrics_.failed_checks.empty(), c.failed_check);
  }
}

TEST_F(RevisionLookupsTest, RevisionRequestsEscapeIdsAndCarryTheirParameters) {
  options_.set_feature_label("label");
  Start();
  plenko::ds::ListRevisionsRequest list;
  list.set_item_id("f/1?x");
  list.mutable_request_descriptor()->set_retry_count(2);
  Answer(200, R"({"items":[{"id":"r1","mimeType":"text/plain"},{"id":"r2"}]})");
  std::vector<std::string> listed;
  store_->ListRevisions(list, [&listed](const plenko::ds::ListRevisionsResponse& response) {
    EXPECT_EQ(response.status(), plenko::ds::SUCCESS);
    for (const plenko::ds::Revision& revision : response.revision()) {
      listed.push_back(revision.id());
    }
  });
  RunUntil([&listed] { return !listed.empty(); });
  EXPECT_THAT(listed, ElementsAre("r1", "r2"));
  EXPECT_THAT(transport_->sent().back().url, HasSubstr("/files/f%2F1%3Fx/revisions?"));
  EXPECT_THAT(SentQuery(0), HasSubstr("retryCount=2"));
  EXPECT_THAT(SentQuery(0), HasSubstr("featureLabel=label"));

  plenko::ds::GetRevisionRequest get;
  get.set_item_id("f1");
  get.set_revision_id("r/2");
  Answer(200, R"({"id":"r/2","fileSize":"12"})");
  std::optional<plenko::ds::GetRevisionResponse> got;
  store_->GetRevision(get, [&got](const plenko::ds::GetRevisionResponse& response) {
    got = response;
  });
  RunUntil([&got] { return got.has_value(); });
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->revision().id(), "r/2");
  EXPECT_EQ(got->revision().file_size(), 12);
  EXPECT_THAT(transport_->sent().back().url, HasSubstr("/files/f1/revisions/r%2F2"));
  // The single revision never carries the feature label.
  EXPECT_THAT(SentQuery(1), Not(HasSubstr("featureLabel")));
}

TEST_F(RevisionLookupsTest, FailuresAreAnsweredOnceWithTheServiceMessage) {
  Start();
  const std::string not_found =
      R"({"error":{"code":404,"message":"Revision not found: r9",)"
      R"("errors":[{"reason":"notFound","message":"Revision not found: r9"}]}})";
  std::vector<plenko::ds::GetRevisionResponse> answers;
  Answer(404, not_found);
  plenko::ds::GetRevisionRequest request;
  request.set_item_id("f1");
  request.set_revision_id("r9");
  store_->GetRevision(request, [&answers](const plenko::ds::GetRevisionResponse& response) {
    answers.push_back(response);
  });
  RunUntil([] { return false; });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status(), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(answers[0].error_message(), "Revision not found: r9");

  transport_->AddAnswer({0, {}, "", absl::UnavailableError("link down")});
  std::vector<plenko::ds::Status> statuses;
  store_->FetchCloudIds(plenko::ds::GenerateIdsRequest(),
                        [&statuses](std::unique_ptr<plenko::ds::GenerateIdsResponse> response) {
                          statuses.push_back(response->status());
                        });
  RunUntil([] { return false; });
  EXPECT_THAT(statuses, ElementsAre(plenko::ds::UNAVAILABLE_WHILE_OFFLINE));
}

TEST_F(RevisionLookupsTest, NothingIsSentOrAnsweredAfterShutdown) {
  Start();
  transport_->set_hold_async(true);
  int calls = 0;
  plenko::ds::ListRevisionsRequest request;
  request.set_item_id("f1");
  store_->ListRevisions(request, [&calls](const plenko::ds::ListRevisionsResponse&) { ++calls; });
  RunUntil([] { return false; });
  store_->Shutdown();
  Answer(200, R"({"items":[]})");
  transport_->CompleteHeldAttempt();
  store_->FetchCloudIds(plenko::ds::GenerateIdsRequest(),
                        [&calls](std::unique_ptr<plenko::ds::GenerateIdsResponse>) { ++calls; });
  plenko::ds::GetRevisionRequest get;
  get.set_item_id("f1");
  get.set_revision_id("r1");
  store_->GetRevision(get, [&calls](const plenko::ds::GetRevisionResponse&) { ++calls; });
  RunUntil([] { return false; });
  EXPECT_EQ(calls, 0);
  EXPECT_LE(transport_->sent().size(), 1u);
}

}  // namespace
}  // namespace ombrel
