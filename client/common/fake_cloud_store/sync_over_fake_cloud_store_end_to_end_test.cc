// The whole sync library (facade, engine with the product's tasks, SQLite item store, disk content
// cache, all in a temporary directory) over the in-memory cloud store, driven as a user's programs
// drive it: folders and files created with content, edited, renamed, moved and deleted; changes
// made in the cloud merged into local work; a file read while the cloud refuses everything; a
// shutdown with work still queued and a restart that pushes it. After each phase the cloud holds
// exactly the expected items and bytes.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/fake_cloud_store/library_on_disk_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Item;
using testing_support::LibraryOnDisk;
using testing_support::SeededStore;

// The cloud's live items by path below the root ("Docs/a.txt"), each with its content ("<folder>"
// for folders). An item listed twice at one path shows as "<twice>".
std::map<std::string, std::string> CloudTree(const FakeCloudStore& store) {
  std::map<std::string, std::string> tree;
  for (const auto& [id, item] : store.items_) {
    if (id == FakeCloudStore::kRootId || item.trashed()) continue;
    std::string path = item.title();
    for (const Item* at = &item; at->parent_size() > 0 && at->parent(0) != FakeCloudStore::kRootId;) {
      auto parent = store.items_.find(at->parent(0));
      if (parent == store.items_.end()) {
        path = "?/" + path;
        break;
      }
      at = &parent->second;
      path = at->title() + "/" + path;
    }
    std::string content = "<folder>";
    if (item.mime_type() != kFolderMimeType) {
      const Buffer* bytes = store.FindContent(item.head_revision_id());
      content = bytes == nullptr ? "" : std::string(bytes->AsStringView());
    }
    tree[path] = tree.count(path) ? "<twice>" : content;
  }
  return tree;
}

// Puts `item` into the cloud as another client's change would arrive: stored, with a new entry in
// the change log.
void ChangeInCloud(FakeCloudStore* store, Item item, const std::string& content) {
  item.set_etag(absl::StrCat("cloud-etag-", store->largest_change_id_ + 1));
  item.set_head_revision_id(absl::StrCat("cloud-rev-", store->largest_change_id_ + 1));
  item.set_version(item.version() + 100);
  item.set_file_size(static_cast<int64_t>(content.size()));
  item.mutable_capabilities()->set_can_download(true);
  item.mutable_capabilities()->set_can_edit(true);
  item.mutable_capabilities()->set_can_rename(true);
  Buffer bytes;
  bytes.Append(content.data(), content.size());
  store->SetContent(item.head_revision_id(), item.id(), std::move(bytes));
  store->StoreItem(item);
  plenko::ds::ItemChange* change = &store->changes_.emplace_back();
  change->set_change_id(++store->largest_change_id_);
  change->set_item_id(item.id());
  *change->mutable_item() = store->items_[item.id()];
}

// Every status the store can answer with, set to `status`.
void AnswerEverything(FakeCloudStore* store, plenko::ds::Status status) {
  store->mutation_status_ = status;
  store->query_status_ = status;
  store->list_changes_status_ = status;
  store->download_status_ = status;
  store->root_id_status_ = status;
}

class SyncOverFakeCloudStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<LibraryOnDisk> StartLibrary() {
    auto library = std::make_unique<LibraryOnDisk>(dir_.Join("account"), store_);
    library->Start();
    return library;
  }

  // The item the cloud holds under `title`; an empty item when there is none.
  Item CloudItem(const std::string& title) {
    for (const auto& [id, item] : store_->items_) {
      if (item.title() == title && !item.trashed()) return item;
    }
    return Item();
  }

  TempDirForTest dir_;
  std::shared_ptr<FakeCloudStore> store_ = SeededStore();
};

