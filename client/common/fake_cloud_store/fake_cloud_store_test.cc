#include "client/common/fake_cloud_store/fake_cloud_store.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/manual_clock_for_test.h"
#include "client/common/item_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Item;
using plenko::ds::ItemQueryResponse;
using plenko::ds::MutateItemResponse;
using plenko::ds::Status;
using ::testing::ElementsAre;

class FakeCloudStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { store_->AddRootItem(); }

  // Answers that the store gives before the call returns, as it promises.
  std::unique_ptr<ItemQueryResponse> Query(const plenko::ds::ItemQueryWithOptions& request) {
    std::unique_ptr<ItemQueryResponse> answer;
    store_->PagedQuery(request, [&answer](std::unique_ptr<ItemQueryResponse> response) {
      answer = std::move(response);
    });
    EXPECT_NE(answer, nullptr);
    return answer;
  }
  std::unique_ptr<ItemQueryResponse> Continue(const std::string& token) {
    plenko::ds::ItemQueryWithOptions request;
    request.set_continuation_token(token);
    return Query(request);
  }
  std::unique_ptr<ItemQueryResponse> ById(const std::string& id) {
    plenko::ds::FindByIdsRequest request;
    request.add_id(id);
    std::unique_ptr<ItemQueryResponse> answer;
    store_->QueryByIds(request, [&answer](std::unique_ptr<ItemQueryResponse> response) {
      answer = std::move(response);
    });
    return answer;
  }
  MutateItemResponse Mutate(void (FakeCloudStore::*operation)(const MutateItemRequest&,
                                                               CloudDataSource::MutateCallback),
                            const MutateItemRequest& request) {
    MutateItemResponse answer;
    answer.set_status(plenko::ds::UNKNOWN_STATUS);
    ((*store_).*operation)(request, [&answer](const MutateItemResponse& r) { answer = r; });
    return answer;
  }
  MutateItemResponse CreateFile(const std::string& title, const std::string& parent = "") {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::CREATE_ITEM);
    request.set_title(title);
    request.set_mime_type("text/plain");
    if (!parent.empty()) request.add_parent(parent);
    return Mutate(&FakeCloudStore::Create, request);
  }
  // Stores `content` as the head revision of a new file and returns the file.
  Item FileWithContent(const std::string& title, const std::string& content) {
    Item item = CreateFile(title).item();
    Buffer buffer;
    buffer.Append(content.data(), content.size());
    store_->SetContent(item.head_revision_id(), item.id(), std::move(buffer));
    return item;
  }

  ManualClock clock_;
  std::shared_ptr<FakeCloudStore> store_ = std::make_shared<FakeCloudStore>(&clock_);
};

plenko::ds::ItemQueryWithOptions TitleQuery(const std::string& value, int32_t page_size) {
  plenko::ds::ItemQueryWithOptions request;
  request.mutable_options()->set_page_size(page_size);
  plenko::ds::TitleSpec* title = request.mutable_request()->add_title();
  title->set_operator_(plenko::ds::TitleSpec::CONTAINS);
  title->set_value(value);
  return request;
}

TEST_F(FakeCloudStoreTest, FreshStoreAnswersItsRootFolder) {
  Status status = plenko::ds::UNKNOWN_STATUS;
  std::string root;
  store_->GetRootId([&](Status s, std::string id) {
    status = s;
    root = id;
  });
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_EQ(root, "rootId");
  std::unique_ptr<ItemQueryResponse> answer = ById("rootId");
  ASSERT_EQ(answer->item_size(), 1);
  EXPECT_EQ(answer->item(0).title(), "My Plenko");
  EXPECT_EQ(answer->item(0).etag(), "0");
  EXPECT_EQ(answer->item(0).version(), 1);
}

TEST_F(FakeCloudStoreTest, PagesThroughAQueryWithContinuationTokens) {
  for (int i = 0; i < 2500; ++i) CreateFile(absl::StrCat("report ", i));
  std::unique_ptr<ItemQueryResponse> page = Query(TitleQuery("report", 1000));
  std::vector<std::string> tokens;
  std::vector<int> sizes;
  std::set<std::string> ids;
  for (;;) {
    ASSERT_EQ(page->status(), plenko::ds::SUCCESS);
    sizes.push_back(page->item_size());
    for (const Item& item : page->item()) ids.insert(item.id());
    if (!page->has_more_data()) break;
    tokens.push_back(page->continuation_token());
    page = Continue(tokens.back());
  }
  EXPECT_THAT(tokens, ElementsAre("1-1", "1-2"));
  EXPECT_THAT(sizes, ElementsAre(1000, 1000, 500));
  EXPECT_EQ(ids.size(), 2500u);
  EXPECT_FALSE(page->has_continuation_token());
  // Successful pages stay: a token can be used again.
  EXPECT_EQ(Continue("1-1")->item_size(), 1000);
  for (const char* bad : {"1-3", "1", "2-0", "x-1", "1-x", "1-1-1", "1--1"}) {
    std::unique_ptr<ItemQueryResponse> answer = Continue(bad);
    EXPECT_EQ(answer->status(), plenko::ds::INVALID_ARGUMENT) << bad;
    EXPECT_EQ(answer->error_message(), "Bad continuation token.") << bad;
  }
}

