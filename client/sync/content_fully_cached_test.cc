// The cached-content check, through the engine's HasFullyCachedContent, over a real disk cache on
// the test's executor.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/proto/options.pb.h"
#include "client/sync/content_fully_cached.h"
#include "client/sync/sync_engine_fixture_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

class FullyCachedTest : public SyncEngineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(sql::InitializeSqliteOnce(), plenko::ds::SUCCESS);
    cache_ = CreateContentCache(nullptr);
    options::ContentCacheOptions options;
    options.set_root_directory(dir_.Join("cache"));
    Status status = plenko::ds::UNKNOWN_STATUS;
    cache_->Initialize(options, &executor_, &executor_, &pool_, nullptr, nullptr,
                       [&status](Status s) { status = s; });
    executor_.RunUntilIdle();
    ASSERT_EQ(status, plenko::ds::SUCCESS);
    content_cache_ = cache_.get();
    SyncEngineTest::SetUp();
  }

  void TearDown() override {
    SyncEngineTest::TearDown();
    cache_->Shutdown();
  }

  // Writes `bytes` at `offset` of entry `id`.
  void Cache(int64_t id, int64_t offset, const std::string& bytes) {
    CacheStream* stream = nullptr;
    cache_->OpenOutputStream(id, [&stream](Status s, CacheStream* opened) {
      ASSERT_EQ(s, plenko::ds::SUCCESS);
      stream = opened;
    });
    executor_.RunUntilIdle();
    ASSERT_NE(stream, nullptr);
    ChunkedBuffer data(1);
    data.front().Append(bytes.data(), bytes.size());
    Status written = plenko::ds::UNKNOWN_STATUS;
    cache_->Write(std::move(data), offset, stream,
                  [&written](Status s, WriteResults) { written = s; });
    executor_.RunUntilIdle();
    ASSERT_EQ(written, plenko::ds::SUCCESS);
    cache_->Close(&stream, [](Status) {});
    executor_.RunUntilIdle();
  }

  // A file item whose head revision "r1" of `size` bytes is recorded in entry `entry_id`.
  static plenko::ds::Item File(int64_t stable_id, int64_t entry_id, int64_t size) {
    plenko::ds::Item item = testing_support::MakeItem("id", stable_id, "file");
    item.set_head_revision_id("r1");
    LocalContentEntry entry;
    entry.set_id(entry_id);
    entry.set_revision_id("r1");
    entry.set_revision_size(size);
    StoreContentEntry(entry, &item);
    return item;
  }

  std::pair<Status, bool> Ask(const plenko::ds::Item& item) {
    std::vector<std::pair<Status, bool>> answers;
    engine_->HasFullyCachedContent(item, [&answers](Status status, bool fully_cached) {
      answers.emplace_back(status, fully_cached);
    });
    executor_.RunUntilIdle();
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? std::make_pair(plenko::ds::UNKNOWN_STATUS, false) : answers[0];
  }

  std::shared_ptr<ContentCache> cache_;
};

TEST_F(FullyCachedTest, WholeRevisionWithoutHoleCountsAsCached) {
  Cache(31, 0, "0123456789");
  EXPECT_EQ(Ask(File(1, 31, 10)), std::make_pair(plenko::ds::SUCCESS, true));
  // A larger revision, an unknown entry, and an entry with a hole at the start are not cached.
  EXPECT_EQ(Ask(File(2, 31, 12)), std::make_pair(plenko::ds::SUCCESS, false));
  EXPECT_EQ(Ask(File(3, 99, 12)), std::make_pair(plenko::ds::SUCCESS, false));
  Cache(32, 4, "456789");
  EXPECT_EQ(Ask(File(4, 32, 10)), std::make_pair(plenko::ds::SUCCESS, false));
}

TEST_F(FullyCachedTest, ItemsWithoutDownloadableOrWithLocalContentCountAsCached) {
  plenko::ds::Item folder = testing_support::MakeItem("f", 5, "folder");
  folder.set_mime_type(kFolderMimeType);
  EXPECT_EQ(Ask(folder), std::make_pair(plenko::ds::SUCCESS, true));
  // No recorded entry of the head revision: nothing known to be cached.
  plenko::ds::Item bare = testing_support::MakeItem("b", 6, "file");
  bare.set_head_revision_id("r1");
  EXPECT_EQ(Ask(bare), std::make_pair(plenko::ds::SUCCESS, false));

  // An open context decides: its local changes, else its entry and cloud size.
  ContentContextImpl::Params params;
  params.stable_id = 6;
  params.item_id = "b";
  params.content_cache_id = 40;
  params.revision_id = "r1";
  params.revision_cloud_content_size = 3;
  auto context = std::make_shared<ContentContextImpl>(params);
  ASSERT_TRUE(engine_->content_contexts()->Register(context));
  Cache(40, 0, "abc");
  EXPECT_EQ(Ask(bare), std::make_pair(plenko::ds::SUCCESS, true));
  context->revision_cloud_content_size = 5;
  EXPECT_EQ(Ask(bare), std::make_pair(plenko::ds::SUCCESS, false));
  context->dirty_handle_set = true;
  EXPECT_EQ(Ask(bare), std::make_pair(plenko::ds::SUCCESS, true));
  engine_->content_contexts()->Remove(*context);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
