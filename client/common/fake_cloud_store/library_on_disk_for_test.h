// The whole sync library as a run on the in-memory cloud store uses it: the library object with
// the product's tasks, a SQLite item store and a disk content cache under one folder. Everything
// runs on the calling thread through a manual executor; `Drive` runs it until an awaited answer
// has arrived, moving the manual clock on whenever nothing is due.
//
// A second instance on the same folder is what a restarted process finds. The store is shared, so
// a test can change what the cloud answers between steps.

#ifndef CLIENT_COMMON_FAKE_CLOUD_STORE_LIBRARY_ON_DISK_FOR_TEST_H_
#define CLIENT_COMMON_FAKE_CLOUD_STORE_LIBRARY_ON_DISK_FOR_TEST_H_

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <utility>

#include "client/base/manual_task_executor_for_test.h"
#include "client/common/content_cache.h"
#include "client/common/fake_cloud_store/fake_cloud_store.h"
#include "client/common/item_util.h"
#include "client/common/ombrel/ombrel_fixture_for_test.h"
#include "client/common/ombrel/ombrel_impl.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_local_store.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace testing_support {

class LibraryOnDisk {
 public:
  // How many turns `Drive` gives the executor towards one answer before it gives up.
  static constexpr int kMaxDriveSteps = 20000;

  LibraryOnDisk(const std::string& root, std::shared_ptr<FakeCloudStore> store) : store_(std::move(store)) {
    Require(sql::InitializeSqliteOnce() == plenko::ds::SUCCESS);
    std::filesystem::create_directories(root);
    delegate_->executor = &executor_;
    params_.platform_delegate = delegate_;
    params_.local_store = CreateSqliteLocalStore(root + "/items.db", nullptr, nullptr, nullptr);
    params_.cloud_store = store_;
    params_.content_cache = CreateContentCache(nullptr);
    params_.clock = executor_.clock();
    options_.set_schema_group(options::FS);
    // A file system needs one name per entry of a folder.
    options_.set_file_name_uniqueness(true);
    options_.mutable_content_cache_options()->set_root_directory(root + "/cache");
  }

  ~LibraryOnDisk() { Shutdown(); }

  // A failed step fails the test, or ends the process (code 3) when `fail_fast` is set: a crash
  // test's child must not report what did not happen.
  static void Require(bool condition, std::source_location where = std::source_location::current()) {
    if (condition) return;
    if (fail_fast) _exit(3);
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << "a library step failed";
  }
  static inline bool fail_fast = false;

  // Starts the library and learns the root folder's stable id.
  void Start() {
    ombrel_ = CreateOmbrel(params_);
    std::optional<plenko::ds::Status> started;
    ombrel_->Initialize(options_, [&started](plenko::ds::Status status) { started = status; });
    Drive([&] { return started.has_value(); });
    Require(started == plenko::ds::SUCCESS);
    std::optional<plenko::ds::Status> found;
    ombrel_->GetRootStableId([&](plenko::ds::Status status, int64_t id) {
      found = status;
      root_ = id;
    });
    Drive([&] { return found.has_value(); });
    Require(found == plenko::ds::SUCCESS && root_ > 0);
  }

  // Ends the library as a clean exit does: queued work stays queued on disk.
  void Shutdown() {
    if (ombrel_ == nullptr) return;
    bool done = false;
    ombrel_->Shutdown([&done] { done = true; });
    Drive([&done] { return done; });
    ombrel_.reset();
    executor_.RunUntilIdle();
  }

  // Runs the library's work until `done`, or until it has had kMaxDriveSteps turns (a failed step).
  void Drive(const std::function<bool()>& done) {
    for (int step = 0; !done(); ++step) {
      if (step == kMaxDriveSteps) return Require(false);
      if (executor_.RunUntilIdle() == 0) executor_.AdvanceTime(absl::Milliseconds(500));
    }
  }

  // Lets the engine's timers run the pushes, retries and merges of what was done.
  void Settle() {
    for (int i = 0; i < 60; ++i) {
      executor_.RunUntilIdle();
      executor_.AdvanceTime(absl::Seconds(10));
    }
    executor_.RunUntilIdle();
  }

  plenko::ds::MutateItemResponse CreateItem(const std::string& title, const std::string& mime_type, int64_t parent) {
    plenko::ds::CreateItemRequest request;
    request.set_title(title);
    request.set_mime_type(mime_type);
    request.add_parent_stable_id(parent);
    return Mutate([&](Ombrel::MutateItemCallback done) { ombrel_->Create(request, std::move(done)); });
  }

  // Renames the item and, when `from` and `to` are given, moves it between them.
  plenko::ds::Status RenameAndMove(int64_t stable_id, const std::string& title, int64_t from = 0, int64_t to = 0) {
    plenko::ds::UpdateItemRequest request;
    request.set_id(Local(stable_id).id());
    request.set_stable_id(stable_id);
    request.set_title(title);
    if (to != 0) {
      request.add_parent_to_add_stable_id(to);
      request.add_parent_to_remove_stable_id(from);
    }
    return Mutate([&](Ombrel::MutateItemCallback done) { ombrel_->Update(request, std::move(done)); }).status();
  }

