#include "client/sync/pinning_util.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/base/temp_dir_for_test.h"
#include "client/base/test_waiting_for_test.h"
#include "client/base/thread.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_local_store.h"
#include "client/proto/content.pb.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "client/sync/local_store_walks.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;
using testing_support::MakeItem;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

const char kHostedDocType[] = "application/vnd.zarnok-apps.document";

// The pin functions on a real SQLite store, called directly: they are synchronous and run on the
// thread that owns the store (here the test's own).
class PinningUtilTest : public testing_support::SqliteStoreTest {
 protected:
  void SetUp() override {
    SqliteStoreTest::SetUp();
    visitor_ = [this](const Item& root, const std::function<Status(Item*)>& step) {
      return VisitDescendantsForPinning(store_.get(), root, step);
    };
  }

  Item PutPinned(Item item) {
    SetBoolLocalOnlyProperty("pinned", true, &item);
    return Put(std::move(item));
  }
  Item Get(int64_t stable_id) {
    Item item;
    EXPECT_EQ(store_->GetItemByStableId(stable_id, &item), plenko::ds::SUCCESS);
    return item;
  }
  bool StoredPinned(int64_t stable_id) { return IsPinned(Get(stable_id)); }

  Status Pin(bool pinned, Item* item) {
    return SetPinned(pinned, options_, store_.get(), item, visitor_,
                     [this](const Item& changed, bool state) {
                       reported_.emplace_back(changed.stable_id(), state);
                     },
                     &metrics_);
  }

  RecordingMetricsDelegate metrics_;
  LocalStore::PersistOptions options_;
  DescendantVisitor visitor_;
  std::vector<std::pair<int64_t, bool>> reported_;
};

TEST_F(PinningUtilTest, ItemsThatCannotBePinnedAreLeftAlone) {
  struct Case {
    const char* name;
    Item item;
  };
  Item trashed = MakeItem("t", 10, "t.txt");
  trashed.set_trashed(true);
  Item shortcut = MakeItem("s", 11, "s", {}, kShortcutMimeType);
  Item hosted = MakeItem("h", 12, "h", {}, kHostedDocType);
  for (Case& c : std::vector<Case>{{"trashed", trashed}, {"shortcut", shortcut},
                                   {"hosted document", hosted}}) {
    Item stored = Put(c.item);
    EXPECT_EQ(Pin(true, &stored), plenko::ds::SUCCESS) << c.name;
    EXPECT_FALSE(StoredPinned(c.item.stable_id())) << c.name;
  }
  EXPECT_TRUE(reported_.empty());
  EXPECT_TRUE(metrics_.items_pinned.empty());

  // Hosted documents may be pinned when the options allow it.
  options_.pin_editor_files = true;
  Item stored = Get(12);
  EXPECT_EQ(Pin(true, &stored), plenko::ds::SUCCESS);
  EXPECT_TRUE(StoredPinned(12));
}

TEST_F(PinningUtilTest, UnpinningATrashedFileWritesTheState) {
  Item trashed = MakeItem("t", 10, "t.txt");
  trashed.set_trashed(true);
  Item stored = PutPinned(trashed);
  EXPECT_EQ(Pin(false, &stored), plenko::ds::SUCCESS);
  Item after = Get(10);
  EXPECT_FALSE(IsPinned(after));
  ASSERT_NE(FindLocalOnlyProperty("pinned", after), nullptr);
  const auto* offline = FindLocalOnlyProperty("offlineStatus", after);
  ASSERT_NE(offline, nullptr);
  EXPECT_EQ(offline->int64_value(), 1);
  EXPECT_THAT(reported_, ElementsAre(Pair(10, false)));
  EXPECT_THAT(metrics_.items_pinned, ElementsAre(false));
}

