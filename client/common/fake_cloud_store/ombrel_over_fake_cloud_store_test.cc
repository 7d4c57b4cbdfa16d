// The sync library object with its real sync engine and tasks, running on the in-memory cloud
// store: what a whole run without a service does.

#include <memory>
#include <string>
#include <vector>

#include "client/common/content_cache.h"
#include "client/common/fake_cloud_store/fake_cloud_store.h"
#include "client/common/ombrel/ombrel_fixture_for_test.h"
#include "dataservice/proto/mutate.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::MutateItemResponse;
using plenko::ds::Status;

class OmbrelOverFakeCloudStoreTest : public testing_support::OmbrelImplTest {
 protected:
  void SetUp() override {
    OmbrelImplTest::SetUp();
    store_->AddRootItem();
    store_->largest_change_id_ = 1;
    params_.cloud_store = store_;
    params_.task_factory = nullptr;
  }

  void StartLibrary() {
    Create();
    StartInitialize();
    executor_.RunUntilIdle();
  }

  // Runs one library mutation to its answer.
  template <typename Request>
  MutateItemResponse Run(void (OmbrelImpl::*operation)(const Request&, Ombrel::MutateItemCallback),
                         const Request& request) {
    std::vector<MutateItemResponse> answers;
    ((*ombrel_).*operation)(request,
                            [&answers](const MutateItemResponse& r) { answers.push_back(r); });
    executor_.RunUntilIdle();
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? MutateItemResponse() : answers[0];
  }

  MutateItemResponse CreateIn(const std::string& parent, const std::string& title,
                              const std::string& mime_type) {
    plenko::ds::CreateItemRequest request;
    request.set_title(title);
    request.set_mime_type(mime_type);
    request.add_parent(parent);
    return Run(&OmbrelImpl::Create, request);
  }

  // The store's item titled `title`, or null.
  const plenko::ds::Item* StoredByTitle(const std::string& title) {
    for (const auto& [id, item] : store_->items_) {
      if (item.title() == title) return &item;
    }
    return nullptr;
  }

  // Opens the file, writes `text` over its start, closes it and lets the engine upload it.
  void WriteFile(int64_t stable_id, const std::string& text) {
    std::shared_ptr<ContentContext> content;
    ombrel_->Open(stable_id, [&content](Status status, std::shared_ptr<ContentContext> opened) {
      EXPECT_EQ(status, plenko::ds::SUCCESS);
      content = std::move(opened);
    });
    executor_.RunUntilIdle();
    ASSERT_NE(content, nullptr);
    Buffer data;
    data.Append(text.data(), text.size());
    Status written = plenko::ds::UNKNOWN_STATUS;
    ombrel_->Write(content, 0, std::move(data), [&written](Status s) { written = s; });
    executor_.RunUntilIdle();
    EXPECT_EQ(written, plenko::ds::SUCCESS);
    Status closed = plenko::ds::UNKNOWN_STATUS;
    ombrel_->Close(content, [&closed](Status s) { closed = s; });
    executor_.RunUntilIdle();
    EXPECT_EQ(closed, plenko::ds::SUCCESS);
  }

  // The content of the head revision of the store's item titled `title`.
  std::string StoredContent(const std::string& title) {
    const plenko::ds::Item* item = StoredByTitle(title);
    if (item == nullptr) return "<no item>";
    const Buffer* content = store_->FindContent(item->head_revision_id());
    return content == nullptr ? "<no content>" : std::string(content->AsStringView());
  }

  // Titles of the children of `parent`, through the library's paged query, page by page.
  std::vector<std::string> ListChildren(const std::string& parent, int32_t page_size,
                                        int* pages) {
    std::vector<std::string> titles;
    plenko::ds::ItemQueryWithOptions query;
    query.mutable_options()->set_page_size(page_size);
    query.mutable_options()->set_skip_localstore(true);
    query.mutable_request()->add_parent()->set_value(parent);
    query.mutable_request()->mutable_sort()->set_type(plenko::ds::SortSpec::TITLE);
    *pages = 0;
    for (;;) {
      std::unique_ptr<plenko::ds::ItemQueryResponse> page;
      ombrel_->PagedQuery(query, [&page](std::unique_ptr<plenko::ds::ItemQueryResponse> r) {
        page = std::move(r);
      });
      executor_.RunUntilIdle();
      if (page == nullptr || page->status() != plenko::ds::SUCCESS) {
        ADD_FAILURE() << "query failed";
        return titles;
      }
      ++*pages;
      for (const plenko::ds::Item& item : page->item()) titles.push_back(item.title());
      if (!page->has_more_data() || page->continuation_token().empty()) return titles;
      query.set_continuation_token(page->continuation_token());
    }
  }

  std::shared_ptr<FakeCloudStore> store_ =
      std::make_shared<FakeCloudStore>(executor_.clock());
};

