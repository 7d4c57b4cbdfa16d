// The sync library end to end over the real REST cloud store: a library instance with its real
// tasks, item store and content cache on temporary files, over the store that the cloud-store
// factory builds on the curl client, talking HTTPS on loopback to the fake of the service. What
// the service holds is seeded and read back through the fake's own model, never through the
// client under test.
//
// The library's thread is the test thread: its tasks and the curl completions run on a manual
// executor that the test drives, moving its clock on in small steps so that the engine's timers
// fire, until the condition a test waits for holds or a deadline passes.

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "client/base/buffer.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/ombrel/ombrel_impl.h"
#include "client/common/platform_delegate_for_test.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_local_store.h"
#include "client/plenko_api/curl_api.h"
#include "client/plenko_api/curl_test_support_for_test.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "fs/cloud/plenko_v2_cloud_store_factory.h"
#include "fs/core/fake_credential.h"
#include "gtest/gtest.h"
#include "testing/condition_wait_for_test.h"
#include "testing/fake_plenko_service/fake_plenko_service_for_test.h"

namespace ombrel {
namespace {

using plenko::ds::Status;
using testing::FakeItem;

// How far the library's clock moves per round of the test's wait: short enough that the engine's
// retries do not race ahead of answers in flight, long enough that its push delays pass quickly.
constexpr absl::Duration kClockStep = absl::Milliseconds(250);
constexpr absl::Duration kDeadline = absl::Seconds(60);

// Bytes of every value, so that a text conversion or a cut on the way would show.
std::string BinaryContent(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 256) % 256);
  return bytes;
}

class RestStoreEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sql::InitializeSqliteOnce(), plenko::ds::SUCCESS);
    // An account's change log is never empty: the first sync takes its end as the starting point.
    fake_.SeedFile("existing.txt", "from before");
    api_options_ = fake_.Options();
    client_factory_ = std::make_unique<CurlHttpClientFactory>(
        absl::Seconds(600), false, api_options_, &executor_, &throttler_, nullptr, nullptr,
        nullptr, nullptr);
    PlenkoV2CloudStoreFactory store_factory(
        [] { return true; }, &api_options_, client_factory_.get(), &executor_, nullptr,
        [](const PlenkoApiOptions*, HttpClientFactory*, std::shared_ptr<Credential>, Tracer*) {
          return std::shared_ptr<PlenkoV2CloudStoreNoCombra>();
        });
    cloud_store_ = std::dynamic_pointer_cast<PlenkoV2CloudStoreImpl>(
        store_factory.CreatePlenkoV2CloudStore(
            std::make_shared<FakeCredential>(fake_.service().access_token()), nullptr, nullptr));
    ASSERT_NE(cloud_store_, nullptr);

    delegate_->executor = &executor_;
    OmbrelParams params;
    params.platform_delegate = delegate_;
    params.local_store = CreateSqliteLocalStore(dir_.Join("items.db"), nullptr, nullptr, nullptr);
    params.cloud_store = cloud_store_;
    params.content_cache = CreateContentCache(nullptr);
    params.clock = executor_.clock();
    local_store_ = params.local_store;
    ombrel_ = CreateOmbrel(params);

    options::InitializeOptions options;
    options.set_schema_group(options::FS);
    *options.mutable_plenko_api_options() = api_options_;
    options.mutable_content_cache_options()->set_root_directory(dir_.Join("cache"));
    options.set_fetch_shared_plenko_roots_on_init(false);
    // Every content goes up through an upload session, from the first byte on, rather than inside
    // a batch of mutations.
    options.set_enable_file_dance(true);
    options.set_enable_resumable_uploads(true);
    options.set_resumable_upload_minimum_size_bytes(1);
    std::optional<Status> started;
    ombrel_->Initialize(options, [&started](Status status) { started = status; });
    ASSERT_TRUE(RunUntil([&started] { return started.has_value(); }));
    ASSERT_EQ(*started, plenko::ds::SUCCESS);
    // The first sync learns the root and where the change log stands; what the service holds
    // from then on comes to the library by polls.
    Poll();
  }

  void TearDown() override {
    if (ombrel_ != nullptr) ombrel_->Shutdown(nullptr);
    ombrel_.reset();
    executor_.RunUntilIdle();
    if (cloud_store_ != nullptr) cloud_store_->Shutdown();
    executor_.RunUntilIdle();
    local_store_.reset();
    cloud_store_.reset();
    executor_.ClearPendingTasks();
  }

  // Runs the library's thread, moving its clock on, until `done` holds; false at the deadline.
  bool RunUntil(const std::function<bool()>& done) {
    return PollUntil(
        [&] {
          executor_.AdvanceTime(kClockStep);
          return done();
        },
        kDeadline);
  }

  // Polls the service's change log through the library and waits for its answer.
  void Poll() {
    std::optional<plenko::ds::PollForChangesResponse> polled;
    ombrel_->PollForChanges(plenko::ds::PollForChangesOptions(),
                            [&polled](const plenko::ds::PollForChangesResponse& r) { polled = r; });
    ASSERT_TRUE(RunUntil([&polled] { return polled.has_value(); }));
    EXPECT_EQ(polled->status(), plenko::ds::SUCCESS);
  }

  // The titles of the children of the folder with cloud id `parent` that the library's own item
  // store holds (the service is not asked).
  std::vector<std::string> LocalChildTitles(const std::string& parent) {
    plenko::ds::ItemQueryWithOptions query;
    query.mutable_request()->add_parent()->set_value(parent);
    query.mutable_options()->set_skip_cloudstore(true);
    std::unique_ptr<plenko::ds::ItemQueryResponse> page;
    ombrel_->PagedQuery(query, [&page](std::unique_ptr<plenko::ds::ItemQueryResponse> answer) {
      page = std::move(answer);
    });
    EXPECT_TRUE(RunUntil([&page] { return page != nullptr; }));
    std::vector<std::string> titles;
    if (page == nullptr) return titles;
    // A listing of the item store alone may be partial: it cannot know what it was not told.
    EXPECT_TRUE(SucceededAtLeastPartly(page->status())) << page->status();
    for (const plenko::ds::Item& item : page->item()) titles.push_back(item.title());
    std::sort(titles.begin(), titles.end());
    return titles;
  }

  // The stable id of the item the library knows by cloud id `id`.
  int64_t StableIdOf(const std::string& id) {
    plenko::ds::FindByIdsRequest request;
    request.add_id(id);
    request.set_cached_only(true);
    std::unique_ptr<plenko::ds::ItemQueryResponse> found;
    ombrel_->QueryByIds(request, [&found](std::unique_ptr<plenko::ds::ItemQueryResponse> answer) {
      found = std::move(answer);
    });
    EXPECT_TRUE(RunUntil([&found] { return found != nullptr; }));
    if (found == nullptr || found->item_size() != 1) return 0;
    return found->item(0).stable_id();
  }

  std::shared_ptr<ContentContext> Open(int64_t stable_id) {
    std::optional<Status> opened;
    std::shared_ptr<ContentContext> content;
    ombrel_->Open(stable_id, [&](Status status, std::shared_ptr<ContentContext> context) {
      opened = status;
      content = std::move(context);
    });
    EXPECT_TRUE(RunUntil([&opened] { return opened.has_value(); }));
    EXPECT_EQ(opened, plenko::ds::SUCCESS);
    return content;
  }

  void Close(const std::shared_ptr<ContentContext>& content) {
    std::optional<Status> closed;
    ombrel_->Close(content, [&closed](Status status) { closed = status; });
    EXPECT_TRUE(RunUntil([&closed] { return closed.has_value(); }));
    EXPECT_EQ(closed, plenko::ds::SUCCESS);
  }

  // Replaces the file's content with `bytes` through the library: open, write, close.
  void Write(int64_t stable_id, const std::string& bytes) {
    std::shared_ptr<ContentContext> content = Open(stable_id);
    ASSERT_NE(content, nullptr);
    Buffer data;
    data.Append(bytes.data(), bytes.size());
    std::vector<Status> written;
    ombrel_->Write(content, 0, std::move(data),
                   [&written](Status status) { written.push_back(status); });
    ASSERT_TRUE(RunUntil([&written] { return !written.empty(); }));
    EXPECT_EQ(written, std::vector<Status>{plenko::ds::SUCCESS});
    Close(content);
  }

  // Bytes [offset, offset + length) of the file as the library reads them.
  std::string Read(int64_t stable_id, int64_t offset, int64_t length) {
    std::shared_ptr<ContentContext> content = Open(stable_id);
    if (content == nullptr) return "";
    std::optional<Status> read;
    std::string bytes;
    ombrel_->Read(content, offset, length, [&](Status status, Buffer data) {
      read = status;
      bytes = std::string(data.AsStringView());
    });
    EXPECT_TRUE(RunUntil([&read] { return read.has_value(); }));
    EXPECT_EQ(read, plenko::ds::SUCCESS);
    Close(content);
    return bytes;
  }

  TempDirForTest dir_;
  testing::FakePlenkoServiceForTest fake_;
  PlenkoApiOptions api_options_;
  ManualTaskExecutor executor_;
  FakeBandwidthThrottler throttler_;
  std::unique_ptr<CurlHttpClientFactory> client_factory_;
  std::shared_ptr<FoldingPlatformDelegateForTest> delegate_ =
      std::make_shared<FoldingPlatformDelegateForTest>();
  std::shared_ptr<PlenkoV2CloudStoreImpl> cloud_store_;
  std::shared_ptr<LocalDataSource> local_store_;
  std::shared_ptr<OmbrelImpl> ombrel_;
};