TEST_F(FakeCloudStoreTest, OnlyTheNewestQueriesKeepTheirPages) {
  CreateFile("a");
  CreateFile("b");
  for (size_t i = 0; i <= FakeCloudStore::kMaxStoredQueries; ++i) Query(TitleQuery("", 1));
  EXPECT_EQ(store_->query_pages_.size(), FakeCloudStore::kMaxStoredQueries);
  EXPECT_EQ(Continue("1-1")->status(), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(Continue(absl::StrCat(FakeCloudStore::kMaxStoredQueries + 1, "-1"))->status(),
            plenko::ds::SUCCESS);
  // A query answered whole on one page keeps nothing and evicts nothing.
  EXPECT_FALSE(Query(TitleQuery("", 0))->has_continuation_token());
  EXPECT_EQ(store_->query_pages_.size(), FakeCloudStore::kMaxStoredQueries);
  EXPECT_EQ(Continue("2-1")->status(), plenko::ds::SUCCESS);
}

TEST_F(FakeCloudStoreTest, InjectedQueryFailureTakesItsPageOnce) {
  for (int i = 0; i < 4; ++i) CreateFile(absl::StrCat("doc ", i));
  store_->query_status_ = plenko::ds::TEMPORARILY_UNAVAILABLE;
  store_->query_failure_page_ = 2;
  std::unique_ptr<ItemQueryResponse> first = Query(TitleQuery("doc", 2));
  ASSERT_EQ(first->status(), plenko::ds::SUCCESS);
  ASSERT_EQ(first->continuation_token(), "1-1");
  EXPECT_EQ(Continue("1-1")->status(), plenko::ds::TEMPORARILY_UNAVAILABLE);
  std::unique_ptr<ItemQueryResponse> second = Continue("1-1");
  EXPECT_EQ(second->status(), plenko::ds::SUCCESS);
  EXPECT_EQ(second->item_size(), 2);
  EXPECT_FALSE(second->has_more_data());
}

struct QueryCase {
  const char* name;
  std::function<void(plenko::ds::ItemQueryRequest*)> build;
  std::vector<std::string> titles;
};

class FakeCloudStoreQueryTest : public FakeCloudStoreTest,
                                public ::testing::WithParamInterface<QueryCase> {};

TEST_P(FakeCloudStoreQueryTest, FindsTheMatchingItems) {
  const std::string folder = CreateFile("Projects").item_id();
  CreateFile("plan.txt", folder);
  CreateFile("notes.txt");
  CreateFile("Planets");
  plenko::ds::ItemQueryWithOptions request;
  GetParam().build(request.mutable_request());
  std::unique_ptr<ItemQueryResponse> answer = Query(request);
  std::vector<std::string> titles;
  for (const Item& item : answer->item()) titles.push_back(item.title());
  EXPECT_EQ(titles, GetParam().titles);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FakeCloudStoreQueryTest,
    ::testing::Values(
        QueryCase{"FullTextSearchesTitles",
                  [](plenko::ds::ItemQueryRequest* r) { r->add_full_text()->set_value("plan"); },
                  {"plan.txt", "Planets"}},
        QueryCase{"InvertedFullText",
                  [](plenko::ds::ItemQueryRequest* r) {
                    auto* term = r->add_full_text();
                    term->set_value("plan");
                    term->set_invert(true);
                  },
                  {"Projects", "notes.txt", "My Plenko"}},
        QueryCase{"ByParentIgnoringStableIds",
                  [](plenko::ds::ItemQueryRequest* r) {
                    auto* parent = r->add_parent();
                    parent->set_value("9Y2xvdWQtaWQtMQ");
                    parent->set_stable_id(77);
                  },
                  {"plan.txt"}},
        QueryCase{"SortedByTitle",
                  [](plenko::ds::ItemQueryRequest* r) {
                    r->add_parent()->set_value("rootId");
                    r->mutable_sort()->set_type(plenko::ds::SortSpec::TITLE);
                  },
                  {"notes.txt", "Planets", "Projects"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeCloudStoreTest, ChangeListingStopsAtMaxResults) {
  for (int i = 1; i <= 2; ++i) {
    plenko::ds::ItemChange* change = &store_->changes_.emplace_back();
    change->set_change_id(i);
    change->set_item_id(absl::StrCat("item", i));
  }
  plenko::ds::ListChangesRequest request;
  request.set_start_change_id(1);
  request.set_max_results(1);
  std::vector<plenko::ds::ListChangesResponse> answer;
  store_->ListChanges({request}, [&answer](auto responses) { answer = std::move(responses); });
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].item_change_size(), 1);
  EXPECT_TRUE(answer[0].has_more_changes());
  EXPECT_EQ(store_->list_changes_count_, 1);
}

TEST_F(FakeCloudStoreTest, QueuedListStatusesAreReadOrUsedUp) {
  store_->machine_roots_statuses_ = {plenko::ds::TEMPORARILY_UNAVAILABLE, plenko::ds::UNKNOWN_STATUS};
  store_->team_plenkos_statuses_ = {plenko::ds::TEMPORARILY_UNAVAILABLE, plenko::ds::UNKNOWN_STATUS};
  std::vector<Status> machine;
  std::vector<Status> shared;
  for (int i = 0; i < 3; ++i) {
    store_->ListMachineRoots({}, [&machine](auto r) { machine.push_back(r->status()); });
    store_->ListPlenkos({}, [&shared](auto r) { shared.push_back(r->status()); });
  }
  EXPECT_THAT(machine, ElementsAre(plenko::ds::TEMPORARILY_UNAVAILABLE,
                                   plenko::ds::TEMPORARILY_UNAVAILABLE,
                                   plenko::ds::TEMPORARILY_UNAVAILABLE));
  EXPECT_THAT(shared, ElementsAre(plenko::ds::TEMPORARILY_UNAVAILABLE, plenko::ds::UNKNOWN_STATUS,
                                  plenko::ds::SUCCESS));
}

TEST_F(FakeCloudStoreTest, HeldRootIdCallbackIsParkedAndReplaced) {
  store_->hold_root_id_ = true;
  int calls = 0;
  store_->GetRootId([&calls](Status, std::string) { ++calls; });
  store_->GetRootId([&calls](Status, std::string) { calls += 10; });
  EXPECT_EQ(calls, 0);
  store_->held_root_id_callback_(plenko::ds::SUCCESS, "rootId");
  EXPECT_EQ(calls, 10);
}

TEST_F(FakeCloudStoreTest, CreatedItemIsStoredBeforeItsAnswer) {
  MutateItemRequest request;
  request.set_type(MutateItemRequest::CREATE_ITEM);
  request.set_title("a.txt");
  int found_in_callback = -1;
  store_->Create(request, [this, &found_in_callback](const MutateItemResponse& response) {
    found_in_callback = ById(response.item_id())->item_size();
  });
  EXPECT_EQ(found_in_callback, 1);
  const Item& stored = store_->items_.at("9Y2xvdWQtaWQtMQ");
  EXPECT_THAT(stored.parent(), ElementsAre("rootId"));
  EXPECT_TRUE(stored.owned_by_me());
}

TEST_F(FakeCloudStoreTest, CreateFailures) {
  store_->create_failures_by_title_["busy"] = plenko::ds::TEMPORARILY_UNAVAILABLE;
  EXPECT_EQ(CreateFile("busy").status(), plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(CreateFile("busy").status(), plenko::ds::SUCCESS);
  EXPECT_EQ(CreateFile("orphan", "no-such-parent").status(), plenko::ds::UNAVAILABLE_RESOURCE);

  MutateItemRequest shortcut;
  shortcut.set_type(MutateItemRequest::CREATE_ITEM);
  shortcut.set_mime_type(kShortcutMimeType);
  shortcut.set_shortcut_target_id("missing");
  const size_t before = store_->items_.size();
  EXPECT_EQ(Mutate(&FakeCloudStore::Create, shortcut).status(), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(store_->items_.size(), before);
}

TEST_F(FakeCloudStoreTest, UpdateChecksTheEtag) {
  const Item created = CreateFile("draft").item();
  MutateItemRequest update;
  update.set_type(MutateItemRequest::UPDATE_ITEM);
  update.set_id(created.id());
  update.set_title("final");
  update.set_etag("stale");
  EXPECT_EQ(Mutate(&FakeCloudStore::Update, update).status(), plenko::ds::PRECONDITION_FAILED);
  EXPECT_EQ(store_->items_.at(created.id()).title(), "draft");

  update.set_etag(created.etag());
  MutateItemResponse answer = Mutate(&FakeCloudStore::Update, update);
  EXPECT_EQ(answer.status(), plenko::ds::SUCCESS);
  EXPECT_EQ(answer.item().title(), "final");
  EXPECT_NE(answer.item().etag(), created.etag());
  EXPECT_EQ(store_->items_.at(created.id()).title(), "final");
}

TEST_F(FakeCloudStoreTest, RemoveTrashesOwnItemsAndDeletesOthers) {
  const std::string own = CreateFile("mine").item_id();
  const std::string foreign = CreateFile("theirs").item_id();
  store_->items_.at(foreign).set_owned_by_me(false);
  MutateItemRequest remove;
  remove.set_type(MutateItemRequest::REMOVE_ITEM);
  remove.set_id(own);
  EXPECT_EQ(Mutate(&FakeCloudStore::Remove, remove).status(), plenko::ds::SUCCESS);
  EXPECT_TRUE(store_->items_.at(own).trashed());
  remove.set_id(foreign);
  EXPECT_EQ(Mutate(&FakeCloudStore::Remove, remove).status(), plenko::ds::SUCCESS);
  EXPECT_EQ(store_->items_.count(foreign), 0u);
  EXPECT_EQ(Mutate(&FakeCloudStore::Remove, remove).status(), plenko::ds::GENERIC_ERROR);
}

TEST_F(FakeCloudStoreTest, BatchAnswersEverySupportedElementInOrder) {
  const Item existing = CreateFile("old").item();
  std::vector<CloudDataSource::BatchContext> batch(3);
  batch[0].metadata_request = std::make_unique<MutateItemRequest>();
  batch[0].metadata_request->set_type(MutateItemRequest::CREATE_ITEM);
  batch[0].metadata_request->set_title("new");
  batch[1].metadata_request = std::make_unique<MutateItemRequest>();
  batch[1].metadata_request->set_type(MutateItemRequest::Type(99));
  batch[2].metadata_request = std::make_unique<MutateItemRequest>();
  batch[2].metadata_request->set_type(MutateItemRequest::UPDATE_ITEM);
  batch[2].metadata_request->set_id(existing.id());
  std::vector<MutateItemResponse> answer;
  store_->BatchMutate(std::move(batch), nullptr, [&answer](auto r) { answer = std::move(r); });
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0].item().title(), "new");
  EXPECT_EQ(answer[1].item_id(), existing.id());
  EXPECT_EQ(store_->last_batch_size_, 3);
}

TEST_F(FakeCloudStoreTest, HeldMutationRunsOnlyWhenResumed) {
  FakeCloudStore::HeldMutation held;
  store_->held_mutation_ = &held;
  MutateItemResponse answer = CreateFile("later");
  EXPECT_EQ(answer.status(), plenko::ds::UNKNOWN_STATUS);
  EXPECT_FALSE(store_->create_called_);
  EXPECT_EQ(CreateFile("now").status(), plenko::ds::SUCCESS);
  EXPECT_TRUE(held.Resume());
  EXPECT_TRUE(store_->create_called_);
  EXPECT_FALSE(held.Resume());
}

struct DownloadCase {
  const char* name;
  int64_t offset;
  int64_t length;
  int64_t cancel_at;
  int refuse_piece;  // 1-based data call that answers DISK_FULL; 0 for none
  std::vector<std::string> pieces;
  Status status;
};

class FakeCloudStoreDownloadTest : public FakeCloudStoreTest,
                                   public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(FakeCloudStoreDownloadTest, DeliversContentInSmallPieces) {
  const DownloadCase& c = GetParam();
  const Item item = FileWithContent("ten", "0123456789");
  store_->cancel_download_at_ = c.cancel_at;
  std::vector<std::string> pieces;
  Status status = plenko::ds::UNKNOWN_STATUS;
  store_->DownloadContent(
      item.id(), item.head_revision_id(), c.offset, c.length, 10, DownloadPriority::kOrdinary,
      nullptr,
      [&pieces, &c](Buffer piece) {
        pieces.emplace_back(piece.AsStringView());
        return static_cast<int>(pieces.size()) == c.refuse_piece ? plenko::ds::DISK_FULL
                                                                 : plenko::ds::SUCCESS;
      },
      [&status](Status s) { status = s; });
  EXPECT_EQ(pieces, c.pieces);
  EXPECT_EQ(status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FakeCloudStoreDownloadTest,
    ::testing::Values(
        DownloadCase{"Whole", 0, 10, 0, 0, {"012", "345", "678", "9"}, plenko::ds::SUCCESS},
        DownloadCase{"Range", 4, 4, 0, 0, {"456", "7"}, plenko::ds::SUCCESS},
        DownloadCase{"Empty", 10, 0, 0, 0, {}, plenko::ds::SUCCESS},
        DownloadCase{"CancelledAt4", 0, 10, 4, 0, {"012", "345"}, plenko::ds::CANCELLED},
        DownloadCase{"RefusedPiece", 0, 10, 0, 2, {"012", "345"}, plenko::ds::DISK_FULL},
        DownloadCase{"PastTheEnd", 8, 3, 0, 0, {}, plenko::ds::INVALID_ARGUMENT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeCloudStoreTest, DownloadFailures) {
  const Item item = FileWithContent("f", "abc");
  const Item other = FileWithContent("g", "xyz");
  struct Case {
    std::string item_id;
    std::string revision;
    int64_t total;
    Status expected;
  };
  const std::vector<Case> cases = {
      {"missing", item.head_revision_id(), 3, plenko::ds::GENERIC_ERROR},
      {item.id(), other.head_revision_id(), 3, plenko::ds::INVALID_ARGUMENT},
      {item.id(), item.head_revision_id(), 4, plenko::ds::INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    Status status = plenko::ds::UNKNOWN_STATUS;
    store_->DownloadContent(c.item_id, c.revision, 0, 3, c.total, DownloadPriority::kOrdinary,
                            nullptr, [](Buffer) { return plenko::ds::SUCCESS; },
                            [&status](Status s) { status = s; });
    EXPECT_EQ(status, c.expected) << c.item_id << " " << c.revision << " " << c.total;
  }
  // After a cancelled download the next one runs to the end.
  store_->cancel_download_at_ = 2;
  std::vector<Status> statuses;
  for (int i = 0; i < 2; ++i) {
    store_->DownloadContent(item.id(), item.head_revision_id(), 0, 3, 3,
                            DownloadPriority::kOrdinary, nullptr,
                            [](Buffer) { return plenko::ds::SUCCESS; },
                            [&statuses](Status s) { statuses.push_back(s); });
  }
  EXPECT_THAT(statuses, ElementsAre(plenko::ds::CANCELLED, plenko::ds::SUCCESS));
}

TEST_F(FakeCloudStoreTest, ThumbnailIsTheCurrentContent) {
  const Item item = FileWithContent("pic", "png");
  std::string data;
  std::vector<Status> statuses;
  for (const std::string& id : {item.id(), std::string("missing")}) {
    plenko::ds::ThumbnailRequest request;
    request.set_item_id(id);
    store_->DownloadThumbnail(
        request,
        [&data](Buffer piece) {
          data += piece.AsStringView();
          return plenko::ds::SUCCESS;
        },
        [&statuses](Status s) { statuses.push_back(s); });
  }
  EXPECT_EQ(data, "png");
  EXPECT_THAT(statuses, ElementsAre(plenko::ds::SUCCESS, plenko::ds::GENERIC_ERROR));
}

TEST_F(FakeCloudStoreTest, FetchCloudIdsAnswersDistinctIds) {
  std::unique_ptr<plenko::ds::GenerateIdsResponse> answer;
  store_->FetchCloudIds({}, [&answer](auto r) { answer = std::move(r); });
  ASSERT_EQ(answer->status(), plenko::ds::SUCCESS);
  EXPECT_EQ(answer->id_size(), 1000);
  EXPECT_EQ(std::set<std::string>(answer->id().begin(), answer->id().end()).size(), 1000u);
  EXPECT_EQ(answer->id(0), "9Y2xvdWQtaWQtMQ");
}

TEST_F(FakeCloudStoreTest, CopyCarriesTheContent) {
  const Item source = FileWithContent("src", "data");
  MutateItemRequest copy;
  copy.set_type(MutateItemRequest::COPY_ITEM);
  copy.set_source_id(source.id());
  copy.set_title("dup");
  const MutateItemResponse answer = Mutate(&FakeCloudStore::Copy, copy);
  ASSERT_EQ(answer.status(), plenko::ds::SUCCESS);
  EXPECT_EQ(answer.item().title(), "dup");
  const Buffer* content = store_->FindContent(answer.item().head_revision_id());
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->AsStringView(), "data");
}

}  // namespace
}  // namespace ombrel
