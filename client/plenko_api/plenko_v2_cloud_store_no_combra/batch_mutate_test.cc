// Batched mutations and content upload: one batch per push with answers in element order and
// checked against the item each had to name, new files with their content in an upload batch,
// content-only uploads, and the content-cache body part.
#include <memory>
#include <string>
#include <vector>

#include "client/common/upload_tracker.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/cache_stream_provider.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/fake_content_cache_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/store_fixture_for_test.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

class BatchMutateTest : public StoreFixture {
 protected:
  BatchMutateTest() { shutdown_stores_ = true; }
  void SetUp() override {
    MakeInitializedStore();
    store_->SetBatchBoundarySourceForTesting([this] { return "B" + std::to_string(boundaries_++); });
  }

  static CloudDataSource::BatchContext Mutation(MutateItemRequest::Type type, const std::string& id) {
    CloudDataSource::BatchContext context;
    context.metadata_request = std::make_unique<MutateItemRequest>();
    context.metadata_request->set_type(type);
    context.metadata_request->set_id(id);
    context.metadata_request->set_source_id(id);
    return context;
  }

  static CloudDataSource::BatchContext NewFile(const std::string& id) {
    CloudDataSource::BatchContext context = Mutation(MutateItemRequest::CREATE_ITEM, "");
    context.metadata_request->set_existing_item_id(id);
    context.metadata_request->set_title("f");
    context.metadata_request->add_parent("P");
    return context;
  }

  CloudDataSource::BatchContext ContentOnly(const std::string& id, const std::string& content) {
    CloudDataSource::BatchContext context;
    context.item_for_content_upload = std::make_unique<plenko::ds::Item>();
    context.item_for_content_upload->set_id(id);
    context.item_for_content_upload->set_mime_type("image/png");
    context.input_stream = cache_.AddStream(content);
    context.entry_size = static_cast<int64_t>(content.size());
    return context;
  }

  void Push(std::vector<CloudDataSource::BatchContext> batch) {
    std::vector<CloudDataSource::BatchContext> elements = std::move(batch);
    store_->BatchMutate(std::move(elements), &cache_,
                        [this](std::vector<plenko::ds::MutateItemResponse> responses) {
                          ++answers_;
                          responses_ = std::move(responses);
                        });
  }

  std::vector<CloudDataSource::BatchContext> Batch(CloudDataSource::BatchContext a) {
    std::vector<CloudDataSource::BatchContext> batch;
    batch.push_back(std::move(a));
    return batch;
  }

  FakeContentCache cache_;
  int boundaries_ = 0;
  int answers_ = 0;
  std::vector<plenko::ds::MutateItemResponse> responses_;
};

