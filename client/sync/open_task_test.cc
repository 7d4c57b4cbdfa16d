// The open task over a real item store and a real disk content cache: which entry an open picks or
// allocates, what it stores back on the item, the shared read contexts, and its refusals.

#include "client/sync/open_task.h"

#include <memory>
#include <string>
#include <vector>

#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/sync/content_context_cache.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;

constexpr int64_t kStableId = 5;

LocalContentEntry Entry(int64_t id, const std::string& revision, int64_t size) {
  LocalContentEntry entry;
  entry.set_id(id);
  entry.set_revision_id(revision);
  entry.set_item_id("id5");
  entry.set_revision_size(size);
  return entry;
}

// A file of 100 bytes at head revision "r1".
Item File(int64_t stable_id = kStableId) {
  Item item = testing_support::MakeItem("id" + std::to_string(stable_id), stable_id, "a.txt");
  item.set_head_revision_id("r1");
  item.set_file_size(100);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  item.set_editable(true);
#pragma GCC diagnostic pop
  item.mutable_capabilities()->set_can_edit(true);
  return item;
}

std::string Key(LocalPropertyKey key) { return GetLocalPropertyKeyName(key); }

struct Opened {
  Status status = plenko::ds::UNKNOWN_STATUS;
  std::shared_ptr<ContentContextImpl> context;
};

class OpenTaskTest : public testing_support::LocalStoreFixture {
 protected:
  void SetUp() override {
    LocalStoreFixture::SetUp();
    Start();
    cache_ = StartContentCache(dir_.Join("cache"));
    contexts_ = std::make_unique<ContentContextCache>(&metrics_);
    task_context_.local_store = store_.get();
    task_context_.content_cache = cache_.get();
    task_context_.content_contexts = contexts_.get();
    task_context_.executor = thread_.GetTaskExecutor().get();
    task_context_.pool = task_context_.executor->GetExecutionContextPool();
    task_context_.metrics_delegate = &metrics_;
  }

  void TearDown() override {
    RunOnThread([this] {
      contexts_.reset();
      cache_->Shutdown();
      cache_.reset();
    });
    LocalStoreFixture::TearDown();
  }

  void Store(const Item& item) {
    LocalStore::PersistOptions options;
    options.generate_local_title = true;
    ASSERT_EQ(Persist({item}, options), plenko::ds::SUCCESS);
  }

  Opened Open(OpenMode mode, const LocalContentEntry& swap_entry = LocalContentEntry(),
              int64_t stable_id = kStableId) {
    Opened opened;
    std::unique_ptr<SyncEngineTask> task;
    Await([&](std::function<void()> done) {
      task = CreateOpenTask(SyncEngineTask::TypeId("OpenTask"), mode, stable_id, swap_entry,
                            &task_context_);
      task->Run([&opened, done](SyncEngineTask::Result result) {
        opened.status = result.status;
        opened.context = std::move(result.content_context);
        done();
      });
    });
    RunOnThread([&task] { task.reset(); });
    return opened;
  }

  LocalContentEntry StoredEntry(int64_t stable_id = kStableId) {
    LocalContentEntry entry;
    EXPECT_EQ(LoadContentEntry(Stored(stable_id), &entry), plenko::ds::SUCCESS);
    return entry;
  }

  bool Dirty(int64_t id) {
    return OnThread([&] { return cache_->HasDirtyCount(id); });
  }

  std::shared_ptr<ContentCache> cache_;
  std::unique_ptr<ContentContextCache> contexts_;
  TaskContext task_context_;
};

TEST_F(OpenTaskTest, FirstOpenAllocatesEntryOfHeadRevisionAndRegistersContext) {
  Store(File());
  const Opened opened = Open(OPEN_FOR_READ);
  ASSERT_EQ(opened.status, plenko::ds::SUCCESS);
  const ContentContextImpl& context = *opened.context;
  EXPECT_GT(context.content_cache_id, 0);
  EXPECT_EQ(context.revision_id, "r1");
  EXPECT_EQ(context.revision_cloud_content_size, 100);
  EXPECT_EQ(context.content_cache_entry_size, 0);
  EXPECT_EQ(context.file_extension(), "txt");
  EXPECT_TRUE(context.can_modify_content);
  EXPECT_FALSE(context.has_local_content);
  EXPECT_EQ(context.cloud_read_only_item_id(), "id5");

  const LocalContentEntry stored = StoredEntry();
  EXPECT_EQ(stored.id(), context.content_cache_id);
  EXPECT_EQ(stored.revision_id(), "r1");
  EXPECT_EQ(stored.item_id(), "id5");
  EXPECT_EQ(stored.revision_size(), 100);
  EXPECT_TRUE(Dirty(context.content_cache_id));
  EXPECT_EQ(OnThread([&] { return contexts_->Find(kStableId); }), opened.context);
}

