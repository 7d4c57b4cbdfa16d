// Tests of the file-dance manager's delegates against the real local store, content cache and
// operation queue, with a fake engine and a fake dance-card manager whose cards the tests age.

#include "client/sync/file_dance_manager.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/common/item_util.h"
#include "client/sync/dance_card_manager.h"
#include "client/sync/commit_flow_fixture_for_test.h"
#include "client/sync/dance_fixture_for_test.h"
#include "client/sync/sync_engine_task_factory.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;

// Cards are fresh until a test makes them stale.
class FakeDanceCardManager : public DanceCardManager {
 public:
  struct Card {
    std::string first_local_title, local_title, first_title, title;
    std::set<int64_t> parents;
    bool fresh = true;
  };

  Status CreateDanceCard(int64_t stable_id, const std::string& local_title,
                         const std::string& title, std::set<int64_t> parents) override {
    auto it = cards.find(stable_id);
    if (it != cards.end() && it->second.fresh) return plenko::ds::DANCE_CARD_MANAGER_ERROR;
    cards[stable_id] = Card{local_title, local_title, title, title, std::move(parents), true};
    return plenko::ds::SUCCESS;
  }
  void UpdateDanceCard(int64_t stable_id, const std::string& local_title,
                       const std::string& title, const std::set<int64_t>& parents) override {
    auto it = cards.find(stable_id);
    if (it == cards.end()) return;
    it->second.local_title = local_title;
    it->second.title = title;
    it->second.parents = parents;
  }
  void RemoveDanceCard(int64_t stable_id) override { cards.erase(stable_id); }
  Status TakeDanceCard(int64_t stable_id) override {
    auto it = cards.find(stable_id);
    const bool fresh = it != cards.end() && it->second.fresh;
    if (it != cards.end()) cards.erase(it);
    return fresh ? plenko::ds::SUCCESS : plenko::ds::DANCE_CARD_MANAGER_ERROR;
  }
  bool HasDanceCard(int64_t stable_id) override {
    auto it = cards.find(stable_id);
    if (it == cards.end()) return false;
    if (it->second.fresh) return true;
    cards.erase(it);
    return false;
  }
  bool FindDanceCard(const std::string& local_title, const std::set<int64_t>& parents,
                     int64_t* stable_id, std::string* title,
                     std::set<int64_t>* card_parents) override {
    for (const auto& [id, card] : cards) {
      if (local_title != card.local_title && local_title != card.first_local_title) continue;
      bool shared = false;
      for (int64_t parent : parents) shared = shared || card.parents.contains(parent);
      if (!shared) continue;
      *stable_id = id;
      *title = local_title == card.first_local_title ? card.first_title : card.title;
      *card_parents = card.parents;
      return true;
    }
    return false;
  }

  std::map<int64_t, Card> cards;
};

class FakeDanceEngine : public FileDanceManagerDelegate {
 public:
  void DownloadContentForSwap(int64_t stable_id, const LocalContentEntry& entry,
                              std::function<void(Status)> callback) override {
    downloads.push_back({stable_id, entry, std::move(callback)});
  }
  void RunPushTasks() override { ++push_runs; }

  struct Download {
    int64_t stable_id;
    LocalContentEntry entry;
    std::function<void(Status)> callback;
  };
  std::vector<Download> downloads;
  int push_runs = 0;
};

// ---------------------------------------------------------------------------------------------
// Push delegate.

class PushDelegateTest : public testing_support::DanceFixture {
 protected:
  static Item Swapped() {
    Item item = MakeFile("cloud-s", 50, "S.txt", kFolderP, 500, "rev-s");
    SetSwapStableId(51, &item);
    return item;
  }
  static LocalContentEntry EntryOf(const Item& item) {
    LocalContentEntry entry;
    LoadContentEntry(item, &entry);
    return entry;
  }
  // Runs on the sync thread, where the delegate lives.
  template <typename F>
  auto Call(F f) {
    return OnThread(std::move(f));
  }
  // Runs the failed-lookup path in an execution context; answers the status and the flag.
  std::pair<Status, bool> FailedLookup(const Item& item, const LocalContentEntry& entry) {
    std::pair<Status, bool> answer{plenko::ds::UNKNOWN_STATUS, false};
    RunInContext([&](ExecutionContext* context) {
      answer.first = delegate_->ProcessFailedContentCacheLookup(options_, item, entry,
                                                                &answer.second, context);
    });
    return answer;
  }
  void Complete(size_t index, Status status) {
    RunOnThread([&] { engine_.downloads[index].callback(status); });
  }

