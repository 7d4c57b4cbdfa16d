// Tests of the swap flow against the real local store, content cache and operation queue: each
// swap runs in one transaction with the queue loaded and saved, as the commit flow runs it.

#include "client/sync/swap_flow.h"

#include <memory>
#include <string>
#include <vector>

#include "client/common/item_util.h"
#include "client/sync/content_context_cache.h"
#include "client/sync/content_context_impl.h"
#include "client/sync/dance_fixture_for_test.h"
#include "client/sync/operation_util.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;

constexpr int64_t kOriginal = 10;
constexpr int64_t kNewFile = 20;
constexpr int64_t kTarget = 30;

class SwapFlowTest : public testing_support::DanceFixture {
 protected:
  // The original: a cloud file that the application trashed, in Q.
  static Item Original(int64_t stable_id = kOriginal, int64_t entry_id = 100) {
    Item item = MakeFile("cloud-a" + std::to_string(stable_id), stable_id, "Old.txt", kFolderQ,
                         entry_id, "rev-a");
    item.set_etag("e1");
    item.set_version(3);
    item.set_md5_checksum("md5-a");
    item.set_modified_date_millis(1000);
    item.set_trashed(true);
    return item;
  }
  // The new file the application wrote, in P, never uploaded.
  static Item NewFile(int64_t stable_id = kNewFile, int64_t entry_id = 200) {
    Item item = MakeFile("local-" + std::to_string(stable_id), stable_id, "Doc.txt", kFolderP,
                         entry_id);
    item.set_modified_date_millis(2000);
    SetLocalContentSize(7, &item);
    return item;
  }

  Status Swap(int64_t new_stable_id = kNewFile, int64_t original_stable_id = kOriginal) {
    changes_.clear();
    deleted_ = 0;
    return InQueueTransaction([&](OperationQueue* queue, TransactionHelper* helper,
                                  ExecutionContext* context) {
      return RunSwapFlow(new_stable_id, original_stable_id, "Doc.txt", helper, &metrics_,
                         store_.get(), {}, cache_.get(), nullptr, nullptr, queue, &changes_,
                         &deleted_, context);
    });
  }

  static std::vector<OpType> Types(const std::vector<Operation>& operations) {
    std::vector<OpType> types;
    for (const Operation& operation : operations) types.push_back(GetOperationType(operation));
    return types;
  }

  std::vector<std::unique_ptr<plenko::ds::ItemChange>> changes_;
  int64_t deleted_ = 0;
};

TEST_F(SwapFlowTest, OriginalKeepsItsIdentityAndTakesTheNewPlaceAndContent) {
  ASSERT_EQ(Persist({Original(), NewFile()}, TitledPersist()), plenko::ds::SUCCESS);
  const std::string old_local_title = GetLocalTitle(Stored(kOriginal));
  ASSERT_EQ(Swap(), plenko::ds::SUCCESS);

  const Item original = Stored(kOriginal);
  EXPECT_EQ(original.id(), "cloud-a10");
  EXPECT_EQ(original.title(), "Doc.txt");
  EXPECT_EQ(GetLocalTitle(original), "Doc.txt");
  EXPECT_EQ(std::vector<int64_t>(original.parent_stable_id().begin(),
                                 original.parent_stable_id().end()),
            std::vector<int64_t>{kFolderP});
  EXPECT_FALSE(original.trashed());  // the trash state follows the new file's
  EXPECT_EQ(GetContentCacheId(original), 200);
  EXPECT_EQ(GetLocalContentSize(original), 7);
  EXPECT_FALSE(original.has_md5_checksum());
  EXPECT_EQ(original.modified_date_millis(), 2000);

  const Item swapped = Stored(kNewFile);
  EXPECT_EQ(swapped.id(), "local-20");
  EXPECT_EQ(swapped.title(), "Old.txt");
  EXPECT_EQ(GetLocalTitle(swapped), old_local_title);
  EXPECT_TRUE(swapped.trashed());
  EXPECT_EQ(GetContentCacheId(swapped), 100);
  std::string revision;
  EXPECT_TRUE(GetContentRevisionId(swapped, &revision));
  EXPECT_EQ(revision, "rev-a");
  EXPECT_EQ(swapped.md5_checksum(), "md5-a");
  EXPECT_FALSE(HasLocalContentSize(swapped));

  // Each points at the other.
  EXPECT_EQ(FindLocalOnlyProperty("swap-stable-id", original)->int64_value(), kNewFile);
  EXPECT_EQ(FindLocalOnlyProperty("swap-stable-id", swapped)->int64_value(), kOriginal);

  ASSERT_EQ(changes_.size(), 2u);
  EXPECT_EQ(changes_[0]->stable_id(), kOriginal);
  EXPECT_FALSE(changes_[0]->has_swapped_stable_id_one());
  EXPECT_EQ(changes_[1]->stable_id(), kNewFile);
  EXPECT_EQ(changes_[1]->swapped_stable_id_one(), kNewFile);
  EXPECT_EQ(changes_[1]->swapped_stable_id_two(), kOriginal);

  // Both upload the content they now hold and describe their change.
  const std::vector<Operation> for_original = QueuedFor(kOriginal);
  EXPECT_EQ(Types(for_original), (std::vector<OpType>{CONTENT_UPDATE, METADATA_UPDATE}));
  EXPECT_EQ(for_original[0].content_upload().content_entry().id(), 200);
  EXPECT_EQ(for_original[1].initial_item().title(), "Old.txt");
  EXPECT_EQ(for_original[1].final_item().title(), "Doc.txt");
  EXPECT_EQ(for_original[1].initial_item().etag(), "e1");
  EXPECT_EQ(for_original[1].final_item().etag(), "e1");
  const std::vector<Operation> for_new = QueuedFor(kNewFile);
  EXPECT_EQ(Types(for_new), (std::vector<OpType>{CONTENT_UPDATE, METADATA_UPDATE}));
  EXPECT_EQ(for_new[0].content_upload().content_entry().id(), 100);
  EXPECT_EQ(deleted_, 0);
  EXPECT_EQ(metrics_.failed_check_count(), 0u);
}