TEST_F(OpenTaskTest, SecondOpenSharesTheContextWithoutTouchingTheStore) {
  Store(File());
  const Opened first = Open(OPEN_FOR_READ);
  ASSERT_EQ(first.status, plenko::ds::SUCCESS);
  const int64_t version = GetVersionCounter(Stored(kStableId));

  const Opened second = Open(OPEN_FOR_READ);
  ASSERT_EQ(second.status, plenko::ds::SUCCESS);
  EXPECT_EQ(second.context, first.context);
  EXPECT_EQ(second.context->open_count_, 2);
  EXPECT_EQ(GetVersionCounter(Stored(kStableId)), version);
}

TEST_F(OpenTaskTest, EntryOfOlderRevisionGetsNewIdAndHeadRevision) {
  Item item = File();
  StoreContentEntry(Entry(3, "r0", 50), &item);
  Store(item);
  const Opened opened = Open(OPEN_FOR_READ);
  ASSERT_EQ(opened.status, plenko::ds::SUCCESS);
  EXPECT_NE(opened.context->content_cache_id, 3);
  EXPECT_EQ(opened.context->revision_id, "r1");
  const LocalContentEntry stored = StoredEntry();
  EXPECT_EQ(stored.id(), opened.context->content_cache_id);
  EXPECT_EQ(stored.revision_id(), "r1");
  EXPECT_EQ(stored.revision_size(), 100);
}

TEST_F(OpenTaskTest, CurrentEntryIsKeptAndItemNotRewritten) {
  Item item = File();
  StoreContentEntry(Entry(3, "r1", 100), &item);
  Store(item);
  const int64_t version = GetVersionCounter(Stored(kStableId));
  const Opened opened = Open(OPEN_FOR_READ);
  ASSERT_EQ(opened.status, plenko::ds::SUCCESS);
  EXPECT_EQ(opened.context->content_cache_id, 3);
  EXPECT_EQ(GetVersionCounter(Stored(kStableId)), version);
  EXPECT_TRUE(Dirty(3));
}

TEST_F(OpenTaskTest, InactiveEntryOfHeadRevisionIsPromoted) {
  Item item = File();
  StoreContentEntry(Entry(3, "r0", 50), &item);
  SetInactiveContentEntries({Entry(8, "rx", 10), Entry(7, "r1", 100)}, &item);
  Store(item);
  const Opened opened = Open(OPEN_FOR_READ);
  ASSERT_EQ(opened.status, plenko::ds::SUCCESS);
  EXPECT_EQ(opened.context->content_cache_id, 7);
  const Item stored = Stored(kStableId);
  EXPECT_EQ(GetContentCacheId(stored), 7);
  const std::vector<LocalContentEntry> inactive = LoadLocalContentEntryList(stored);
  ASSERT_EQ(inactive.size(), 1u);
  EXPECT_EQ(inactive[0].id(), 8);
}

TEST_F(OpenTaskTest, DirtyHandleRepairsLocalSizeFromTheCache) {
  Item item = File();
  StoreContentEntry(Entry(9, "r1", 100), &item);
  SetLocalContentSize(10, &item);
  SetBoolLocalOnlyProperty(Key(LocalPropertyKey::DIRTY_HANDLE), true, &item);
  Store(item);
  const Opened opened = Open(OPEN_FOR_READ);
  ASSERT_EQ(opened.status, plenko::ds::SUCCESS);
  EXPECT_EQ(opened.context->content_cache_id, 9);
  EXPECT_TRUE(opened.context->has_local_content);
  const Item stored = Stored(kStableId);
  // Entry 9 holds nothing: the recorded 10 bytes were never stored.
  EXPECT_EQ(GetLocalContentSize(stored), 0);
  EXPECT_FALSE(HasDirtyHandle(stored));
}