  void SetUp() override {
    DanceFixture::SetUp();
    delegate_ = std::make_unique<PushDelegateImpl>(&engine_, &metrics_, cache_.get());
    // The queued uploads of swapped entries hold them in the cache.
    RunOnThread([this] {
      for (int64_t id : {500, 501}) ASSERT_EQ(cache_->IncrementDirtyCount(id), plenko::ds::SUCCESS);
    });
  }
  void TearDown() override {
    RunOnThread([this] { delegate_.reset(); });
    DanceFixture::TearDown();
  }

  FakeDanceEngine engine_;
  std::unique_ptr<PushDelegateImpl> delegate_;
};

TEST_F(PushDelegateTest, SwappedContentWaitsForItsSourceDownload) {
  const Item item = Swapped();
  const LocalContentEntry entry = EntryOf(item);
  EXPECT_TRUE(Call([&] { return delegate_->IsContentReadyForUpload(item, entry); }));
  EXPECT_TRUE(Call([&] { return delegate_->ShouldDelayContentUpload(item, entry); }));
  ASSERT_EQ(engine_.downloads.size(), 1u);
  EXPECT_EQ(engine_.downloads[0].stable_id, 50);
  EXPECT_EQ(engine_.downloads[0].entry.revision_id(), "rev-s");
  EXPECT_FALSE(Call([&] { return delegate_->IsContentReadyForUpload(item, entry); }));
  EXPECT_TRUE(Call([&] { return delegate_->ShouldDelayContentUpload(item, entry); }));
  EXPECT_EQ(engine_.downloads.size(), 1u);  // one download per entry

  Complete(0, plenko::ds::SUCCESS);
  EXPECT_EQ(engine_.push_runs, 1);
  EXPECT_EQ(metrics_.failed_check_count(), 0u);
  EXPECT_TRUE(Call([&] { return delegate_->IsContentReadyForUpload(item, entry); }));
  EXPECT_FALSE(Call([&] { return delegate_->ShouldDelayContentUpload(item, entry); }));

  // Once uploaded, the download is forgotten: a later change of the same entry downloads again.
  RunOnThread([&] { delegate_->OnContentUploaded(item, entry); });
  EXPECT_TRUE(Call([&] { return delegate_->ShouldDelayContentUpload(item, entry); }));
  EXPECT_EQ(engine_.downloads.size(), 2u);
  Complete(1, plenko::ds::PERMISSION_DENIED);
  EXPECT_EQ(engine_.push_runs, 1);
  EXPECT_EQ(metrics_.swap_source_download_failures,
            std::vector<int>{plenko::ds::PERMISSION_DENIED});

  // Content that names no revision, or an item that was never swapped, never waits.
  LocalContentEntry local_entry = entry;
  local_entry.clear_revision_id();
  EXPECT_FALSE(Call([&] { return delegate_->ShouldDelayContentUpload(item, local_entry); }));
  Item plain = item;
  ClearSwapStableId(&plain);
  EXPECT_TRUE(Call([&] { return delegate_->IsContentReadyForUpload(plain, entry); }));
}

