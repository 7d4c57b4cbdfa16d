// BatchMutate and content uploads through the whole HTTP stack against the fake service on
// loopback: what the service ends up holding, and which exchanges carried it.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "client/plenko_api/plenko_v2_cloud_store/fake_service_store_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store/text_content_cache_for_test.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using ServiceResponses = std::vector<plenko::ds::MutateItemResponse>;

MutateItemRequest ServiceMutation(MutateItemRequest::Type type, const std::string& id) {
  MutateItemRequest request;
  request.set_type(type);
  request.set_id(id);
  return request;
}

MutateItemRequest ServiceCreate(const std::string& existing_id, const std::string& title,
                                const std::string& parent) {
  MutateItemRequest request = ServiceMutation(MutateItemRequest::CREATE_ITEM, "");
  request.set_existing_item_id(existing_id);
  request.set_title(title);
  request.set_mime_type("text/plain");
  request.add_parent(parent);
  return request;
}

plenko::ds::Item ServiceItem(const std::string& id) {
  plenko::ds::Item item;
  item.set_id(id);
  item.set_mime_type("text/plain");
  return item;
}

CloudDataSource::BatchContext MetadataEntry(MutateItemRequest request) {
  CloudDataSource::BatchContext context;
  context.metadata_request = std::make_unique<MutateItemRequest>(std::move(request));
  return context;
}

CloudDataSource::BatchContext ContentEntry(const std::string& id, CacheStream* stream) {
  CloudDataSource::BatchContext context;
  context.item_for_content_upload = std::make_unique<plenko::ds::Item>(ServiceItem(id));
  context.input_stream = stream;
  return context;
}

class PlenkoV2CloudStoreBatchServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(harness_.ready()); }

  std::optional<ServiceResponses> Run(std::vector<CloudDataSource::BatchContext> contexts) {
    std::optional<ServiceResponses> heard;
    harness_.store().BatchMutate(std::move(contexts), &cache_, [&heard](ServiceResponses answers) {
      heard = std::move(answers);
    });
    EXPECT_TRUE(harness_.RunUntil([&heard] { return heard.has_value(); }));
    return heard;
  }

  // The targets of the HTTP requests the fake received, in order.
  std::vector<std::string> Targets() {
    std::vector<std::string> targets;
    for (const auto& request : service().Requests()) {
      targets.push_back(request.method + " " + request.target);
    }
    return targets;
  }

  testing::FakePlenkoService& service() { return harness_.fake().service(); }

  FakeServiceStore harness_;
  TextContentCache cache_;
};

TEST_F(PlenkoV2CloudStoreBatchServiceTest, MutationsReachTheServiceInOneExchange) {
  const std::string folder = harness_.fake().SeedFolder("docs");
  const std::string renamed = harness_.fake().SeedFile("a.txt", "aaa", folder);
  const std::string deleted = harness_.fake().SeedFile("b.txt", "bbb", folder);
  const std::string source = harness_.fake().SeedFile("c.txt", "ccc", folder);
  MutateItemRequest rename = ServiceMutation(MutateItemRequest::UPDATE_ITEM, renamed);
  rename.set_title("renamed.txt");
  MutateItemRequest copy = ServiceMutation(MutateItemRequest::COPY_ITEM, "");
  copy.set_source_id(source);

  std::vector<CloudDataSource::BatchContext> contexts;
  contexts.push_back(MetadataEntry(rename));
  contexts.push_back(MetadataEntry(ServiceCreate("generated-1", "fresh.txt", folder)));
  contexts.push_back(MetadataEntry(ServiceMutation(MutateItemRequest::DELETE_ITEM, deleted)));
  contexts.push_back(MetadataEntry(copy));
  const std::optional<ServiceResponses> responses = Run(std::move(contexts));

  ASSERT_TRUE(responses.has_value());
  ASSERT_EQ(responses->size(), 4u);
  const std::vector<std::string> ids = {renamed, "generated-1", deleted, source};
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ((*responses)[i].status(), plenko::ds::SUCCESS) << (*responses)[i].ShortDebugString();
    EXPECT_EQ((*responses)[i].item_id(), ids[i]);
  }
  EXPECT_EQ((*responses)[0].item().title(), "renamed.txt");
  EXPECT_EQ(service().GetItem(renamed)->title, "renamed.txt");
  ASSERT_TRUE(service().GetItem("generated-1").has_value());
  EXPECT_EQ(service().GetItem("generated-1")->parents, std::vector<std::string>{folder});
  EXPECT_FALSE(service().GetItem(deleted).has_value());
  const std::string copy_id = (*responses)[3].item().id();
  EXPECT_NE(copy_id, source);
  EXPECT_EQ(service().GetItem(copy_id)->content, "ccc");
  const std::vector<std::string> targets = Targets();
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_TRUE(absl::StartsWith(targets[0], "POST /batch/plenko/v2internal")) << targets[0];
}