TEST_F(BatchMutateTest, OneBatchAndAnswersInElementOrder) {
  std::vector<CloudDataSource::BatchContext> batch;
  batch.push_back(Mutation(MutateItemRequest::UPDATE_ITEM, "U"));
  batch.push_back(Mutation(MutateItemRequest::COPY_ITEM, "S"));
  batch.push_back(NewFile("N"));
  batch.push_back(Mutation(MutateItemRequest::DELETE_ITEM, "D"));
  Push(std::move(batch));
  ASSERT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(exchanges()[0].context.url, "https://api.test/batch/plenko/v2/");
  client().Respond(0, MultipartReply(Multipart({
                          Part(200, "{\"title\":\"u\"}"),
                          Part(200, "{\"id\":\"C\",\"title\":\"c\"}"),
                          Part(200, "{\"id\":\"other\",\"title\":\"n\"}"),
                          Part(204, ""),
                      })));
  ASSERT_EQ(answers_, 1);
  ASSERT_EQ(responses_.size(), 4u);
  EXPECT_EQ(responses_[0].status(), plenko::ds::SUCCESS);
  EXPECT_EQ(responses_[0].item_id(), "U");
  EXPECT_EQ(responses_[1].item_id(), "C");
  EXPECT_EQ(responses_[2].status(), plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(responses_[2].error_message(), "Received responses out-of-order");
  EXPECT_EQ(responses_[3].status(), plenko::ds::SUCCESS);
  EXPECT_EQ(responses_[3].item_id(), "D");
}

TEST_F(BatchMutateTest, NewFileTravelsWithItsContentInAnUploadBatch) {
  CloudDataSource::BatchContext context = NewFile("N");
  // Content that looks like the batch's own delimiters must arrive as it is.
  const std::string content = "--B0\r\ncontent-type: application/http\r\n\r\n--B1_0--";
  context.input_stream = cache_.AddStream(content);
  context.entry_size = static_cast<int64_t>(content.size());
  Push(Batch(std::move(context)));
  ASSERT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(exchanges()[0].context.url, "https://api.test/upload/plenko");
  const std::string body = *client().ReadAsyncRequestBody(0, 7);
  EXPECT_NE(body.find("POST /upload/plenko/v2/files?uploadType=multipart&"), std::string::npos);
  EXPECT_NE(body.find("content-transfer-encoding: binary\r\n\r\n" + content + "\r\n--B1_0--\r\n"),
            std::string::npos);
  client().Respond(0, MultipartReply(Multipart({Part(200, "{\"id\":\"N\",\"title\":\"f\"}")})));
  ASSERT_EQ(answers_, 1);
  EXPECT_EQ(responses_[0].status(), plenko::ds::SUCCESS);
  EXPECT_EQ(responses_[0].item_id(), "N");
}

TEST_F(BatchMutateTest, ContentOnlyUploadIsAPutOfTheContent) {
  Push(Batch(ContentOnly("F", "png bytes")));
  ASSERT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(exchanges()[0].context.method, kPut);
  EXPECT_EQ(exchanges()[0].context.url.rfind(
                "https://api.test/upload/plenko/v2/files/F?uploadType=media&supportsTeamPlenkos=true&fields=",
                0),
            0u);
  EXPECT_EQ(HeaderOf(0, "Content-Type"), "image/png");
  EXPECT_FALSE(HeaderOf(0, "Content-Range").has_value());
  EXPECT_EQ(client().ReadAsyncRequestBody(0, 4), "png bytes");
  client().Respond(0, Reply(200, "{\"id\":\"F\",\"title\":\"f.png\"}"));
  EXPECT_EQ(responses_[0].status(), plenko::ds::SUCCESS);
}

TEST_F(BatchMutateTest, ContentFromAnOffsetNamesItsRange) {
  CloudDataSource::BatchContext context = ContentOnly("F", std::string(150, 'x'));
  context.offset = 100;
  Push(Batch(std::move(context)));
  EXPECT_EQ(HeaderOf(0, "Content-Range"), "bytes 100-149/150");
  EXPECT_EQ(client().ReadAsyncRequestBody(0, 64), std::string(50, 'x'));
}

TEST_F(BatchMutateTest, ContentOnlyUploadBesideANewFileGoesAlone) {
  std::vector<CloudDataSource::BatchContext> batch;
  CloudDataSource::BatchContext created = NewFile("N");
  created.input_stream = cache_.AddStream("new");
  created.entry_size = 3;
  batch.push_back(std::move(created));
  batch.push_back(ContentOnly("F", "png bytes"));
  Push(std::move(batch));
  ASSERT_EQ(exchanges().size(), 2u);
  EXPECT_EQ(exchanges()[0].context.url.rfind("https://api.test/upload/plenko/v2/files/F?", 0), 0u);
  EXPECT_EQ(HeaderOf(0, "Content-Type"), "image/png");
  EXPECT_EQ(exchanges()[1].context.url, "https://api.test/upload/plenko");
}

TEST_F(BatchMutateTest, ElementsThatCannotBeSentAreAnsweredWhileTheOthersGo) {
  std::vector<CloudDataSource::BatchContext> batch;
  batch.push_back(CloudDataSource::BatchContext());
  batch.push_back(Mutation(MutateItemRequest::UPDATE_ITEM, "U"));
  Push(std::move(batch));
  ASSERT_EQ(exchanges().size(), 1u);
  client().Respond(0, Reply(200, "{\"id\":\"U\",\"title\":\"u\"}"));
  ASSERT_EQ(answers_, 1);
  EXPECT_EQ(responses_[0].status(), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(responses_[1].status(), plenko::ds::SUCCESS);
}

TEST_F(BatchMutateTest, FailedContentReadFailsTheUpload) {
  CloudDataSource::BatchContext context = ContentOnly("F", "bytes");
  static_cast<FakeContentCache::Stream*>(context.input_stream)->read_status =
      plenko::ds::DATABASE_IO_ERROR;
  Push(Batch(std::move(context)));
  EXPECT_EQ(client().ReadAsyncRequestBody(0, 64), std::nullopt);
  client().Respond(0, Reply(0, "", {}, {}, plenko::ds::NETWORK_TRANSPORT_ERROR));
  EXPECT_EQ(responses_[0].status(), plenko::ds::DATABASE_IO_ERROR);
}

TEST_F(BatchMutateTest, EmptyPushAnswersAtOnce) {
  Push({});
  EXPECT_EQ(answers_, 1);
  EXPECT_TRUE(responses_.empty());
  EXPECT_TRUE(exchanges().empty());
}

TEST(CacheStreamProviderTest, ReadsStayInsideThePart) {
  struct Case {
    const char* name;
    uint64_t position;
    size_t count;
    bool cancelled;
    plenko::ds::Status status;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"inside", 1, 2, false, plenko::ds::SUCCESS, "45"},
      {"clipped to the part", 3, 64, false, plenko::ds::SUCCESS, "67"},
      {"at the end", 5, 8, false, plenko::ds::SUCCESS, ""},
      {"past the end", 6, 8, false, plenko::ds::READ_AFTER_EOF, ""},
      {"upload cancelled", 0, 8, true, plenko::ds::TEMPORARILY_UNAVAILABLE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContentCache cache;
    // The entry grew after the part's length was fixed at 5 bytes from offset 3.
    FakeContentCache::Stream* stream = cache.AddStream("0123456789abcdef");
    UploadTracker tracker;
    if (c.cancelled) tracker.Insert(9);
    CacheStreamProvider provider(stream, &cache, nullptr, &tracker, 3, 5, 9);
    std::string destination(64, '\0');
    plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
    uint64_t copied = 0;
    provider.GetData(c.position, c.count, destination.data(),
                     [&](plenko::ds::Status s, uint64_t n) {
                       status = s;
                       copied = n;
                     });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(destination.substr(0, copied), c.bytes);
  }
}

}  // namespace
}  // namespace ombrel::no_combra