// The engine may finish a download after the manager has gone: the answer is dropped.
TEST_F(PushDelegateTest, DownloadFinishingAfterTheDelegateIsGoneDoesNothing) {
  const Item item = Swapped();
  EXPECT_TRUE(Call([&] { return delegate_->ShouldDelayContentUpload(item, EntryOf(item)); }));
  RunOnThread([this] { delegate_.reset(); });
  Complete(0, plenko::ds::SUCCESS);
  Complete(0, plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(engine_.push_runs, 0);
  EXPECT_TRUE(metrics_.swap_source_download_failures.empty());
}

TEST_F(PushDelegateTest, FailedCacheLookupDownloadsRetriesOrGivesUp) {
  const Item item = Swapped();
  const LocalContentEntry entry = EntryOf(item);
  Item unswapped = item;
  ClearSwapStableId(&unswapped);
  EXPECT_EQ(FailedLookup(unswapped, entry), std::make_pair(plenko::ds::SUCCESS, false));

  // No record: the download starts and the upload waits; it goes on waiting while it runs.
  EXPECT_EQ(FailedLookup(item, entry), std::make_pair(plenko::ds::SUCCESS, true));
  EXPECT_EQ(FailedLookup(item, entry), std::make_pair(plenko::ds::SUCCESS, true));
  ASSERT_EQ(engine_.downloads.size(), 1u);

  // A retryable download failure keeps the record and the retry; a fatal one clears both.
  Complete(0, plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(FailedLookup(item, entry), std::make_pair(plenko::ds::SUCCESS, true));
  EXPECT_EQ(FailedLookup(item, entry), std::make_pair(plenko::ds::SUCCESS, true));
  EXPECT_EQ(engine_.downloads.size(), 1u);
  options_.set_treat_quota_exceeded_as_fatal(true);
  EXPECT_EQ(FailedLookup(item, entry), std::make_pair(plenko::ds::SUCCESS, true));

  // A successful download whose content is missing again is forgotten, so the next lookup
  // downloads anew.
  Item other = Swapped();
  LocalContentEntry other_entry = entry;
  other_entry.set_id(501);
  EXPECT_EQ(FailedLookup(other, other_entry), std::make_pair(plenko::ds::SUCCESS, true));
  Complete(1, plenko::ds::SUCCESS);
  EXPECT_EQ(FailedLookup(other, other_entry), std::make_pair(plenko::ds::SUCCESS, false));
  EXPECT_EQ(FailedLookup(other, other_entry), std::make_pair(plenko::ds::SUCCESS, true));
  EXPECT_EQ(engine_.downloads.size(), 3u);
  Complete(2, plenko::ds::QUOTA_EXCEEDED);
  EXPECT_EQ(FailedLookup(other, other_entry), std::make_pair(plenko::ds::SUCCESS, false));
}

TEST_F(PushDelegateTest, MissingEmptyEntryIsRecreated) {
  Item item = Swapped();
  LocalContentEntry empty;
  empty.set_id(600);
  empty.set_revision_size(0);
  EXPECT_EQ(FailedLookup(item, empty), std::make_pair(plenko::ds::SUCCESS, true));
  bool present = false;
  RunInContext([&](ExecutionContext* context) {
    ASSERT_EQ(CallSync(&ContentCache::HasEntry, cache_.get(), context, &present, int64_t{600}),
              plenko::ds::SUCCESS);
  });
  EXPECT_TRUE(present);

  // Content without a revision that is not empty cannot be recovered.
  LocalContentEntry sized = empty;
  sized.set_revision_size(5);
  EXPECT_EQ(FailedLookup(item, sized), std::make_pair(plenko::ds::SUCCESS, false));
  EXPECT_TRUE(metrics_.HasFailedCheck(kCheckDanceRevisionIdPresent));
}

// ---------------------------------------------------------------------------------------------
// Commit-flow delegate.

// A manager over the real store and cache with fake cards, which `*cards` names.
std::unique_ptr<FileDanceManager> MakeDanceManager(FakeDanceEngine* engine,
                                                   LocalStore* local_store,
                                                   ContentCache* content_cache,
                                                   MetricsDelegate* metrics_delegate,
                                                   FakeDanceCardManager** cards) {
  auto owned_cards = std::make_unique<FakeDanceCardManager>();
  *cards = owned_cards.get();
  FileDanceServices services;
  services.local_store = local_store;
  services.content_cache = content_cache;
  services.metrics_delegate = metrics_delegate;
  return std::make_unique<FileDanceManager>(engine, services, std::move(owned_cards));
}

constexpr int64_t kDanceOriginal = 10;
constexpr int64_t kDanceNew = 20;

class CommitFlowDelegateTest : public testing_support::DanceFixture {
 protected:
  void SetUp() override {
    DanceFixture::SetUp();
    manager_ = MakeDanceManager(&engine_, store_.get(), cache_.get(), &metrics_, &cards_);
  }

  static MutateItemRequest Update(int64_t stable_id) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::UPDATE_ITEM);
    request.set_stable_id(stable_id);
    return request;
  }
  static MutateItemRequest Create() {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::CREATE_ITEM);
    return request;
  }

  // The stored original, a cloud file "Doc.txt" in P.
  Item PersistOriginal() {
    Item original = MakeFile("cloud-a", kDanceOriginal, "Doc.txt", kFolderP, 100, "rev-a");
    original.set_etag("e1");
    EXPECT_EQ(Persist({original}, TitledPersist()), plenko::ds::SUCCESS);
    return Stored(kDanceOriginal);
  }

  Status Updating(const Item& item, const MutateItemRequest& request,
                  CommitFlowDelegate::UpdateResult* result) {
    return InQueueTransaction([&](OperationQueue* queue, TransactionHelper* helper,
                                  ExecutionContext* context) {
      return manager_->commit_flow_delegate()->OnItemUpdating(item, request, queue, helper,
                                                               result, context);
    });
  }
  Status Queued(const Item& item, const MutateItemRequest& request,
                CommitFlowDelegate::Result* result) {
    return InQueueTransaction([&](OperationQueue* queue, TransactionHelper* helper,
                                  ExecutionContext* context) {
      return manager_->commit_flow_delegate()->OnOperationQueued(item, request, queue, helper,
                                                                 result, context);
    });
  }

  // The application's new file, stored as "Doc.txt" in P.
  Item PersistNewFile() {
    EXPECT_EQ(Persist({MakeFile("local-20", kDanceNew, "Doc.txt", kFolderP, 200)},
                      TitledPersist()),
              plenko::ds::SUCCESS);
    return Stored(kDanceNew);
  }

  FakeDanceEngine engine_;
  FakeDanceCardManager* cards_ = nullptr;
  std::unique_ptr<FileDanceManager> manager_;
};

