// The library object's pass-through operations: content, mutations, observers and polling.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/common/item_util.h"
#include "client/common/ombrel/ombrel_fixture_for_test.h"
#include "client/sync/content_context_impl.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Status;
using testing_support::OmbrelImplTest;

using OmbrelOperationsTest = OmbrelImplTest;

TEST_F(OmbrelOperationsTest, ContentOperationsBeforeInitializeAnswerAtOnce) {
  Create();
  Status read = plenko::ds::UNKNOWN_STATUS;
  size_t read_size = 1;
  ombrel_->Read(nullptr, 0, 10, [&](Status s, Buffer data) {
    read = s;
    read_size = data.size();
  });
  EXPECT_EQ(read, plenko::ds::PRECONDITION_FAILED);
  EXPECT_EQ(read_size, 0u);
  EXPECT_EQ(ombrel_->GetContentSize(plenko::ds::Item()), 0);
  Status cached_status = plenko::ds::UNKNOWN_STATUS;
  bool cached = true;
  ombrel_->HasFullyCachedContent(plenko::ds::Item(), [&](Status s, bool c) {
    cached_status = s;
    cached = c;
  });
  EXPECT_EQ(cached_status, plenko::ds::PRECONDITION_FAILED);
  EXPECT_FALSE(cached);
  // Without an engine, upload control cannot be answered either.
  Status cancel = plenko::ds::UNKNOWN_STATUS;
  ombrel_->CancelUpload(4, [&](Status s) { cancel = s; });
  EXPECT_EQ(cancel, plenko::ds::PRECONDITION_FAILED);
}

// Open hands out the engine's content context, and reads, writes and closes of it become the
// engine's content tasks.
TEST_F(OmbrelOperationsTest, ContentOperationsRunTheEnginesTasks) {
  InitializeFully();
  std::shared_ptr<ContentContext> opened;
  ombrel_->Open(40, [&](Status s, std::shared_ptr<ContentContext> context) {
    EXPECT_EQ(s, plenko::ds::SUCCESS);
    opened = std::move(context);
  });
  executor_.RunUntilIdle();
  sync::ContentContextImpl::Params params;
  params.stable_id = 40;
  params.content_cache_id = 7;
  params.revision_cloud_content_size = -1;
  auto context = std::make_shared<sync::ContentContextImpl>(std::move(params));
  sync::SyncEngineTask::Result result(plenko::ds::SUCCESS);
  result.content_context = context;
  Complete("OpenTask", std::move(result));
  ASSERT_EQ(opened, context);

  Status written = plenko::ds::UNKNOWN_STATUS;
  Buffer data;
  data.Append("abc", 3);
  ombrel_->Write(opened, 0, std::move(data), [&](Status s) { written = s; });
  executor_.RunUntilIdle();
  ASSERT_EQ(factory_.OfType("WriteContentTask").size(), 1u);
  EXPECT_EQ(factory_.OfType("WriteContentTask")[0]->data, "abc");
  Complete("WriteContentTask", sync::SyncEngineTask::Result(plenko::ds::SUCCESS));
  EXPECT_EQ(written, plenko::ds::SUCCESS);

  Status closed = plenko::ds::UNKNOWN_STATUS;
  ombrel_->Close(opened, [&](Status s) { closed = s; });
  executor_.RunUntilIdle();
  Complete("CloseTask", sync::SyncEngineTask::Result(plenko::ds::SUCCESS));
  EXPECT_EQ(closed, plenko::ds::SUCCESS);
}

TEST_F(OmbrelOperationsTest, MutationsBeforeInitializeAnswerAtOnce) {
  Create();
  Status item = plenko::ds::UNKNOWN_STATUS;
  ombrel_->Create(plenko::ds::CreateItemRequest(),
                  [&](const plenko::ds::MutateItemResponse& r) { item = r.status(); });
  Status workspace = plenko::ds::UNKNOWN_STATUS;
  ombrel_->UpdateWorkspace(plenko::ds::UpdateWorkspaceRequest(),
                           [&](const plenko::ds::MutateWorkspaceResponse& r) {
                             workspace = r.status();
                           });
  EXPECT_EQ(item, plenko::ds::PRECONDITION_FAILED);
  EXPECT_EQ(workspace, plenko::ds::PRECONDITION_FAILED);
}

