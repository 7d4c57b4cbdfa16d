// Uploads into the in-memory cloud store from a real disk content cache running on its own threads.

#include <memory>
#include <string>
#include <vector>

#include "client/base/temp_dir_for_test.h"
#include "client/common/content_cache_impl.h"
#include "client/common/content_cache_test_util.h"
#include "client/common/fake_cloud_store/fake_cloud_store.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::MutateItemResponse;

class FakeCloudStoreUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.Start(ContentCacheHarness::DefaultOptions(dir_.Join("cache"))),
              plenko::ds::SUCCESS);
    store_->AddRootItem();
  }

  // A cache entry holding `content`, opened for reading.
  CacheStream* EntryWith(int64_t id, const std::string& content) {
    EXPECT_EQ(harness_.WriteEntry(id, 0, content), plenko::ds::SUCCESS);
    auto [status, stream] = harness_.Open(id, false);
    EXPECT_EQ(status, plenko::ds::SUCCESS);
    return stream;
  }

  // Runs a batch on the cache's owner thread, where the cache answers the store's reads.
  std::vector<MutateItemResponse> RunBatch(std::vector<CloudDataSource::BatchContext> batch) {
    auto shared = std::make_shared<std::vector<CloudDataSource::BatchContext>>(std::move(batch));
    return harness_.Await<std::vector<MutateItemResponse>>(
        [this, shared](std::function<void(std::vector<MutateItemResponse>)> done) {
          store_->BatchMutate(std::move(*shared), harness_.cache(), done);
        });
  }

  std::string StoredContent(const std::string& item_id) {
    const Buffer* content = store_->FindContent(store_->items_.at(item_id).head_revision_id());
    return content == nullptr ? "<none>" : std::string(content->AsStringView());
  }

  TempDirForTest dir_;
  ContentCacheHarness harness_;
  std::shared_ptr<FakeCloudStore> store_ = std::make_shared<FakeCloudStore>();
};

TEST_F(FakeCloudStoreUploadTest, CreateWithContentAndNewContentForAnItem) {
  std::vector<CloudDataSource::BatchContext> create(1);
  create[0].metadata_request = std::make_unique<MutateItemRequest>();
  create[0].metadata_request->set_type(MutateItemRequest::CREATE_ITEM);
  create[0].metadata_request->set_title("hello.txt");
  create[0].item_for_content_upload = std::make_unique<plenko::ds::Item>();
  create[0].input_stream = EntryWith(1, "hello");
  std::vector<MutateItemResponse> created = RunBatch(std::move(create));
  ASSERT_EQ(created.size(), 1u);
  ASSERT_EQ(created[0].status(), plenko::ds::SUCCESS);
  const std::string id = created[0].item().id();
  EXPECT_EQ(created[0].item().file_size(), 5);
  EXPECT_EQ(StoredContent(id), "hello");
  EXPECT_TRUE(store_->content_uploaded_);

  std::vector<CloudDataSource::BatchContext> edit(1);
  edit[0].item_for_content_upload = std::make_unique<plenko::ds::Item>(created[0].item());
  edit[0].input_stream = EntryWith(2, "hello, world");
  std::vector<MutateItemResponse> edited = RunBatch(std::move(edit));
  ASSERT_EQ(edited.size(), 1u);
  ASSERT_EQ(edited[0].status(), plenko::ds::SUCCESS);
  EXPECT_NE(edited[0].item().head_revision_id(), created[0].item().head_revision_id());
  EXPECT_EQ(StoredContent(id), "hello, world");
  // Both revisions stay listed, in order.
  ASSERT_EQ(store_->revisions_.at(id).size(), 2u);
  EXPECT_EQ(store_->revisions_.at(id)[1].file_size(), 12);
}

TEST_F(FakeCloudStoreUploadTest, UploadFailures) {
  std::vector<CloudDataSource::BatchContext> orphan(1);
  orphan[0].item_for_content_upload = std::make_unique<plenko::ds::Item>();
  orphan[0].item_for_content_upload->set_id("missing");
  orphan[0].input_stream = EntryWith(3, "x");
  std::vector<MutateItemResponse> answer = RunBatch(std::move(orphan));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].status(), plenko::ds::UNAVAILABLE_RESOURCE);

  store_->mutation_status_ = plenko::ds::TEMPORARILY_UNAVAILABLE;
  std::vector<CloudDataSource::BatchContext> refused(1);
  refused[0].item_for_content_upload = std::make_unique<plenko::ds::Item>();
  refused[0].item_for_content_upload->set_id(FakeCloudStore::kRootId);
  refused[0].input_stream = EntryWith(4, "y");
  answer = RunBatch(std::move(refused));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].status(), plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_FALSE(store_->content_uploaded_);
}

}  // namespace
}  // namespace ombrel
