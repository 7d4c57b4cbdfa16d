#include "fs/core/stream/entry_cache.h"

#include <map>
#include <random>
#include <set>

#include "client/base/log_capture_for_test.h"
#include "client/common/item_util.h"
#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

EntryMetadata FolderMetadata(int64_t id) {
  EntryMetadata metadata;
  metadata.id = EntryId(id);
  metadata.type = kFolder;
  return metadata;
}

TEST(EntryRecordTest, DefaultRecordHasVersionOneAndNothingElse) {
  const Entry entry;
  EXPECT_EQ(entry.version, 1);
  EXPECT_EQ(entry.stable_id, 0);
  EXPECT_TRUE(entry.parents.empty());
  EXPECT_EQ(entry.metadata, EntryMetadata());
  EXPECT_FALSE(entry.IsSharedPlenkoRoot());
}

TEST(EntryRecordTest, CloneCopiesEveryField) {
  Entry entry(30, "docs", 30, {EntryId(1)}, 4, FolderMetadata(20), true);
  entry.shortcut_target_stable_id = 9;
  entry.hidden = true;
  entry.trashed_locally = true;
  entry.xattr_name_filter = 0xABCDEF;
  const std::unique_ptr<Entry> copy = CloneEntryRecord(entry);
  EXPECT_EQ(copy->metadata, entry.metadata);
  EXPECT_EQ(copy->name, "docs");
  EXPECT_EQ(copy->parents, entry.parents);
  EXPECT_EQ(copy->version, 4);
  EXPECT_EQ(copy->shortcut_target_stable_id, 9);
  EXPECT_TRUE(copy->hidden && copy->trashed_locally && copy->shared);
  EXPECT_EQ(copy->xattr_name_filter, 0xABCDEFu);
  EXPECT_TRUE(copy->IsSharedPlenkoRoot());
}

TEST(EntryRecordTest, CopyBodyKeepsTheRecordsOwnId) {
  Entry entry(30, "a", 0, {}, 1, FolderMetadata(20), false);
  EntryMetadata other;
  other.id = EntryId(99);
  other.size = 123;
  other.attr_mask = 6;
  CopyEntryRecordBody(&entry, other);
  EXPECT_EQ(entry.metadata.id, EntryId(20));
  EXPECT_EQ(entry.metadata.type, kFile);
  EXPECT_EQ(entry.metadata.size, 123);
  EXPECT_EQ(entry.metadata.attr_mask, 6u);
}

std::unique_ptr<Entry> Record(int64_t id, StableId stable_id, std::vector<int64_t> parents,
                              EntryType type = kFolder, bool hidden = false) {
  EntryMetadata metadata;
  metadata.id = EntryId(id);
  metadata.type = type;
  std::vector<EntryId> parent_ids;
  for (int64_t parent : parents) parent_ids.emplace_back(parent);
  metadata.link_count = static_cast<uint32_t>(parent_ids.size() + (type == kFolder ? 1 : 0));
  auto entry = std::make_unique<Entry>(stable_id, "n" + std::to_string(stable_id), 0,
                                       std::move(parent_ids), 1, metadata, false);
  entry->hidden = hidden;
  return entry;
}

uint32_t LinkCount(const EntryCache& cache, int64_t id) {
  return cache.FindByEntryId(EntryId(id))->metadata.link_count;
}

TEST(EntryCacheTest, FolderStoredBeforeItsParentCountsOnceTheParentArrives) {
  EntryCache cache;
  cache.Put(Record(20, 200, {18}));
  cache.Put(Record(21, 201, {18}));
  cache.Put(Record(18, 180, {1}));
  // One parent, two child folders, plus one.
  EXPECT_EQ(LinkCount(cache, 18), 4u);
  cache.Put(Record(22, 202, {18}, kFile));
  EXPECT_EQ(LinkCount(cache, 18), 4u) << "files never count in a folder's link count";
}

TEST(EntryCacheTest, HidingAFolderDropsItFromItsParentsLinkCount) {
  EntryCache cache;
  cache.Put(Record(18, 180, {1}));
  cache.Put(Record(20, 200, {18}));
  ASSERT_EQ(LinkCount(cache, 18), 3u);
  cache.Put(Record(20, 200, {18}, kFolder, /*hidden=*/true));
  EXPECT_EQ(LinkCount(cache, 18), 2u);
}