  plenko::ds::Status DeleteItem(int64_t stable_id) {
    plenko::ds::DeleteItemRequest request;
    request.set_id(Local(stable_id).id());
    request.set_stable_id(stable_id);
    return Mutate([&](Ombrel::MutateItemCallback done) { ombrel_->Delete(request, std::move(done)); }).status();
  }

  std::shared_ptr<ContentContext> Open(int64_t stable_id) {
    std::shared_ptr<ContentContext> opened;
    const plenko::ds::Status status = Call([&](StatusCallback done) {
      ombrel_->Open(stable_id, [&opened, done](plenko::ds::Status s, std::shared_ptr<ContentContext> c) {
        opened = std::move(c);
        done(s);
      });
    });
    Require(status == plenko::ds::SUCCESS && opened != nullptr);
    return opened;
  }

  plenko::ds::Status Write(const std::shared_ptr<ContentContext>& content, int64_t offset, const std::string& bytes) {
    Buffer data;
    data.Append(bytes.data(), bytes.size());
    return Call([&](StatusCallback done) { ombrel_->Write(content, offset, std::move(data), std::move(done)); });
  }
  plenko::ds::Status Flush(const std::shared_ptr<ContentContext>& content) {
    return Call([&](StatusCallback done) { ombrel_->Flush(content, std::move(done)); });
  }
  plenko::ds::Status Close(const std::shared_ptr<ContentContext>& content) {
    return Call([&](StatusCallback done) { ombrel_->Close(content, std::move(done)); });
  }

  // Replaces the file's content with `bytes`: open, write, truncate, close.
  void WriteContent(int64_t stable_id, const std::string& bytes) {
    const std::shared_ptr<ContentContext> content = Open(stable_id);
    Require(Write(content, 0, bytes) == plenko::ds::SUCCESS);
    Require(Call([&](StatusCallback done) {
              ombrel_->Truncate(content, static_cast<int64_t>(bytes.size()), std::move(done));
            }) == plenko::ds::SUCCESS);
    Require(Close(content) == plenko::ds::SUCCESS);
  }

  // The file's content as the library reads it, or the status that refused it.
  std::string ReadContent(int64_t stable_id, plenko::ds::Status* status_out = nullptr) {
    const std::shared_ptr<ContentContext> content = Open(stable_id);
    std::string bytes;
    const plenko::ds::Status status = Call([&](StatusCallback done) {
      ombrel_->Read(content, 0, 1 << 20, [&bytes, done](plenko::ds::Status s, Buffer data) {
        bytes = std::string(data.AsStringView());
        done(s);
      });
    });
    if (status_out != nullptr) *status_out = status;
    Close(content);
    return bytes;
  }

  // The item as the local store holds it now.
  plenko::ds::Item Local(int64_t stable_id) {
    plenko::ds::Item item;
    params_.local_store->GetItemByStableId(stable_id, &item);
    return item;
  }

  // Polls the cloud's change log through the library and lets the merges run.
  plenko::ds::Status Poll() {
    std::optional<plenko::ds::Status> polled;
    ombrel_->PollForChanges(plenko::ds::PollForChangesOptions(),
                            [&polled](const plenko::ds::PollForChangesResponse& r) { polled = r.status(); });
    Drive([&polled] { return polled.has_value(); });
    Settle();
    return polled.value_or(plenko::ds::UNKNOWN_STATUS);
  }

  int64_t root() const { return root_; }
  OmbrelImpl* ombrel() { return ombrel_.get(); }
  LocalDataSource* local_store() { return params_.local_store.get(); }
  FakeCloudStore& store() { return *store_; }

 private:
  using StatusCallback = std::function<void(plenko::ds::Status)>;

  plenko::ds::Status Call(const std::function<void(StatusCallback)>& call) {
    std::optional<plenko::ds::Status> answer;
    call([&answer](plenko::ds::Status status) { answer = status; });
    Drive([&answer] { return answer.has_value(); });
    return answer.value_or(plenko::ds::UNKNOWN_STATUS);
  }

  plenko::ds::MutateItemResponse Mutate(const std::function<void(Ombrel::MutateItemCallback)>& call) {
    std::optional<plenko::ds::MutateItemResponse> answer;
    call([&answer](const plenko::ds::MutateItemResponse& response) { answer = response; });
    Drive([&answer] { return answer.has_value(); });
    return answer.value_or(plenko::ds::MutateItemResponse());
  }

  ManualTaskExecutor executor_;
  std::shared_ptr<FakeCloudStore> store_;
  std::shared_ptr<TestPlatformDelegate> delegate_ = std::make_shared<TestPlatformDelegate>();
  OmbrelParams params_;
  options::InitializeOptions options_;
  std::shared_ptr<OmbrelImpl> ombrel_;
  int64_t root_ = 0;
};

// A store as a run on the in-memory store starts: the root folder and the first change id.
inline std::shared_ptr<FakeCloudStore> SeededStore() {
  auto store = std::make_shared<FakeCloudStore>();
  store->AddRootItem();
  store->largest_change_id_ = 1;
  return store;
}

}  // namespace testing_support
}  // namespace ombrel

#endif  // CLIENT_COMMON_FAKE_CLOUD_STORE_LIBRARY_ON_DISK_FOR_TEST_H_