// Content goes in one upload batch together with the other parts, or, alone, as one plain PUT;
// either way the service holds exactly the cached bytes.
TEST_F(PlenkoV2CloudStoreBatchServiceTest, ContentReachesTheServiceWhole) {
  struct Case {
    const char* name;
    bool with_other_parts;
    const char* exchange;
  };
  const std::vector<Case> cases = {
      {"with other parts", true, "PUT /upload/plenko"},
      {"alone", false, "PUT /upload/plenko/v2internal/files/"},
  };
  const std::string existing = harness_.fake().SeedFile("e.txt", "old");
  const std::string other = harness_.fake().SeedFile("o.txt", "o");
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string replaced = "replaced content " + std::to_string(++round);
    const std::string created = "generated-" + std::to_string(round);
    std::vector<CloudDataSource::BatchContext> contexts;
    contexts.push_back(ContentEntry(existing, cache_.AddStream(replaced)));
    if (c.with_other_parts) {
      CloudDataSource::BatchContext create =
          MetadataEntry(ServiceCreate(created, "new.txt", service().root_id()));
      create.item_for_content_upload = std::make_unique<plenko::ds::Item>(ServiceItem(""));
      create.input_stream = cache_.AddStream("brand new bytes");
      contexts.push_back(std::move(create));
      MutateItemRequest rename = ServiceMutation(MutateItemRequest::UPDATE_ITEM, other);
      rename.set_title("o2.txt");
      contexts.push_back(MetadataEntry(rename));
    }
    const size_t before = service().Requests().size();
    const std::optional<ServiceResponses> responses = Run(std::move(contexts));

    ASSERT_TRUE(responses.has_value());
    ASSERT_EQ(responses->size(), c.with_other_parts ? 3u : 1u);
    for (const plenko::ds::MutateItemResponse& response : *responses) {
      EXPECT_EQ(response.status(), plenko::ds::SUCCESS) << response.ShortDebugString();
    }
    EXPECT_EQ((*responses)[0].item_id(), existing);
    EXPECT_EQ(service().GetItem(existing)->content, replaced);
    if (c.with_other_parts) {
      EXPECT_EQ((*responses)[1].item_id(), created);
      ASSERT_TRUE(service().GetItem(created).has_value());
      EXPECT_EQ(service().GetItem(created)->content, "brand new bytes");
      EXPECT_EQ(service().GetItem(created)->title, "new.txt");
      EXPECT_EQ(service().GetItem(other)->title, "o2.txt");
    }
    const std::vector<std::string> targets = Targets();
    ASSERT_EQ(targets.size(), before + 1);
    EXPECT_TRUE(absl::StartsWith(targets.back(), c.exchange)) << targets.back();
  }
}

// A content part whose bytes cannot be read stops the exchange; every entry is still answered,
// in its place, and the unreadable one with the cache's failure.
TEST_F(PlenkoV2CloudStoreBatchServiceTest, UnreadableContentIsAnsweredInItsPlace) {
  const std::string first = harness_.fake().SeedFile("1.txt", "one");
  const std::string second = harness_.fake().SeedFile("2.txt", "two");
  TextContentCache::Stream* unreadable = cache_.AddStream("cannot be read past here");
  unreadable->fail_at = 6;
  MutateItemRequest rename = ServiceMutation(MutateItemRequest::UPDATE_ITEM, second);
  rename.set_title("2b.txt");
  std::vector<CloudDataSource::BatchContext> contexts;
  contexts.push_back(MetadataEntry(rename));
  contexts.push_back(ContentEntry(first, unreadable));
  const std::optional<ServiceResponses> responses = Run(std::move(contexts));

  ASSERT_TRUE(responses.has_value());
  ASSERT_EQ(responses->size(), 2u);
  EXPECT_NE((*responses)[0].status(), plenko::ds::SUCCESS);
  EXPECT_EQ((*responses)[1].status(), plenko::ds::FILE_IO_ERROR);
  EXPECT_EQ(service().GetItem(first)->content, "one");
}

// A resumable part that stops short of the end leaves the session open; the file is complete only
// once the part that reaches the end of the content has arrived.
TEST_F(PlenkoV2CloudStoreBatchServiceTest, ShortResumablePartDoesNotEndTheFile) {
  const std::string id = harness_.fake().SeedFile("big.txt", "old");
  const plenko::ds::Item item = ServiceItem(id);
  std::optional<std::string> session;
  harness_.store().GetResumableUploadUrl(
      item, ServiceMutation(MutateItemRequest::UPDATE_ITEM, id),
      [&session](plenko::ds::Status status, std::string url) {
        EXPECT_EQ(status, plenko::ds::SUCCESS);
        session = std::move(url);
      });
  ASSERT_TRUE(harness_.RunUntil([&session] { return session.has_value(); }));
  cache_.stream.text = "0123456789";
  auto upload = [&](int64_t offset, int64_t length) {
    std::optional<plenko::ds::MutateItemResponse> heard;
    harness_.store().ResumableUpload(
        *session, item, offset, length, &cache_.stream, &cache_,
        [&heard](const plenko::ds::MutateItemResponse& response) { heard = response; });
    EXPECT_TRUE(harness_.RunUntil([&heard] { return heard.has_value(); }));
  };

  upload(0, 4);
  EXPECT_EQ(service().GetItem(id)->content, "old");
  const size_t id_start = session->find("upload_id=") + 10;
  EXPECT_EQ(service().SessionOffset(session->substr(id_start)), std::optional<int64_t>(4));
  upload(4, 6);
  EXPECT_EQ(service().GetItem(id)->content, "0123456789");
}

}  // namespace
}  // namespace ombrel