// Trash, then create under the same name: the original takes the new content.
TEST_F(CommitFlowDelegateTest, TrashThenCreateSwapsTheNewFileIntoTheOriginal) {
  const Item original = PersistOriginal();
  MutateItemRequest trash = Update(kDanceOriginal);
  trash.set_trashed(true);
  CommitFlowDelegate::UpdateResult trashed;
  ASSERT_EQ(Updating(original, trash, &trashed), plenko::ds::SUCCESS);
  EXPECT_FALSE(trashed.handled);
  ASSERT_TRUE(cards_->cards.contains(kDanceOriginal));
  EXPECT_EQ(cards_->cards[kDanceOriginal].local_title, "Doc.txt");
  EXPECT_EQ(cards_->cards[kDanceOriginal].parents, std::set<int64_t>{kFolderP});

  // The trash is applied as the commit flow would before the application's create.
  Item applied = original;
  applied.set_trashed(true);
  ASSERT_EQ(Persist({applied}, {}), plenko::ds::SUCCESS);
  const Item new_file = PersistNewFile();
  CommitFlowDelegate::Result created;
  ASSERT_EQ(Queued(new_file, Create(), &created), plenko::ds::SUCCESS);
  EXPECT_TRUE(created.handled);
  ASSERT_EQ(created.item_changes.size(), 2u);
  EXPECT_EQ(created.item_changes[0]->stable_id(), kDanceOriginal);
  EXPECT_FALSE(cards_->cards.contains(kDanceOriginal));  // the card was taken

  const Item swapped_original = Stored(kDanceOriginal);
  EXPECT_EQ(swapped_original.id(), "cloud-a");
  EXPECT_FALSE(swapped_original.trashed());
  EXPECT_EQ(GetContentCacheId(swapped_original), 200);
  EXPECT_TRUE(Stored(kDanceNew).trashed());
}