// With shortcut targets asked for, an answered shortcut comes back with its target from the
// local store, as a task of the library executor.
TEST_F(OmbrelOperationsTest, CreatedShortcutIsAnsweredWithItsTarget) {
  options_.set_return_shortcut_target_items(true);
  InitializeFully();
  plenko::ds::Item target;
  target.set_id("target-id");
  target.set_stable_id(500);
  target.set_title("Target");
  target.set_mime_type("text/plain");
  Put(target);

  plenko::ds::CreateItemRequest request;
  request.set_title("Link");
  request.set_mime_type(kFolderMimeType);
  std::vector<plenko::ds::MutateItemResponse> answers;
  ombrel_->Create(request, [&](const plenko::ds::MutateItemResponse& r) { answers.push_back(r); });
  executor_.RunUntilIdle();
  ASSERT_EQ(factory_.OfType("CommitTask").size(), 1u);

  sync::SyncEngineTask::Result result(plenko::ds::SUCCESS);
  result.mutate_response = std::make_unique<plenko::ds::MutateItemResponse>();
  result.mutate_response->set_status(plenko::ds::SUCCESS);
  plenko::ds::Item* shortcut = result.mutate_response->mutable_item();
  shortcut->set_mime_type(kShortcutMimeType);
  shortcut->mutable_shortcut_details()->set_target_stable_id(500);
  shortcut->mutable_shortcut_details()->set_target_lookup_status(plenko::ds::ShortcutDetails::OK);
  Complete("CommitTask", std::move(result));

  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status(), plenko::ds::SUCCESS);
  EXPECT_EQ(answers[0].item().shortcut_details().target_item().id(), "target-id");
}