TEST(EntryCacheTest, MovedOrRemovedFolderNoLongerCountsInItsFormerParent) {
  EntryCache cache;
  cache.Put(Record(18, 180, {1}));
  cache.Put(Record(19, 190, {1}));
  cache.Put(Record(20, 200, {18}));
  cache.Put(Record(20, 200, {19}));
  EXPECT_EQ(LinkCount(cache, 18), 2u);
  EXPECT_EQ(LinkCount(cache, 19), 3u);
  cache.RemoveEntryForStableId(200);
  EXPECT_EQ(LinkCount(cache, 19), 2u);
}

TEST(EntryCacheTest, RecordReplacesPlaceholderOfItsStableId) {
  EntryCache cache;
  cache.InsertPlaceholderEntryIdForStableId(300, EntryId(30));
  EntryId placeholder;
  ASSERT_TRUE(cache.GetPlaceHolderEntryId(300, &placeholder));
  EXPECT_EQ(placeholder, EntryId(30));
  cache.Put(Record(30, 300, {1}));
  EXPECT_FALSE(cache.GetPlaceHolderEntryId(300, &placeholder));
  EXPECT_EQ(placeholder, EntryId(0));
}

TEST(EntryCacheTest, SyntheticRecordIsFoundByEntryIdOnly) {
  EntryCache cache;
  cache.Put(Record(2, 0, {1}));
  EXPECT_NE(cache.FindByEntryId(EntryId(2)), nullptr);
  EXPECT_EQ(cache.FindByStableId(0), nullptr);
}

TEST(EntryCacheTest, ReplacingARecordWithAnotherItemUnlinksTheOldStableId) {
  EntryCache cache;
  cache.Put(Record(30, 300, {1}, kFile));
  cache.Put(Record(30, 301, {1}, kFile));
  EXPECT_EQ(cache.FindByStableId(300), nullptr);
  EXPECT_EQ(cache.FindByStableId(301)->metadata.id, EntryId(30));
}

TEST(EntryCacheTest, RemovingAnUnknownOrRecordlessStableIdChangesAndLogsNothing) {
  auto log = LogCapture::Install();
  const int threshold = GetGlobalLogLevel();
  SetGlobalLogLevel(static_cast<int>(LogLevel::FINE));
  EntryCache cache;
  cache.Put(Record(30, 300, {1}, kFile));
  cache.InsertPlaceholderEntryIdForStableId(400, EntryId(40));
  cache.RemoveEntryForStableId(999);
  cache.RemoveEntryForStableId(400);
  EXPECT_NE(cache.FindByStableId(300), nullptr);
  EXPECT_EQ(log->Count("Remove entry"), 0);
  cache.RemoveEntryForStableId(300);
  EXPECT_EQ(cache.FindByEntryId(EntryId(30)), nullptr);
  EXPECT_EQ(log->Count("Remove entry [EntryId: value=30] for 300"), 1);
  SetGlobalLogLevel(threshold);
}

TEST(EntryCacheTest, SwapLeavesEachItemOnTheOthersEntryId) {
  EntryCache cache;
  cache.Put(Record(30, 300, {1}, kFile));
  cache.Put(Record(31, 301, {1}, kFile));
  cache.SwapEntryIdsForStableIds(300, 301);
  EXPECT_EQ(cache.FindByStableId(300)->metadata.id, EntryId(31));
  EXPECT_EQ(cache.FindByStableId(301)->metadata.id, EntryId(30));
  EXPECT_EQ(cache.FindByEntryId(EntryId(30))->stable_id, 301);
  EXPECT_EQ(cache.FindByEntryId(EntryId(31))->name, "n300");
}

TEST(EntryCacheTest, SwapWithAMissingRecordIsLoggedAndIgnored) {
  auto log = LogCapture::Install();
  EntryCache cache;
  cache.Put(Record(30, 300, {1}, kFile));
  cache.SwapEntryIdsForStableIds(300, 301);
  EXPECT_EQ(cache.FindByStableId(300)->metadata.id, EntryId(30));
  EXPECT_EQ(log->Count("Could not swap entry IDs due to missing entry"), 1);
}

