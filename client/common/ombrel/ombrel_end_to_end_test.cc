// The library object end to end: a library instance with its real tasks over a real item store and
// content cache on temporary files, and a fake cloud whose items a stateful model of the service
// keeps. Local work done through the library (creates, content writes, moves, renames, deletes)
// is pushed and merged, and the service ends up holding it; after a poll of the service's change
// log, the local store agrees with it.

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "client/base/buffer.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/ombrel/ombrel_fixture_for_test.h"
#include "gtest/gtest.h"
#include "testing/fake_cloud/fake_cloud_items.h"

namespace ombrel {
namespace {

using plenko::ds::Item;
using plenko::ds::MutateItemResponse;
using plenko::ds::Status;

constexpr char kCloudRootId[] = "root-id";

class OmbrelEndToEndTest : public testing_support::OmbrelImplTest {
 protected:
  void SetUp() override {
    OmbrelImplTest::SetUp();
    // The product's tasks and a disk content cache.
    params_.task_factory = nullptr;
    params_.content_cache = CreateContentCache(nullptr);
    Item root;
    root.set_id(kCloudRootId);
    root.set_title("My Plenko");
    root.set_mime_type(kFolderMimeType);
    *root.mutable_capabilities() = FakeCloudItems::OwnerCapabilities();
    service_.Put(root);
    service_.Serve(cloud_.get());
    cloud_->get_root_id.SetDefault([](const FakeNoRequest&) {
      return FakeStatusAnd<std::string>{plenko::ds::SUCCESS, kCloudRootId};
    });
    cloud_->list_plenkos.SetDefault([](const plenko::ds::TeamPlenkoQueryRequest&) {
      auto page = std::make_unique<plenko::ds::ItemQueryResponse>();
      page->set_status(plenko::ds::SUCCESS);
      page->set_has_more_data(false);
      return page;
    });
    // The start-up back-fill of My Plenko: every item the service holds, on one page.
    cloud_->paged_query.SetDefault([this](const plenko::ds::ItemQueryWithOptions&) {
      auto page = std::make_unique<plenko::ds::ItemQueryResponse>();
      page->set_status(plenko::ds::SUCCESS);
      page->set_has_more_data(false);
      for (const auto& [id, item] : service_.items()) *page->add_item() = item;
      return page;
    });
    options_.mutable_content_cache_options()->set_root_directory(dir_.Join("cache"));
  }

  // Starts the library over the service and learns the root's stable id.
  void Start() {
    Create();
    StartInitialize();
    executor_.RunUntilIdle();
    ASSERT_EQ(init_status_, plenko::ds::SUCCESS);
    ombrel_->GetRootStableId([this](Status status, int64_t id) {
      EXPECT_EQ(status, plenko::ds::SUCCESS);
      root_ = id;
    });
    executor_.RunUntilIdle();
    ASSERT_GT(root_, 0);
  }

  // Lets the engine's timers run the pushes and merges of what was done.
  void Settle() { executor_.AdvanceTime(absl::Minutes(5)); }

  // Polls the service's change log through the library and merges what it lists.
  void Poll() {
    std::optional<plenko::ds::PollForChangesResponse> polled;
    ombrel_->PollForChanges(plenko::ds::PollForChangesOptions(),
                            [&polled](const plenko::ds::PollForChangesResponse& r) { polled = r; });
    Settle();
    ASSERT_TRUE(polled.has_value());
    EXPECT_EQ(polled->status(), plenko::ds::SUCCESS);
  }

  // Creates an item under `parent` through the library; its stable id.
  int64_t CreateItem(const std::string& title, const std::string& mime_type, int64_t parent) {
    plenko::ds::CreateItemRequest request;
    request.set_title(title);
    request.set_mime_type(mime_type);
    request.add_parent_stable_id(parent);
    MutateItemResponse created;
    ombrel_->Create(request, [&created](const MutateItemResponse& r) { created = r; });
    executor_.RunUntilIdle();
    EXPECT_EQ(created.status(), plenko::ds::SUCCESS) << title;
    return created.item().stable_id();
  }