TEST_F(RestStoreEndToEndTest, PollListsWhatTheServiceGained) {
  const std::string folder = fake_.SeedFolder("Reports");
  fake_.SeedFile("q1.txt", "first quarter", folder);
  fake_.SeedFile("q2.txt", "second quarter", folder);

  Poll();
  EXPECT_EQ(LocalChildTitles(folder), (std::vector<std::string>{"q1.txt", "q2.txt"}));

  // A later change on the service side arrives with the next poll.
  fake_.SeedFile("q3.txt", "third quarter", folder);
  Poll();
  EXPECT_EQ(LocalChildTitles(folder), (std::vector<std::string>{"q1.txt", "q2.txt", "q3.txt"}));
}

// The file is made empty on the service side, and its content is written through the library,
// which sends it through an upload session from the first byte to the last.
TEST_F(RestStoreEndToEndTest, ContentWrittenThroughTheLibraryReachesTheServiceWithItsBytes) {
  const std::string id = fake_.SeedFile("blob.bin", "", fake_.service().root_id(),
                                        "application/octet-stream");
  Poll();
  const int64_t stable_id = StableIdOf(id);
  ASSERT_GT(stable_id, 0);
  const std::string bytes = BinaryContent(70000);

  Write(stable_id, bytes);

  ASSERT_TRUE(RunUntil([&] { return !fake_.service().GetItem(id)->content.empty(); }));
  const FakeItem held = *fake_.service().GetItem(id);
  EXPECT_EQ(held.content.size(), bytes.size());
  EXPECT_TRUE(held.content == bytes);
  EXPECT_EQ(held.title, "blob.bin");
  EXPECT_EQ(held.parents, std::vector<std::string>{fake_.service().root_id()});
}

// A file and a folder made through the library reach the service by the store's batch of
// mutations, under the parents the caller named, and the file's content follows.
TEST_F(RestStoreEndToEndTest, FilesCreatedThroughTheLibraryReachTheServiceWithTheirContent) {
  std::vector<plenko::ds::MutateItemResponse> answers;
  const auto create = [&](const std::string& parent, const std::string& title,
                          const std::string& mime_type) {
    plenko::ds::CreateItemRequest request;
    request.set_title(title);
    request.set_mime_type(mime_type);
    request.add_parent(parent);
    const size_t before = answers.size();
    ombrel_->Create(request,
                    [&answers](const plenko::ds::MutateItemResponse& r) { answers.push_back(r); });
    EXPECT_TRUE(RunUntil([&] { return answers.size() > before; }));
    return answers.empty() ? plenko::ds::MutateItemResponse() : answers.back();
  };
  const plenko::ds::MutateItemResponse folder =
      create(fake_.service().root_id(), "Made here", kFolderMimeType);
  ASSERT_EQ(folder.status(), plenko::ds::SUCCESS);
  const plenko::ds::MutateItemResponse file = create(folder.item().id(), "notes.txt", "text/plain");
  ASSERT_EQ(file.status(), plenko::ds::SUCCESS);
  const std::string bytes = BinaryContent(5000);
  Write(file.item().stable_id(), bytes);

  const auto held_by_title = [this](const std::string& title) -> std::optional<FakeItem> {
    for (const FakeItem& item : fake_.service().Items()) {
      if (item.title == title) return item;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(RunUntil([&] {
    const std::optional<FakeItem> held = held_by_title("notes.txt");
    return held.has_value() && held->content.size() == bytes.size();
  }));
  const std::optional<FakeItem> held_folder = held_by_title("Made here");
  ASSERT_TRUE(held_folder.has_value());
  EXPECT_EQ(held_folder->parents, std::vector<std::string>{fake_.service().root_id()});
  const FakeItem held_file = *held_by_title("notes.txt");
  EXPECT_TRUE(held_file.content == bytes);
  EXPECT_EQ(held_file.parents, std::vector<std::string>{held_folder->id});
}

TEST_F(RestStoreEndToEndTest, RangedReadReturnsTheAskedBytes) {
  const std::string bytes = BinaryContent(300000);
  const std::string id = fake_.SeedFile("data.bin", bytes, fake_.service().root_id(),
                                        "application/octet-stream");
  Poll();
  const int64_t stable_id = StableIdOf(id);
  ASSERT_GT(stable_id, 0);

  struct Range {
    int64_t offset;
    int64_t length;
  };
  for (const Range range : {Range{123457, 4099}, Range{0, 17}, Range{299990, 10}}) {
    SCOPED_TRACE(range.offset);
    const std::string read = Read(stable_id, range.offset, range.length);
    EXPECT_TRUE(read == bytes.substr(range.offset, range.length)) << read.size();
  }
}

}  // namespace
}  // namespace ombrel