// Items that will be deleted or must stay local get no cloud work.
TEST_F(SwapFlowTest, ItemsKeptLocalGetNoQueuedWork) {
  const struct {
    const char* name;
    const char* property;
    bool on_new_file;
  } cases[] = {
      {"new file do-not-upload", "do-not-upload", true},
      {"new file deleted at start-up", "delete-item-on-startup", true},
      {"original do-not-upload", "do-not-upload", false},
  };
  int64_t round = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Items and entries of their own each round.
    ++round;
    const int64_t original_id = 100 + round;
    const int64_t new_id = 200 + round;
    Item original = Original(original_id, 1000 + round);
    Item new_file = NewFile(new_id, 2000 + round);
    SetBoolLocalOnlyProperty(test.property, true, test.on_new_file ? &new_file : &original);
    ASSERT_EQ(Persist({original, new_file}, TitledPersist()), plenko::ds::SUCCESS);
    ASSERT_EQ(Swap(new_id, original_id), plenko::ds::SUCCESS);
    EXPECT_TRUE(QueuedFor(test.on_new_file ? new_id : original_id).empty());
    EXPECT_FALSE(QueuedFor(test.on_new_file ? original_id : new_id).empty());
  }
}

class SwapShortcutTest : public SwapFlowTest {
 protected:
  void PersistShortcutAndTarget(bool writable) {
    Item shortcut = testing_support::MakeItem("cloud-s", kOriginal, "Old.txt",
                                              {{"cloud-q", kFolderQ}}, kShortcutMimeType);
    shortcut.mutable_shortcut_details()->set_target_stable_id(kTarget);
    shortcut.set_trashed(true);
    Item target = MakeFile("cloud-t", kTarget, "Target.txt", kFolderQ, 300, "rev-t");
    target.set_md5_checksum("md5-t");
    target.mutable_capabilities()->set_can_modify_content(writable);
    Item new_file = NewFile();
    new_file.set_mime_type("application/pdf");
    ASSERT_EQ(Persist({shortcut, target, new_file}, TitledPersist()), plenko::ds::SUCCESS);
  }
};

// The content side goes to the shortcut's target; place, name and trash state to the shortcut.
TEST_F(SwapShortcutTest, ContentIsSwappedWithTheTarget) {
  PersistShortcutAndTarget(true);
  ASSERT_EQ(Swap(), plenko::ds::SUCCESS);
  const Item shortcut = Stored(kOriginal);
  EXPECT_EQ(shortcut.mime_type(), kShortcutMimeType);
  EXPECT_EQ(shortcut.title(), "Doc.txt");
  EXPECT_EQ(shortcut.parent_stable_id(0), kFolderP);
  EXPECT_FALSE(shortcut.trashed());
  const Item target = Stored(kTarget);
  EXPECT_EQ(target.title(), "Target.txt");
  EXPECT_EQ(target.mime_type(), "application/pdf");
  EXPECT_FALSE(target.has_md5_checksum());
  EXPECT_EQ(GetContentCacheId(target), 200);
  EXPECT_EQ(FindLocalOnlyProperty("swap-stable-id", target)->int64_value(), kNewFile);
  const Item new_file = Stored(kNewFile);
  EXPECT_EQ(new_file.mime_type(), "text/plain");
  EXPECT_EQ(new_file.md5_checksum(), "md5-t");
  EXPECT_EQ(new_file.parent_stable_id(0), kFolderQ);
  EXPECT_TRUE(new_file.trashed());
  EXPECT_EQ(GetContentCacheId(new_file), 300);
  EXPECT_EQ(FindLocalOnlyProperty("swap-stable-id", new_file)->int64_value(), kTarget);
  EXPECT_EQ(Types(QueuedFor(kTarget)), std::vector<OpType>{CONTENT_UPDATE});
}