  // Replaces the content of the file with `bytes`: open, write, truncate, close.
  void WriteContent(int64_t stable_id, const std::string& bytes) {
    std::shared_ptr<ContentContext> content;
    ombrel_->Open(stable_id, [&content](Status status, std::shared_ptr<ContentContext> opened) {
      EXPECT_EQ(status, plenko::ds::SUCCESS);
      content = std::move(opened);
    });
    executor_.RunUntilIdle();
    ASSERT_NE(content, nullptr);
    Buffer data;
    data.Append(bytes.data(), bytes.size());
    std::vector<Status> statuses;
    auto record = [&statuses](Status status) { statuses.push_back(status); };
    ombrel_->Write(content, 0, std::move(data), record);
    ombrel_->Truncate(content, static_cast<int64_t>(bytes.size()), record);
    ombrel_->Close(content, record);
    executor_.RunUntilIdle();
    EXPECT_EQ(statuses, std::vector<Status>(3, plenko::ds::SUCCESS));
  }

  // Renames and moves the item through the library.
  void RenameAndMove(int64_t stable_id, const std::string& title, int64_t from, int64_t to) {
    plenko::ds::UpdateItemRequest request;
    request.set_id(Local(stable_id).id());
    request.set_stable_id(stable_id);
    request.set_title(title);
    request.add_parent_to_add_stable_id(to);
    request.add_parent_to_remove_stable_id(from);
    Status status = plenko::ds::UNKNOWN_STATUS;
    ombrel_->Update(request, [&status](const MutateItemResponse& r) { status = r.status(); });
    executor_.RunUntilIdle();
    EXPECT_EQ(status, plenko::ds::SUCCESS) << title;
  }

  void DeleteItem(int64_t stable_id) {
    plenko::ds::DeleteItemRequest request;
    request.set_id(Local(stable_id).id());
    request.set_stable_id(stable_id);
    Status status = plenko::ds::UNKNOWN_STATUS;
    ombrel_->Delete(request, [&status](const MutateItemResponse& r) { status = r.status(); });
    executor_.RunUntilIdle();
    EXPECT_EQ(status, plenko::ds::SUCCESS);
  }

  // The item as the local store holds it now, read afresh from the item store.
  Item Local(int64_t stable_id, Status expected = plenko::ds::SUCCESS) {
    Item item;
    EXPECT_EQ(params_.local_store->GetItemByStableId(stable_id, &item), expected) << stable_id;
    return item;
  }

  // The file's content as the library reads it.
  std::string ReadContent(int64_t stable_id) {
    std::shared_ptr<ContentContext> content;
    ombrel_->Open(stable_id, [&content](Status status, std::shared_ptr<ContentContext> opened) {
      EXPECT_EQ(status, plenko::ds::SUCCESS);
      content = std::move(opened);
    });
    executor_.RunUntilIdle();
    std::string bytes;
    if (content == nullptr) return bytes;
    ombrel_->Read(content, 0, 1024, [&bytes](Status status, Buffer data) {
      EXPECT_EQ(status, plenko::ds::SUCCESS);
      bytes = std::string(data.AsStringView());
    });
    ombrel_->Close(content, [](Status status) { EXPECT_EQ(status, plenko::ds::SUCCESS); });
    executor_.RunUntilIdle();
    return bytes;
  }