TEST_F(PinningUtilTest, ShortcutsPinTheirTargetFile) {
  Put(MakeItem("target", 20, "target.txt"));
  Item to_file = MakeItem("s1", 21, "s1", {}, kShortcutMimeType);
  to_file.mutable_shortcut_details()->set_target_id("target");
  to_file.mutable_shortcut_details()->set_target_stable_id(20);
  to_file.mutable_shortcut_details()->set_target_mime_type("text/plain");
  to_file.mutable_shortcut_details()->set_target_lookup_status(plenko::ds::ShortcutDetails::OK);
  Item stored = Put(to_file);
  EXPECT_EQ(Pin(true, &stored), plenko::ds::SUCCESS);
  EXPECT_TRUE(StoredPinned(20));
  EXPECT_FALSE(StoredPinned(21));

  // A target that cannot be read: nothing happens, and the pin is not a failure.
  Item dangling = to_file;
  dangling.set_id("s2");
  dangling.set_stable_id(22);
  dangling.mutable_shortcut_details()->set_target_id("gone");
  dangling.mutable_shortcut_details()->set_target_stable_id(99);
  Item stored_dangling = Put(dangling);
  EXPECT_EQ(Pin(true, &stored_dangling), plenko::ds::SUCCESS);
  EXPECT_FALSE(StoredPinned(22));
}

TEST_F(PinningUtilTest, PinningAFolderPinsDescendantsAndCountsThem) {
  options_.pin_editor_files = true;
  Item folder = Put(MakeItem("a", 1, "A", {}, kFolderMimeType));
  Put(MakeItem("f", 2, "f.txt", {{"a", 1}}));
  Put(MakeItem("d", 3, "d", {{"a", 1}}, kHostedDocType));
  EXPECT_EQ(Pin(true, &folder), plenko::ds::SUCCESS);
  EXPECT_TRUE(StoredPinned(1));
  EXPECT_TRUE(StoredPinned(2));
  EXPECT_TRUE(StoredPinned(3));
  EXPECT_THAT(metrics_.folder_counts, ElementsAre(Pair(true, 3)));
  EXPECT_THAT(metrics_.folder_hosted_counts, ElementsAre(Pair(true, 1)));
  // A folder keeps no "offlineStatus"; files get one.
  EXPECT_EQ(FindLocalOnlyProperty("offlineStatus", Get(1)), nullptr);
  EXPECT_NE(FindLocalOnlyProperty("offlineStatus", Get(2)), nullptr);
}

TEST_F(PinningUtilTest, UnpinKeepsItemsHeldByAnotherPinnedParentAndReportsTheirRealState) {
  // A (being unpinned) holds S and c2; S holds c; c and c2 are also under pinned B.
  Item a = PutPinned(MakeItem("a", 1, "A", {}, kFolderMimeType));
  PutPinned(MakeItem("b", 2, "B", {}, kFolderMimeType));
  PutPinned(MakeItem("s", 3, "S", {{"a", 1}}, kFolderMimeType));
  PutPinned(MakeItem("c", 4, "c.txt", {{"s", 3}, {"b", 2}}));
  PutPinned(MakeItem("c2", 5, "c2.txt", {{"a", 1}, {"b", 2}}));
  PutPinned(MakeItem("only", 6, "only.txt", {{"s", 3}}));
  EXPECT_EQ(Pin(false, &a), plenko::ds::SUCCESS);
  EXPECT_FALSE(StoredPinned(1));
  EXPECT_FALSE(StoredPinned(3));
  EXPECT_TRUE(StoredPinned(4));
  EXPECT_TRUE(StoredPinned(5));
  EXPECT_FALSE(StoredPinned(6));
  // Every written item is reported, with the state it now has: the download handler must not
  // drop items that stay pinned.
  EXPECT_THAT(reported_, UnorderedElementsAre(Pair(1, false), Pair(3, false), Pair(4, true),
                                              Pair(5, true), Pair(6, false)));
}

TEST_F(PinningUtilTest, ParentPinIsInherited) {
  PutPinned(MakeItem("p", 1, "P", {}, kFolderMimeType));
  Put(MakeItem("q", 2, "Q", {}, kFolderMimeType));
  Item child = Put(MakeItem("c", 3, "c.txt", {{"q", 2}, {"p", 1}}));
  EXPECT_EQ(PinIfAnyParentPinned(options_, store_.get(), &child, visitor_, nullptr, &metrics_),
            plenko::ds::SUCCESS);
  EXPECT_TRUE(StoredPinned(3));

  // A parent without the property counts as not pinned.
  Item orphan = Put(MakeItem("o", 4, "o.txt", {{"q", 2}, {"missing", 77}}));
  EXPECT_EQ(PinIfAnyParentPinned(options_, store_.get(), &orphan, visitor_, nullptr, &metrics_),
            plenko::ds::SUCCESS);
  EXPECT_FALSE(StoredPinned(4));
}