TEST_F(SyncOverFakeCloudStoreTest, LocalWorkReachesTheCloudAndQueuedWorkSurvivesARestart) {
  std::unique_ptr<LibraryOnDisk> library = StartLibrary();
  const int64_t root = library->root();
  const int64_t docs = library->CreateItem("Docs", kFolderMimeType, root).item().stable_id();
  const int64_t a = library->CreateItem("a.txt", "text/plain", docs).item().stable_id();
  library->WriteContent(a, "alpha");
  const int64_t b = library->CreateItem("b.txt", "text/plain", docs).item().stable_id();
  library->WriteContent(b, "bravo");
  library->Settle();
  EXPECT_EQ(CloudTree(*store_), (std::map<std::string, std::string>{
                                    {"Docs", "<folder>"}, {"Docs/a.txt", "alpha"}, {"Docs/b.txt", "bravo"}}));

  library->WriteContent(a, "alpha, edited");
  EXPECT_EQ(library->RenameAndMove(b, "c.txt", docs, root), plenko::ds::SUCCESS);
  const int64_t gone = library->CreateItem("gone.txt", "text/plain", docs).item().stable_id();
  library->Settle();
  EXPECT_EQ(library->DeleteItem(gone), plenko::ds::SUCCESS);
  library->Settle();
  EXPECT_EQ(CloudTree(*store_), (std::map<std::string, std::string>{
                                    {"Docs", "<folder>"}, {"Docs/a.txt", "alpha, edited"}, {"c.txt", "bravo"}}));

  // The cloud refuses every mutation: the work stays queued, and a clean exit keeps it.
  store_->mutation_status_ = plenko::ds::TEMPORARILY_UNAVAILABLE;
  const int64_t late = library->CreateItem("late.txt", "text/plain", docs).item().stable_id();
  library->WriteContent(late, "queued bytes");
  EXPECT_EQ(library->RenameAndMove(a, "a2.txt"), plenko::ds::SUCCESS);
  library->Settle();
  const std::map<std::string, std::string> before_restart = CloudTree(*store_);
  EXPECT_EQ(before_restart, (std::map<std::string, std::string>{
                                {"Docs", "<folder>"}, {"Docs/a.txt", "alpha, edited"}, {"c.txt", "bravo"}}));
  library.reset();

  store_->mutation_status_ = plenko::ds::SUCCESS;
  library = StartLibrary();
  library->Settle();
  EXPECT_EQ(CloudTree(*store_), (std::map<std::string, std::string>{{"Docs", "<folder>"},
                                                                     {"Docs/a2.txt", "alpha, edited"},
                                                                     {"Docs/late.txt", "queued bytes"},
                                                                     {"c.txt", "bravo"}}));
}

TEST_F(SyncOverFakeCloudStoreTest, CloudChangesMergeWithLocalWork) {
  std::unique_ptr<LibraryOnDisk> library = StartLibrary();
  const int64_t notes = library->CreateItem("notes.txt", "text/plain", library->root()).item().stable_id();
  library->WriteContent(notes, "first");
  library->Settle();
  ASSERT_EQ(CloudTree(*store_), (std::map<std::string, std::string>{{"notes.txt", "first"}}));

  // Another client renames the file while a local edit of it waits in the queue.
  store_->mutation_status_ = plenko::ds::TEMPORARILY_UNAVAILABLE;
  library->WriteContent(notes, "edited here");
  library->Settle();
  Item renamed = CloudItem("notes.txt");
  renamed.set_title("notes from elsewhere.txt");
  ChangeInCloud(store_.get(), renamed, "first");
  // Two files of one title arrive in one folder.
  for (const char* id : {"twin-1", "twin-2"}) {
    Item twin;
    twin.set_id(id);
    twin.set_title("twin.txt");
    twin.set_mime_type("text/plain");
    twin.add_parent(FakeCloudStore::kRootId);
    ChangeInCloud(store_.get(), twin, id);
  }
  EXPECT_EQ(library->Poll(), plenko::ds::SUCCESS);
  store_->mutation_status_ = plenko::ds::SUCCESS;
  library->Settle();

  // The cloud's rename and the local content both stand.
  const std::map<std::string, std::string> tree = CloudTree(*store_);
  EXPECT_EQ(tree.count("notes.txt"), 0u);
  EXPECT_EQ(tree.at("notes from elsewhere.txt"), "edited here");
  EXPECT_EQ(GetLocalTitle(library->Local(notes)), "notes from elsewhere.txt");
  // The twins keep their cloud title and get distinct local ones.
  std::set<std::string> local_titles;
  int twins = 0;
  library->local_store()->GetChildren(library->root(), [&](plenko::ds::Status status, std::vector<Item> children) {
    EXPECT_EQ(status, plenko::ds::SUCCESS);
    for (const Item& child : children) {
      if (child.title() != "twin.txt") continue;
      ++twins;
      local_titles.insert(GetLocalTitle(child));
    }
  });
  EXPECT_EQ(twins, 2);
  EXPECT_EQ(local_titles.size(), 2u);
}

TEST_F(SyncOverFakeCloudStoreTest, AFileReadOnceIsReadAgainWhileTheCloudRefusesEverything) {
  std::unique_ptr<LibraryOnDisk> library = StartLibrary();
  Item report;
  report.set_id("cloud-report");
  report.set_title("report.txt");
  report.set_mime_type("text/plain");
  report.add_parent(FakeCloudStore::kRootId);
  ChangeInCloud(store_.get(), report, "made elsewhere");
  EXPECT_EQ(library->Poll(), plenko::ds::SUCCESS);
  int64_t stable_id = 0;
  library->local_store()->GetChildren(library->root(), [&](plenko::ds::Status, std::vector<Item> children) {
    for (const Item& child : children) {
      if (child.id() == "cloud-report") stable_id = child.stable_id();
    }
  });
  ASSERT_GT(stable_id, 0);
  EXPECT_EQ(library->ReadContent(stable_id), "made elsewhere");

  AnswerEverything(store_.get(), plenko::ds::UNAVAILABLE_WHILE_OFFLINE);
  plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
  EXPECT_EQ(library->ReadContent(stable_id, &status), "made elsewhere");
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_EQ(store_->download_counts_["cloud-report"], 1);
}

}  // namespace
}  // namespace ombrel