TEST_F(SwapShortcutTest, RefusedSwapsChangeNothing) {
  PersistShortcutAndTarget(false);
  EXPECT_EQ(Swap(), plenko::ds::PERMISSION_DENIED);
  EXPECT_EQ(Stored(kNewFile).title(), "Doc.txt");
  EXPECT_EQ(GetContentCacheId(Stored(kTarget)), 300);

  Item shortcut_new_file = NewFile();
  shortcut_new_file.set_mime_type(kShortcutMimeType);
  ASSERT_EQ(Persist({shortcut_new_file}, TitledPersist()), plenko::ds::SUCCESS);
  EXPECT_EQ(Swap(), plenko::ds::UNSUPPORTED);

  ASSERT_EQ(InQueueTransaction([this](OperationQueue* queue, TransactionHelper* helper,
                                      ExecutionContext* context) {
              return RunSwapFlow(kNewFile, 99, "Doc.txt", helper, &metrics_, store_.get(), {},
                                 cache_.get(), nullptr, nullptr, queue, &changes_, &deleted_,
                                 context);
            }),
            plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_TRUE(queued_.empty());
}

TEST_F(SwapFlowTest, EnsureContentEntryNamesTheHeadRevision) {
  Item cloud = testing_support::MakeItem("cloud-c", 40, "C.txt", {{"cloud-p", kFolderP}});
  cloud.set_head_revision_id("rev-c");
  cloud.set_file_size(9);
  Item local = testing_support::MakeItem("local-41", 41, "L.txt", {{"cloud-p", kFolderP}});
  local.clear_id();
  RunInContext([&](ExecutionContext* context) {
    ASSERT_EQ(EnsureContentEntry(&cloud, store_.get(), context), plenko::ds::SUCCESS);
    ASSERT_EQ(EnsureContentEntry(&local, store_.get(), context), plenko::ds::SUCCESS);
  });
  LocalContentEntry entry;
  ASSERT_EQ(LoadContentEntry(cloud, &entry), plenko::ds::SUCCESS);
  EXPECT_GT(entry.id(), 0);
  EXPECT_EQ(entry.revision_id(), "rev-c");
  EXPECT_EQ(entry.item_id(), "cloud-c");
  EXPECT_EQ(entry.revision_size(), 9);
  ASSERT_EQ(LoadContentEntry(local, &entry), plenko::ds::SUCCESS);
  EXPECT_GT(entry.id(), 0);
  EXPECT_FALSE(entry.has_revision_id());
  EXPECT_NE(GetContentCacheId(local), GetContentCacheId(cloud));
}

// Open content contexts follow the content: both move when both are open, one moves alone.
TEST(SwapContentContextsTest, OpenContextsFollowTheirContent) {
  ContentContextCache contexts(nullptr);
  auto open = [&contexts](int64_t stable_id, int64_t entry_id) {
    ContentContextImpl::Params params;
    params.stable_id = stable_id;
    params.content_cache_id = entry_id;
    ASSERT_TRUE(contexts.Register(std::make_shared<ContentContextImpl>(params)));
  };
  open(1, 100);
  open(2, 200);
  contexts.SwapStableIds(1, 2);
  ASSERT_NE(contexts.Find(1), nullptr);
  EXPECT_EQ(contexts.Find(1)->content_cache_id, 200);
  EXPECT_EQ(contexts.Find(1)->stable_id(), 1);
  EXPECT_EQ(contexts.Find(2)->content_cache_id, 100);
  EXPECT_EQ(contexts.Find(2)->stable_id(), 2);

  contexts.SwapStableIds(2, 3);
  EXPECT_EQ(contexts.Find(2), nullptr);
  ASSERT_NE(contexts.Find(3), nullptr);
  EXPECT_EQ(contexts.Find(3)->content_cache_id, 100);
  EXPECT_EQ(contexts.Find(3)->stable_id(), 3);
  EXPECT_EQ(contexts.size(), 2u);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