TEST(EntryCacheTest, ShortcutsAreListedUnderTheirCurrentTargetOnly) {
  EntryCache cache;
  auto shortcut = Record(30, 300, {1}, kShortcut);
  shortcut->shortcut_target_stable_id = 500;
  cache.Put(shortcut->Clone());
  EXPECT_EQ(cache.GetShortcutsForTarget(500), absl::flat_hash_set<StableId>({300}));
  shortcut->shortcut_target_stable_id = 501;
  cache.Put(std::move(shortcut));
  EXPECT_TRUE(cache.GetShortcutsForTarget(500).empty());
  EXPECT_EQ(cache.GetShortcutsForTarget(501), absl::flat_hash_set<StableId>({300}));
  cache.RemoveEntryForStableId(300);
  EXPECT_TRUE(cache.GetShortcutsForTarget(501).empty());
}

TEST(EntryCacheTest, ParentEntryIdsComeFromRecordsThenPlaceholders) {
  EntryCache cache;
  cache.Put(Record(18, 180, {1}));
  cache.InsertPlaceholderEntryIdForStableId(190, EntryId(19));
  plenko::ds::Item item;
  item.set_stable_id(300);
  for (StableId parent : {190, 999, 180}) item.add_parent_stable_id(parent);
  EXPECT_EQ(cache.GetParentEntryIds(item), std::vector<EntryId>({EntryId(19), EntryId(18)}));
}

TEST(EntryCacheTest, RootsKeepTheParentsOfTheirCachedRecord) {
  EntryCache cache;
  cache.Put(Record(30, 300, {2}));
  plenko::ds::Item shared_root;
  shared_root.set_stable_id(300);
  shared_root.set_team_plenko_stable_id(300);
  shared_root.add_parent_stable_id(777);
  EXPECT_EQ(cache.GetParentEntryIds(shared_root), std::vector<EntryId>({EntryId(2)}));
  plenko::ds::Item machine_root = shared_root;
  machine_root.clear_team_plenko_stable_id();
  machine_root.add_folder_features(kMachineRoot);
  EXPECT_EQ(cache.GetParentEntryIds(machine_root), std::vector<EntryId>({EntryId(2)}));
  plenko::ds::Item uncached_root;
  uncached_root.set_stable_id(301);
  uncached_root.add_folder_features(kMachineRoot);
  EXPECT_TRUE(cache.GetParentEntryIds(uncached_root).empty());
}

TEST(EntryCacheTest, DescendantTestFollowsParentsAndStopsOnDeepChains) {
  auto log = LogCapture::Install();
  EntryCache cache;
  constexpr int64_t kFirst = 100;
  constexpr int kDepth = 600;
  cache.Put(Record(kFirst, 1000, {1}));
  for (int i = 1; i < kDepth; ++i) cache.Put(Record(kFirst + i, 1000 + i, {kFirst + i - 1}));
  EXPECT_TRUE(IsEntryDescendantOf(EntryId(kFirst + 5), EntryId(kFirst + 5), cache, 0));
  EXPECT_TRUE(IsEntryDescendantOf(EntryId(kFirst + 400), entry_id::kFSRoot, cache, 0));
  EXPECT_FALSE(IsEntryDescendantOf(EntryId(kFirst), EntryId(kFirst + 1), cache, 0));
  EXPECT_EQ(log->Count("Cycle detected"), 0);
  EXPECT_FALSE(IsEntryDescendantOf(EntryId(kFirst + kDepth - 1), entry_id::kFSRoot, cache, 0));
  EXPECT_EQ(log->Count("Cycle detected invlolving Entry"), 1);
}