  FakeCloudItems service_;
  int64_t root_ = 0;
};

// What the service holds of an item: its title and its parents' titles.
struct Held {
  std::string title;
  std::vector<std::string> parent_titles;
  bool operator==(const Held&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Held& held) {
  out << held.title << " in";
  for (const std::string& parent : held.parent_titles) out << " " << parent;
  return out;
}

// Every item the service holds, by id, with its parents by title.
std::map<std::string, Held> HeldItems(const std::map<std::string, Item>& items) {
  std::map<std::string, Held> held;
  for (const auto& [id, item] : items) {
    Held entry{item.title(), {}};
    for (const std::string& parent : item.parent()) {
      auto found = items.find(parent);
      entry.parent_titles.push_back(found == items.end() ? "?" + parent : found->second.title());
    }
    held[id] = entry;
  }
  return held;
}

TEST_F(OmbrelEndToEndTest, LocalWorkEndsInTheServiceAndTheLocalStoreAgrees) {
  Start();
  const int64_t docs = CreateItem("Docs", kFolderMimeType, root_);
  const int64_t archive = CreateItem("Archive", kFolderMimeType, root_);
  const int64_t notes = CreateItem("a.txt", "text/plain", docs);
  WriteContent(notes, "first draft");
  // Deleted before any push: the service never hears of it.
  const int64_t scratch = CreateItem("b.txt", "text/plain", root_);
  DeleteItem(scratch);
  const int64_t old = CreateItem("c.txt", "text/plain", root_);
  Settle();
  const std::string old_id = Local(old).id();
  EXPECT_TRUE(service_.Find(old_id).has_value()) << old_id;

  RenameAndMove(notes, "notes.txt", docs, archive);
  WriteContent(notes, "second version, longer");
  DeleteItem(old);
  Settle();

  const std::map<std::string, Item> held = service_.items();
  const std::map<std::string, Held> expected = {
      {kCloudRootId, {"My Plenko", {}}},
      {Local(docs).id(), {"Docs", {"My Plenko"}}},
      {Local(archive).id(), {"Archive", {"My Plenko"}}},
      {Local(notes).id(), {"notes.txt", {"Archive"}}},
  };
  EXPECT_EQ(HeldItems(held), expected);
  EXPECT_EQ(service_.Content(Local(notes).id()), "second version, longer");

  // After a fresh listing of the service's changes, the local store holds the service's ids,
  // titles and parents, and nothing deleted.
  Poll();
  for (const int64_t stable_id : {docs, archive, notes}) {
    const Item local = Local(stable_id);
    EXPECT_FALSE(absl::StartsWith(local.id(), kLocalIdPrefix)) << local.id();
    auto in_service = held.find(local.id());
    ASSERT_NE(in_service, held.end()) << local.id();
    EXPECT_EQ(local.title(), in_service->second.title());
    EXPECT_EQ(std::vector<std::string>(local.parent().begin(), local.parent().end()),
              std::vector<std::string>(in_service->second.parent().begin(),
                                       in_service->second.parent().end()));
  }
  Local(scratch, plenko::ds::UNAVAILABLE_RESOURCE);
  Local(old, plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(ReadContent(notes), "second version, longer");
}

// A file created, written, renamed, moved into a new folder and written again before any push
// reaches the service once, in its final state.
TEST_F(OmbrelEndToEndTest, WorkBeforeThePushArrivesInItsFinalState) {
  Start();
  const int64_t draft = CreateItem("draft.txt", "text/plain", root_);
  WriteContent(draft, "v1");
  const int64_t folder = CreateItem("Final", kFolderMimeType, root_);
  RenameAndMove(draft, "final.txt", root_, folder);
  WriteContent(draft, "v2, the last");
  Settle();

  EXPECT_EQ(HeldItems(service_.items()), (std::map<std::string, Held>{
                                             {kCloudRootId, {"My Plenko", {}}},
                                             {Local(folder).id(), {"Final", {"My Plenko"}}},
                                             {Local(draft).id(), {"final.txt", {"Final"}}},
                                         }));
  EXPECT_EQ(service_.Content(Local(draft).id()), "v2, the last");
  Poll();
  EXPECT_EQ(Local(draft).title(), "final.txt");
  EXPECT_EQ(ReadContent(draft), "v2, the last");
}

// A folder with a file in it is renamed and moved into another folder, and then deleted with its
// content: the service follows each step, and the local store forgets what was deleted.
TEST_F(OmbrelEndToEndTest, FolderMovesAndDeletionsCarryTheirChildren) {
  Start();
  const int64_t projects = CreateItem("Projects", kFolderMimeType, root_);
  const int64_t plan = CreateItem("plan.txt", "text/plain", projects);
  WriteContent(plan, "step one");
  const int64_t shelf = CreateItem("Shelf", kFolderMimeType, root_);
  Settle();

  RenameAndMove(projects, "Old projects", root_, shelf);
  Settle();
  EXPECT_EQ(HeldItems(service_.items()), (std::map<std::string, Held>{
                                             {kCloudRootId, {"My Plenko", {}}},
                                             {Local(shelf).id(), {"Shelf", {"My Plenko"}}},
                                             {Local(projects).id(), {"Old projects", {"Shelf"}}},
                                             {Local(plan).id(), {"plan.txt", {"Old projects"}}},
                                         }));
  EXPECT_EQ(service_.Content(Local(plan).id()), "step one");
  EXPECT_EQ(ReadContent(plan), "step one");

  const std::string plan_id = Local(plan).id();
  DeleteItem(projects);
  Settle();
  EXPECT_EQ(HeldItems(service_.items()), (std::map<std::string, Held>{
                                             {kCloudRootId, {"My Plenko", {}}},
                                             {Local(shelf).id(), {"Shelf", {"My Plenko"}}},
                                         }));
  EXPECT_FALSE(service_.Content(plan_id).has_value());
  Poll();
  Local(projects, plenko::ds::UNAVAILABLE_RESOURCE);
  Local(plan, plenko::ds::UNAVAILABLE_RESOURCE);
}

}  // namespace
}  // namespace ombrel