// The content-cache helpers on a real disk cache, used on its owner thread.
class PinContentCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sql::InitializeSqliteOnce(), plenko::ds::SUCCESS);
    options::ContentCacheOptions options;
    options.set_root_directory(dir_.Join("cache"));
    Status status = plenko::ds::UNKNOWN_STATUS;
    TestEvent done;
    owner_.PostTask(OMBREL_FROM_HERE, [&] {
      cache_ = CreateContentCache(nullptr);
      TaskExecutor* owner = owner_.GetTaskExecutor().get();
      cache_->Initialize(options, owner, io_.GetTaskExecutor().get(),
                         owner->GetExecutionContextPool(), nullptr, nullptr,
                         [&](Status s) {
                           status = s;
                           done.Signal();
                         });
    });
    ASSERT_TRUE(done.Wait());
    ASSERT_EQ(status, plenko::ds::SUCCESS);
  }
  void TearDown() override {
    OnOwner([this] {
      cache_->Shutdown();
      cache_.reset();
    });
    owner_.Stop();
    io_.Stop();
  }
  void OnOwner(std::function<void()> fn) {
    TestEvent done;
    owner_.PostTask(OMBREL_FROM_HERE, [&] {
      fn();
      done.Signal();
    });
    ASSERT_TRUE(done.Wait());
  }
  static Item ItemWithEntries(bool pinned, int64_t current, std::vector<LocalContentEntry> old) {
    Item item = MakeItem("i", 1, "i.txt");
    if (pinned) SetBoolLocalOnlyProperty("pinned", true, &item);
    LocalContentEntry entry;
    entry.set_id(current);
    entry.set_revision_id("current");
    StoreContentEntry(entry, &item);
    SetInactiveContentEntries(std::move(old), &item);
    return item;
  }
  static LocalContentEntry Entry(int64_t id, const std::string& revision) {
    LocalContentEntry entry;
    entry.set_id(id);
    entry.set_revision_id(revision);
    return entry;
  }

  TempDirForTest dir_;
  Thread io_{"cache-io", nullptr};
  Thread owner_{"cache-owner", nullptr};
  std::shared_ptr<ContentCache> cache_;
};

TEST_F(PinContentCacheTest, PinPrefersTheInactiveEntryOfTheHeadRevision) {
  Item item = ItemWithEntries(true, 5, {Entry(6, "old"), Entry(7, "head")});
  item.set_head_revision_id("head");
  OnOwner([&] {
    EXPECT_EQ(PinContentCacheEntries(item, cache_.get(), true), plenko::ds::SUCCESS);
    EXPECT_TRUE(cache_->IsEntryLocked(7));
    EXPECT_FALSE(cache_->IsEntryLocked(5));
  });
  Item current_only = ItemWithEntries(true, 8, {});
  Item not_pinned = ItemWithEntries(false, 9, {});
  OnOwner([&] {
    EXPECT_EQ(PinContentCacheEntries(current_only, cache_.get(), true), plenko::ds::SUCCESS);
    EXPECT_TRUE(cache_->IsEntryLocked(8));
    EXPECT_EQ(PinContentCacheEntries(not_pinned, cache_.get(), true), plenko::ds::SUCCESS);
    EXPECT_FALSE(cache_->IsEntryLocked(9));
  });
}

TEST_F(PinContentCacheTest, UnpinKeepsTheOnlyLocalCopyOfADoNotUploadItem) {
  Item item = ItemWithEntries(false, 5, {Entry(6, "old")});
  SetBoolLocalOnlyProperty("do-not-upload", true, &item);
  Item plain = ItemWithEntries(false, 8, {});
  OnOwner([&] {
    for (int64_t id : {5, 6, 8}) ASSERT_EQ(cache_->LockEntry(id), plenko::ds::SUCCESS);
    UnpinContentCacheEntries(item, cache_.get(), true);
    EXPECT_TRUE(cache_->IsEntryLocked(5));
    EXPECT_FALSE(cache_->IsEntryLocked(6));
    UnpinContentCacheEntries(plain, cache_.get(), true);
    EXPECT_FALSE(cache_->IsEntryLocked(8));
  });
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