// Cases in which nothing is swapped.
TEST_F(CommitFlowDelegateTest, NoSwapWithoutAFreshCardOfAnotherFile) {
  PersistOriginal();
  const Item new_file = PersistNewFile();
  const struct {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"no card", [] {}},
      {"stale card",
       [this] {
         cards_->cards[kDanceOriginal] = {"Doc.txt", "Doc.txt", "Doc.txt", "Doc.txt", {kFolderP},
                                          false};
       }},
      {"card in another folder",
       [this] {
         cards_->cards[kDanceOriginal] = {"Doc.txt", "Doc.txt", "Doc.txt", "Doc.txt", {kFolderQ},
                                          true};
       }},
      {"the file's own card",
       [this] {
         cards_->cards[kDanceNew] = {"Doc.txt", "Doc.txt", "Doc.txt", "Doc.txt", {kFolderP},
                                     true};
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    cards_->cards.clear();
    test.arrange();
    CommitFlowDelegate::Result result;
    ASSERT_EQ(Queued(new_file, Create(), &result), plenko::ds::SUCCESS);
    EXPECT_FALSE(result.handled);
    EXPECT_TRUE(result.item_changes.empty());
    EXPECT_EQ(GetContentCacheId(Stored(kDanceOriginal)), 100);
  }
}

// Rename away, then rename the new file onto the name: the update is redirected to the original.
TEST_F(CommitFlowDelegateTest, RenameOntoARememberedNameRedirectsTheUpdate) {
  const Item original = PersistOriginal();
  MutateItemRequest away = Update(kDanceOriginal);
  away.set_title("Doc.txt~");
  CommitFlowDelegate::UpdateResult moved_away;
  ASSERT_EQ(Updating(original, away, &moved_away), plenko::ds::SUCCESS);
  EXPECT_FALSE(moved_away.handled);  // no card was named "Doc.txt~"
  ASSERT_TRUE(cards_->cards.contains(kDanceOriginal));

  Item renamed = original;
  renamed.set_title("Doc.txt~");
  SetStringLocalOnlyProperty("local-title", "Doc.txt~", &renamed);
  ASSERT_EQ(Persist({renamed}, {}), plenko::ds::SUCCESS);
  ASSERT_EQ(Persist({MakeFile("local-20", kDanceNew, "Doc.tmp", kFolderP, 200)}, TitledPersist()),
            plenko::ds::SUCCESS);
  MutateItemRequest onto = Update(kDanceNew);
  onto.set_title("Doc.txt");
  CommitFlowDelegate::UpdateResult result;
  ASSERT_EQ(Updating(Stored(kDanceNew), onto, &result), plenko::ds::SUCCESS);
  EXPECT_TRUE(result.handled);
  EXPECT_EQ(result.redirect_stable_id, kDanceOriginal);
  EXPECT_EQ(result.rewritten_request, nullptr);
  EXPECT_EQ(GetContentCacheId(Stored(kDanceOriginal)), 200);
  EXPECT_EQ(Stored(kDanceOriginal).title(), "Doc.txt");  // the card's first title
  // The renamed file left a card of its own, for a dance that goes on.
  EXPECT_TRUE(cards_->cards.contains(kDanceNew));
}

// A card of an item in several folders moves the update into all of them.
TEST_F(CommitFlowDelegateTest, CardWithSeveralParentsWidensTheMove) {
  PersistOriginal();
  cards_->cards[kDanceOriginal] = {"Doc.txt", "Doc.txt", "Doc.txt", "Doc.txt",
                                   {kFolderP, kFolderQ}, true};
  ASSERT_EQ(Persist({MakeFile("local-20", kDanceNew, "Doc.tmp", kFolderP, 200)}, TitledPersist()),
            plenko::ds::SUCCESS);
  MutateItemRequest onto = Update(kDanceNew);
  onto.set_title("Doc.txt");
  CommitFlowDelegate::UpdateResult result;
  ASSERT_EQ(Updating(Stored(kDanceNew), onto, &result), plenko::ds::SUCCESS);
  ASSERT_NE(result.rewritten_request, nullptr);
  EXPECT_EQ(std::vector<int64_t>(result.rewritten_request->parent_stable_id().begin(),
                                 result.rewritten_request->parent_stable_id().end()),
            (std::vector<int64_t>{kFolderP, kFolderQ}));
  EXPECT_EQ(std::vector<std::string>(result.rewritten_request->parent().begin(),
                                     result.rewritten_request->parent().end()),
            (std::vector<std::string>{"cloud-p", "cloud-q"}));
  EXPECT_EQ(result.rewritten_request->title(), "Doc.txt");
}

// Items that never take part in a dance.
TEST_F(CommitFlowDelegateTest, FoldersHostedDocumentsAndCanceledUploadsGetNoCard) {
  const Item file = PersistOriginal();
  Item folder =
      testing_support::MakeItem("cloud-f", 30, "F", {{"cloud-p", kFolderP}}, kFolderMimeType);
  Item hosted = testing_support::MakeItem("cloud-h", 31, "H", {{"cloud-p", kFolderP}},
                                          "application/vnd.zarnok-apps.document");
  Item canceled = file;
  SetBoolLocalOnlyProperty("upload-canceled", true, &canceled);
  for (const Item* item : {&folder, &hosted, &canceled}) {
    SCOPED_TRACE(item->title());
    MutateItemRequest trash = Update(item->stable_id());
    trash.set_trashed(true);
    CommitFlowDelegate::UpdateResult result;
    ASSERT_EQ(Updating(*item, trash, &result), plenko::ds::SUCCESS);
  }
  EXPECT_TRUE(cards_->cards.empty());

  // A card goes when its item is marked for deletion.
  MutateItemRequest trash = Update(kDanceOriginal);
  trash.set_trashed(true);
  CommitFlowDelegate::UpdateResult result;
  ASSERT_EQ(Updating(file, trash, &result), plenko::ds::SUCCESS);
  ASSERT_TRUE(cards_->cards.contains(kDanceOriginal));
  manager_->commit_flow_delegate()->OnItemDeletedFromOperationQueue(kDanceOriginal, store_.get());
  EXPECT_TRUE(cards_->cards.empty());

  // Only updates reach the update hook.
  EXPECT_EQ(Updating(file, Create(), &result), plenko::ds::UNSUPPORTED);
  EXPECT_TRUE(metrics_.HasFailedCheck(kCheckDanceRequestIsUpdate));
}

// ---------------------------------------------------------------------------------------------
// Save dances through the real commit flow.

class FileDanceCommitTest : public testing_support::CommitFlowFixture {
 protected:
  void SetUp() override {
    CommitFlowFixture::SetUp();
    manager_ = MakeDanceManager(&engine_, store_.get(), cache_.get(), &metrics_, &cards_);
  }

  Item StoredItem(int64_t stable_id) {
    Status status = plenko::ds::UNKNOWN_STATUS;
    std::unique_ptr<Item> item = Load(stable_id, &status);
    EXPECT_EQ(status, plenko::ds::SUCCESS) << stable_id;
    return item != nullptr ? *item : Item();
  }

  FakeDanceEngine engine_;
  FakeDanceCardManager* cards_ = nullptr;
  std::unique_ptr<FileDanceManager> manager_;
};

// The application trashes the original and writes a new file under its name: the commit answers
// with the original, which keeps its cloud identity and holds the new file's place.
TEST_F(FileDanceCommitTest, TrashAndCreateKeepTheOriginal) {
  MutateItemRequest trash = UpdateRequest(kFlowFile);
  trash.set_trashed(true);
  ASSERT_EQ(Commit(trash, manager_->commit_flow_delegate()), plenko::ds::SUCCESS);
  ASSERT_TRUE(cards_->cards.contains(kFlowFile));

  ASSERT_EQ(Commit(CreateRequest("F.txt", kFlowFolder), manager_->commit_flow_delegate()),
            plenko::ds::SUCCESS);
  EXPECT_EQ(response_.stable_id(), kFlowFile);
  EXPECT_EQ(response_.item_id(), "cloud-f");
  const Item original = StoredItem(kFlowFile);
  EXPECT_FALSE(original.trashed());
  EXPECT_EQ(original.title(), "F.txt");
  EXPECT_TRUE(HasSwapStableId(original));
  const int64_t new_file = FindLocalOnlyProperty("swap-stable-id", original)->int64_value();
  EXPECT_TRUE(StoredItem(new_file).trashed());
  EXPECT_FALSE(cards_->cards.contains(kFlowFile));
}

// The application renames the original away and its draft onto the name: the rename is applied
// to the original instead.
TEST_F(FileDanceCommitTest, RenameAwayAndRenameOntoRedirectToTheOriginal) {
  const int64_t draft = Create(CreateRequest("Draft.txt", kFlowFolder));
  ASSERT_GT(draft, 0);
  MutateItemRequest away = UpdateRequest(kFlowFile);
  away.set_title("F.txt~");
  ASSERT_EQ(Commit(away, manager_->commit_flow_delegate()), plenko::ds::SUCCESS);
  MutateItemRequest onto = UpdateRequest(draft);
  onto.set_title("F.txt");
  ASSERT_EQ(Commit(onto, manager_->commit_flow_delegate()), plenko::ds::SUCCESS);
  EXPECT_EQ(response_.stable_id(), kFlowFile);
  const Item original = StoredItem(kFlowFile);
  EXPECT_EQ(original.id(), "cloud-f");
  EXPECT_EQ(original.title(), "F.txt");
  EXPECT_EQ(FindLocalOnlyProperty("swap-stable-id", original)->int64_value(), draft);
  EXPECT_EQ(StoredItem(draft).title(), "F.txt~");
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