TEST_F(OpenTaskTest, PrefetchOutcomes) {
  struct Case {
    const char* name;
    LocalContentEntry current;
    bool local_content;
    Status status;
  };
  const Case cases[] = {
      {"complete empty revision", Entry(3, "r1", 0), false, plenko::ds::FILE_EXISTS},
      {"local modifications", Entry(3, "r1", 100), true, plenko::ds::FILE_EXISTS},
      {"head revision missing", Entry(3, "r1", 100), false, plenko::ds::SUCCESS},
  };
  int64_t stable_id = 10;
  for (const Case& c : cases) {
    Item item = File(++stable_id);
    StoreContentEntry(c.current, &item);
    if (c.local_content) SetLocalContentSize(100, &item);
    Store(item);
    const Opened opened = Open(OPEN_FOR_PREFETCH, LocalContentEntry(), stable_id);
    EXPECT_EQ(opened.status, c.status) << c.name;
    // A prefetch downloads into an entry of its own and leaves the item's current one alone.
    EXPECT_EQ(StoredEntry(stable_id).id(), 3) << c.name;
    if (opened.status != plenko::ds::SUCCESS) continue;
    EXPECT_NE(opened.context->content_cache_id, 3) << c.name;
    EXPECT_EQ(opened.context->revision_id, "r1") << c.name;
    EXPECT_EQ(opened.context->open_mode, OPEN_FOR_PREFETCH) << c.name;
    EXPECT_EQ(OnThread([&] { return contexts_->Find(stable_id); }), nullptr) << c.name;
  }
}

TEST_F(OpenTaskTest, SwapOpensTheCallersEntry) {
  Item item = File();
  SetSwapStableId(77, &item);
  Store(item);
  const Opened opened = Open(OPEN_FOR_SWAP, Entry(42, "r9", 30));
  ASSERT_EQ(opened.status, plenko::ds::SUCCESS);
  EXPECT_EQ(opened.context->content_cache_id, 42);
  EXPECT_EQ(opened.context->revision_id, "r9");
  EXPECT_TRUE(opened.context->has_swap_stable_id);
}

TEST_F(OpenTaskTest, Refusals) {
  struct Case {
    const char* name;
    std::string mime_type;
    bool can_download;
    OpenMode mode;
    Status status;
  };
  const Case cases[] = {
      {"folder", kFolderMimeType, true, OPEN_FOR_READ, plenko::ds::UNSUPPORTED},
      {"hosted document", std::string(kZDocMimeTypePrefix) + "document", true, OPEN_FOR_READ,
       plenko::ds::UNSUPPORTED},
      {"download forbidden", "text/plain", false, OPEN_FOR_READ,
       plenko::ds::UNAVAILABLE_RESOURCE},
      {"swap without swap id", "text/plain", true, OPEN_FOR_SWAP,
       plenko::ds::PRECONDITION_FAILED},
  };
  int64_t stable_id = 10;
  for (const Case& c : cases) {
    Item item = File(++stable_id);
    item.set_mime_type(c.mime_type);
    item.mutable_capabilities()->set_can_download(c.can_download);
    Store(item);
    const Opened opened = Open(c.mode, Entry(42, "r9", 30), stable_id);
    EXPECT_EQ(opened.status, c.status) << c.name;
    EXPECT_EQ(opened.context, nullptr) << c.name;
  }
  EXPECT_EQ(contexts_->size(), 0u);
}

TEST_F(OpenTaskTest, MissingItemFailsWithTheStoreStatus) {
  const Opened opened = Open(OPEN_FOR_READ);
  EXPECT_NE(opened.status, plenko::ds::SUCCESS);
  EXPECT_EQ(opened.context, nullptr);
}

TEST(FileExtensionOfTitleTest, Cases) {
  struct Case {
    const char* title;
    const char* extension;
  };
  const Case cases[] = {
      {"archive.tar.gz", "gz"}, {".profile", ""},          {"trailing.", ""},
      {"noext", ""},            {"a.123456789", "123456789"}, {"a.1234567890", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FileExtensionOfTitle(c.title), c.extension) << c.title;
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