TEST_F(OmbrelOverFakeCloudStoreTest, FoldersAndFilesAreCreatedEditedMovedAndDeleted) {
  StartLibrary();
  ASSERT_EQ(init_status_, plenko::ds::SUCCESS);
  const MutateItemResponse projects = CreateIn("rootId", "Projects", kFolderMimeType);
  const MutateItemResponse archive = CreateIn("rootId", "Archive", kFolderMimeType);
  ASSERT_EQ(projects.status(), plenko::ds::SUCCESS);
  ASSERT_EQ(archive.status(), plenko::ds::SUCCESS);
  const MutateItemResponse notes = CreateIn(projects.item().id(), "notes.txt", "text/plain");
  ASSERT_EQ(notes.status(), plenko::ds::SUCCESS);
  // The library answers with its local ids; the store holds the ids it gave out.
  ASSERT_NE(StoredByTitle("Projects"), nullptr);
  ASSERT_NE(StoredByTitle("Archive"), nullptr);
  const std::string projects_id = StoredByTitle("Projects")->id();
  const std::string archive_id = StoredByTitle("Archive")->id();
  const plenko::ds::Item* stored = StoredByTitle("notes.txt");
  ASSERT_NE(stored, nullptr);
  EXPECT_THAT(stored->parent(), ::testing::ElementsAre(projects_id));

  plenko::ds::UpdateItemRequest rename;
  rename.set_id(notes.item().id());
  rename.set_title("plan.txt");
  EXPECT_EQ(Run(&OmbrelImpl::Update, rename).status(), plenko::ds::SUCCESS);
  EXPECT_EQ(StoredByTitle("notes.txt"), nullptr);
  ASSERT_NE(StoredByTitle("plan.txt"), nullptr);

  plenko::ds::UpdateItemRequest move;
  move.set_id(notes.item().id());
  move.add_parents_to_add(archive_id);
  move.add_parents_to_remove(projects_id);
  EXPECT_EQ(Run(&OmbrelImpl::Update, move).status(), plenko::ds::SUCCESS);
  EXPECT_THAT(StoredByTitle("plan.txt")->parent(), ::testing::ElementsAre(archive_id));

  plenko::ds::DeleteItemRequest remove;
  remove.set_id(notes.item().id());
  EXPECT_EQ(Run(&OmbrelImpl::Delete, remove).status(), plenko::ds::SUCCESS);
  EXPECT_EQ(StoredByTitle("plan.txt"), nullptr);
}

// Callers hold the library's own ids, not the store's: a move naming both folders by local id
// must leave the file in exactly the new folder.
TEST_F(OmbrelOverFakeCloudStoreTest, MoveByLocalFolderIdsLeavesOneParent) {
  StartLibrary();
  ASSERT_EQ(init_status_, plenko::ds::SUCCESS);
  const MutateItemResponse projects = CreateIn("rootId", "Projects", kFolderMimeType);
  const MutateItemResponse archive = CreateIn("rootId", "Archive", kFolderMimeType);
  ASSERT_EQ(projects.status(), plenko::ds::SUCCESS);
  ASSERT_EQ(archive.status(), plenko::ds::SUCCESS);
  const MutateItemResponse notes = CreateIn(projects.item().id(), "notes.txt", "text/plain");
  ASSERT_EQ(notes.status(), plenko::ds::SUCCESS);

  plenko::ds::UpdateItemRequest move;
  move.set_id(notes.item().id());
  move.add_parents_to_add(archive.item().id());
  move.add_parents_to_remove(projects.item().id());
  EXPECT_EQ(Run(&OmbrelImpl::Update, move).status(), plenko::ds::SUCCESS);
  ASSERT_NE(StoredByTitle("notes.txt"), nullptr);
  EXPECT_THAT(StoredByTitle("notes.txt")->parent(),
              ::testing::ElementsAre(StoredByTitle("Archive")->id()));
}

TEST_F(OmbrelOverFakeCloudStoreTest, WrittenFileContentReachesTheStore) {
  params_.content_cache = CreateContentCache(nullptr);
  options_.mutable_content_cache_options()->set_root_directory(dir_.Join("content"));
  StartLibrary();
  ASSERT_EQ(init_status_, plenko::ds::SUCCESS);
  const MutateItemResponse created = CreateIn("rootId", "hello.txt", "text/plain");
  ASSERT_EQ(created.status(), plenko::ds::SUCCESS);

  WriteFile(created.item().stable_id(), "hello");
  EXPECT_EQ(StoredContent("hello.txt"), "hello");
  EXPECT_EQ(StoredByTitle("hello.txt")->file_size(), 5);

  WriteFile(created.item().stable_id(), "hello, world");
  EXPECT_EQ(StoredContent("hello.txt"), "hello, world");
  EXPECT_EQ(StoredByTitle("hello.txt")->file_size(), 12);
}

TEST_F(OmbrelOverFakeCloudStoreTest, ListsAFolderPageByPage) {
  const std::string folder = FakeCloudStore::kRootId;
  for (int i = 0; i < 5; ++i) {
    MutateItemRequest create;
    create.set_type(MutateItemRequest::CREATE_ITEM);
    create.set_title("file " + std::to_string(i));
    create.set_mime_type("text/plain");
    create.add_parent(folder);
    store_->Create(create, [](const MutateItemResponse&) {});
  }
  StartLibrary();
  ASSERT_EQ(init_status_, plenko::ds::SUCCESS);
  int pages = 0;
  EXPECT_THAT(ListChildren(folder, 2, &pages),
              ::testing::ElementsAre("file 0", "file 1", "file 2", "file 3", "file 4"));
  EXPECT_EQ(pages, 3);
}

}  // namespace
}  // namespace ombrel