TEST_F(OmbrelOperationsTest, ObserversShareHandlesAndAreCalledInRegistrationOrder) {
  Create();
  std::vector<std::string> calls;
  auto register_change = [&](const std::string& name) {
    int64_t handle = -1;
    ombrel_->RegisterChangeNotifyObserver(
        plenko::ds::RegisterChangeNotifyObserverRequest(),
        [&calls, name](const plenko::ds::ListChangesResponse&) { calls.push_back(name); },
        [&](const plenko::ds::RegisterChangeNotifyObserverResponse& r) {
          EXPECT_EQ(r.status(), plenko::ds::SUCCESS);
          handle = r.handle();
        });
    return handle;
  };
  EXPECT_EQ(register_change("A"), 0);
  EXPECT_EQ(ombrel_->RegisterActivityObserver([](const SyncEngineActivityNotification&) {}), 1);
  const int64_t b = register_change("B");
  EXPECT_EQ(b, 2);

  ombrel_->NotifyItemChanges(std::make_unique<plenko::ds::ListChangesResponse>());
  EXPECT_EQ(calls, (std::vector<std::string>{"A", "B"}));

  auto unregister = [&](std::optional<int64_t> handle) {
    plenko::ds::UnregisterChangeNotifyObserverRequest request;
    if (handle.has_value()) request.set_handle(*handle);
    Status status = plenko::ds::UNKNOWN_STATUS;
    ombrel_->UnregisterChangeNotifyObserver(
        request, [&](const plenko::ds::UnregisterChangeNotifyObserverResponse& r) {
          status = r.status();
        });
    return status;
  };
  EXPECT_EQ(unregister(std::nullopt), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(unregister(99), plenko::ds::SUCCESS);
  EXPECT_EQ(unregister(b), plenko::ds::SUCCESS);
  calls.clear();
  ombrel_->NotifyItemChanges(std::make_unique<plenko::ds::ListChangesResponse>());
  EXPECT_EQ(calls, (std::vector<std::string>{"A"}));
  EXPECT_TRUE(ombrel_->UnregisterActivityObserver(1));
  EXPECT_FALSE(ombrel_->UnregisterActivityObserver(1));
}

// Folders inside a shared store reach the observers as not shareable on their own, unless subfolder
// sharing is on; the store's root, other items and folders elsewhere are left alone.
TEST_F(OmbrelOperationsTest, FoldersInsideSharedStoresAreAnnouncedAsNotShareable) {
  for (bool subfolder_sharing : {false, true}) {
    options_.set_enable_subfolder_sharing(subfolder_sharing);
    params_.local_store =
        CreateSqliteLocalStore(dir_.Join(subfolder_sharing ? "b.db" : "a.db"), nullptr, nullptr,
                               nullptr);
    InitializeFully();
    plenko::ds::ListChangesResponse seen;
    ombrel_->RegisterChangeNotifyObserver(
        plenko::ds::RegisterChangeNotifyObserverRequest(),
        [&](const plenko::ds::ListChangesResponse& changes) { seen = changes; },
        [](const plenko::ds::RegisterChangeNotifyObserverResponse&) {});
    auto changes = std::make_unique<plenko::ds::ListChangesResponse>();
    auto add = [&](int64_t stable_id, int64_t store, const char* mime_type) {
      plenko::ds::Item* item = changes->add_item_change()->mutable_item();
      item->set_stable_id(stable_id);
      if (store > 0) item->set_team_plenko_stable_id(store);
      item->set_mime_type(mime_type);
    };
    add(2, 1, kFolderMimeType);  // Inside the store.
    add(1, 1, kFolderMimeType);  // The store's root.
    add(3, 1, "text/plain");     // A file inside it.
    add(4, 0, kFolderMimeType);  // A folder elsewhere.
    ombrel_->NotifyItemChanges(std::move(changes));
    ASSERT_EQ(seen.item_change_size(), 4);
    const plenko::ds::Item& inside = seen.item_change(0).item();
    EXPECT_EQ(inside.has_capabilities() && !inside.capabilities().can_share(), !subfolder_sharing);
    for (int i = 1; i < 4; ++i) EXPECT_FALSE(seen.item_change(i).item().has_capabilities()) << i;
    ombrel_->Shutdown(nullptr);
  }
}

// An observer may remove itself and the next one while it is called; posted calls that are still
// queued at shutdown never run.
TEST_F(OmbrelOperationsTest, ObserversMayUnregisterDuringACallAndStopAtShutdown) {
  params_.post_observer_calls = true;
  Create();
  int activity_calls = 0;
  ombrel_->RegisterActivityObserver([&](const SyncEngineActivityNotification&) {
    ++activity_calls;
  });
  ombrel_->NotifyActivityObservers(SyncEngineActivityNotification());
  EXPECT_EQ(activity_calls, 0);
  executor_.RunUntilIdle();
  EXPECT_EQ(activity_calls, 1);
  ombrel_->NotifyActivityObservers(SyncEngineActivityNotification());
  ombrel_->Shutdown(nullptr);
  executor_.RunUntilIdle();
  EXPECT_EQ(activity_calls, 1);

  params_.post_observer_calls = false;
  Create();
  int second_calls = 0;
  ombrel_->RegisterActivityObserver([&](const SyncEngineActivityNotification&) {
    ombrel_->UnregisterActivityObserver(0);
    ombrel_->UnregisterActivityObserver(1);
  });
  ombrel_->RegisterActivityObserver([&](const SyncEngineActivityNotification&) {
    ++second_calls;
  });
  ombrel_->NotifyActivityObservers(SyncEngineActivityNotification());
  ombrel_->NotifyActivityObservers(SyncEngineActivityNotification());
  EXPECT_EQ(second_calls, 1);
}

// A poll that brought changes refreshes the account soon; one without changes does not.
TEST_F(OmbrelOperationsTest, PollWithChangesSchedulesAnAccountRefresh) {
  Create();
  Status early = plenko::ds::UNKNOWN_STATUS;
  ombrel_->PollForChanges(plenko::ds::PollForChangesOptions(),
                          [&](const plenko::ds::PollForChangesResponse& r) { early = r.status(); });
  EXPECT_EQ(early, plenko::ds::PRECONDITION_FAILED);
  ombrel_->Shutdown(nullptr);
  // A store that was shut down is not started again: the next instance gets its own.
  params_.local_store = CreateSqliteLocalStore(dir_.Join("second.db"), nullptr, nullptr, nullptr);

  options_.set_account_update_delay_msec(1000);
  InitializeFully();
  for (int changes : {0, 3}) {
    plenko::ds::PollForChangesResponse answer;
    ombrel_->PollForChanges(plenko::ds::PollForChangesOptions(),
                            [&](const plenko::ds::PollForChangesResponse& r) { answer = r; });
    executor_.RunUntilIdle();
    sync::SyncEngineTask::Result result(plenko::ds::SUCCESS);
    result.num_changes = changes;
    Complete("poll-FetchTask", std::move(result));
    // The merge of the fetched changes, when the engine runs one.
    for (sync::CreatedTask* merge : factory_.OfType("MergeTask")) {
      if (merge->state->running) merge->state->Complete(plenko::ds::SUCCESS);
    }
    executor_.RunUntilIdle();
    EXPECT_EQ(answer.status(), plenko::ds::SUCCESS);
    EXPECT_EQ(answer.num_changes(), changes);
    executor_.AdvanceTime(absl::Seconds(2));
    EXPECT_EQ(cloud_->get_account.call_count(), changes == 0 ? 0u : 1u);
  }
}

}  // namespace
}  // namespace ombrel