// A plain model of what the cache must hold: the records by entry id. Every index the cache keeps
// is derived from it and compared after each step of a seeded random run.
class EntryCacheModelTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  static constexpr int64_t kFirstId = 20;
  static constexpr int kIds = 24;

  void CheckAgainstModel() {
    for (int64_t id = kFirstId; id < kFirstId + kIds; ++id) {
      const Entry* cached = cache_.FindByEntryId(EntryId(id));
      auto it = model_.find(id);
      if (it == model_.end()) {
        ASSERT_EQ(cached, nullptr) << id;
        continue;
      }
      const Entry& want = *it->second;
      ASSERT_NE(cached, nullptr) << id;
      EXPECT_EQ(cached->stable_id, want.stable_id) << id;
      EXPECT_EQ(cached->parents, want.parents) << id;
      EXPECT_EQ(cache_.FindByStableId(want.stable_id), cached) << id;
      EntryId placeholder;
      EXPECT_FALSE(cache_.GetPlaceHolderEntryId(want.stable_id, &placeholder)) << id;
      if (want.metadata.type == kFolder) {
        EXPECT_EQ(cached->metadata.link_count, want.parents.size() + ChildFolders(id) + 1) << id;
      }
    }
    for (StableId stable_id : removed_) EXPECT_EQ(cache_.FindByStableId(stable_id), nullptr);
    std::map<StableId, std::set<StableId>> shortcuts;
    for (const auto& [id, entry] : model_) {
      if (entry->shortcut_target_stable_id > 0) {
        shortcuts[entry->shortcut_target_stable_id].insert(entry->stable_id);
      }
    }
    for (StableId target = 1; target <= 3; ++target) {
      absl::flat_hash_set<StableId> got = cache_.GetShortcutsForTarget(target);
      EXPECT_EQ(std::set<StableId>(got.begin(), got.end()), shortcuts[target]) << target;
    }
  }

  size_t ChildFolders(int64_t folder) {
    size_t count = 0;
    for (const auto& [id, entry] : model_) {
      if (entry->metadata.type != kFolder || entry->hidden) continue;
      for (EntryId parent : entry->parents) count += parent == EntryId(folder);
    }
    return count;
  }

  void PutRandom(std::mt19937& random) {
    const int64_t id = kFirstId + random() % kIds;
    auto it = model_.find(id);
    // An entry id keeps its item unless a swap moved it; a fresh id gets a fresh item.
    const StableId stable_id = it != model_.end() ? it->second->stable_id : next_stable_id_++;
    std::vector<int64_t> parents;
    const int parent_count = random() % 3;
    for (int i = 0; i < parent_count; ++i) {
      const int64_t parent = kFirstId + random() % kIds;
      // Items name each parent once and are never their own parent.
      if (parent != id && std::find(parents.begin(), parents.end(), parent) == parents.end()) {
        parents.push_back(parent);
      }
    }
    const EntryType type = random() % 3 == 0 ? kFile : kFolder;
    auto entry = Record(id, stable_id, parents, type, random() % 5 == 0);
    if (random() % 4 == 0) entry->shortcut_target_stable_id = 1 + random() % 3;
    model_[id] = entry->Clone();
    removed_.erase(stable_id);
    cache_.Put(std::move(entry));
  }

  void RemoveRandom(std::mt19937& random) {
    if (model_.empty()) return;
    auto it = std::next(model_.begin(), random() % model_.size());
    const StableId stable_id = it->second->stable_id;
    model_.erase(it);
    removed_.insert(stable_id);
    cache_.RemoveEntryForStableId(stable_id);
  }

  void SwapRandom(std::mt19937& random) {
    if (model_.size() < 2) return;
    auto a = std::next(model_.begin(), random() % model_.size());
    auto b = std::next(model_.begin(), random() % model_.size());
    if (a == b) return;
    const StableId stable_a = a->second->stable_id;
    const StableId stable_b = b->second->stable_id;
    std::swap(a->second, b->second);
    std::swap(a->second->metadata.id, b->second->metadata.id);
    cache_.SwapEntryIdsForStableIds(stable_a, stable_b);
  }

  EntryCache cache_;
  std::map<int64_t, std::unique_ptr<Entry>> model_;
  std::set<StableId> removed_;
  StableId next_stable_id_ = 1000;
};

TEST_P(EntryCacheModelTest, IndexesFollowRandomPutsRemovalsAndSwaps) {
  std::mt19937 random(GetParam());
  for (int step = 0; step < 400; ++step) {
    const int operation = random() % 10;
    if (operation < 6) {
      PutRandom(random);
    } else if (operation < 8) {
      RemoveRandom(random);
    } else {
      SwapRandom(random);
    }
    ASSERT_NO_FATAL_FAILURE(CheckAgainstModel()) << "step " << step;
    if (HasFailure()) FAIL() << "seed " << GetParam() << ", step " << step;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, EntryCacheModelTest, ::testing::Values(1u, 7u, 42u, 2024u));

}  // namespace
}  // namespace ombrel::fs
