// A task factory for engine tests: every task it creates is a FakeTask (see
// fake_sync_engine_task_for_test.h) that the test completes by hand, and every creation is recorded
// with the arguments the engine passed, so that tests see which tasks the engine made and with
// what.
//
// Threading: used on the test's executor thread only.

#ifndef CLIENT_SYNC_FAKE_SYNC_ENGINE_TASK_FACTORY_FOR_TEST_H_
#define CLIENT_SYNC_FAKE_SYNC_ENGINE_TASK_FACTORY_FOR_TEST_H_

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/sync/fake_sync_engine_task_for_test.h"
#include "client/sync/sync_engine_task_factory.h"

namespace ombrel {
namespace sync {

// One task the engine created, with the arguments the test may check. Records keep their address.
struct CreatedTask {
  std::string type;
  std::shared_ptr<FakeTaskState> state;
  plenko::ds::PollForChangesOptions poll_options;
  bool startup = false;
  std::vector<std::string> item_ids;
  TokenBucket* token_bucket = nullptr;
  FetchTaskDelegate* fetch_delegate = nullptr;
  PushTaskOptions push_options;
  PushDelegate* push_delegate = nullptr;
  SyncEngineClient* client = nullptr;
  std::string push_type;
  FetchItemsDelegate* fetch_items_delegate = nullptr;
  std::shared_ptr<MergeContext> merge_input;
  // Content tasks.
  OpenMode open_mode = OPEN_FOR_READ;
  int64_t stable_id = 0;
  LocalContentEntry entry;
  std::shared_ptr<ContentContext> content;
  FetchContentContext fetch_context;
  int64_t request_id = 0;
  FetchContentRequest fetch_request;
  int64_t offset = 0;
  int64_t length = 0;
  int32_t write_mode = -1;
  std::string data;
  plenko::ds::ThumbnailRequest thumbnail_request;
  bool download_for_cache = false;
  // Commit and pessimistic tasks: the request, and what else they were given.
  std::shared_ptr<MutateItemRequest> mutate_request;
  CommitOptions commit_options;
  CommitFlowDelegate* commit_flow_delegate = nullptr;
  CloudStore* cloud_store = nullptr;
};

class FakeSyncEngineTaskFactory : public SyncEngineTaskFactory {
 public:
  // The tasks created so far, oldest first, and those of one type.
  std::deque<CreatedTask>& created() { return created_; }
  std::vector<CreatedTask*> OfType(const std::string& type) {
    std::vector<CreatedTask*> tasks;
    for (CreatedTask& task : created_) {
      if (task.type == type) tasks.push_back(&task);
    }
    return tasks;
  }
  // Called with every new task before the engine gets it, to script its answers.
  std::function<void(CreatedTask&)> on_create;

  TaskPtr CreateInitTask(TypeId type, TaskContext*, UploadTracker*,
                         options::InitializeOptions*) override {
    return Record(std::move(type), {});
  }
  TaskPtr CreatePostInitTask(TypeId type, ExecutionContextPool*, LocalStore*,
                             ContentContextCache*, ContentCache*, ItemDownloadManager*,
                             ActivityDelegate*, SyncEngineClient*, MetricsDelegate*, Platform*,
                             options::InitializeOptions) override {
    return Record(std::move(type), {});
  }
  TaskPtr CreateFetchTask(TypeId type, const plenko::ds::PollForChangesOptions& options,
                          bool startup, std::vector<std::string> item_ids, TaskContext* context,
                          SteadyTimePoint, TokenBucket* token_bucket,
                          FetchTaskDelegate* delegate) override {
    CreatedTask task;
    task.poll_options = options;
    task.startup = startup;
    task.item_ids = std::move(item_ids);
    task.client = context->client;
    task.token_bucket = token_bucket;
    task.fetch_delegate = delegate;
    return Record(std::move(type), std::move(task));
  }
  TaskPtr CreateSubscriptionTask(TypeId type, TaskContext*) override {
    return Record(std::move(type), {});
  }
  TaskPtr CreateOpenTask(TypeId type, OpenMode mode, int64_t stable_id,
                         const LocalContentEntry& entry, TaskContext*) override {
    CreatedTask task;
    task.open_mode = mode;
    task.stable_id = stable_id;
    task.entry = entry;
    return Record(std::move(type), std::move(task));
  }
  std::unique_ptr<FetchContentTask> CreateFetchContentTask(
      TypeId type, std::shared_ptr<ContentContext> content, FetchContentContext fetch_context,
      TaskContext*, int64_t request_id, FetchContentRequest request) override {
    CreatedTask task;
    task.content = content;
    task.fetch_context = fetch_context;
    task.request_id = request_id;
    task.fetch_request = std::move(request);
    std::unique_ptr<FakeTask> fake = Record(std::move(type), std::move(task));
    fake->state().content_context = static_cast<ContentContextImpl*>(content.get());
    return fake;
  }
  TaskPtr CreateReadContentTask(TypeId type, TypeId, std::shared_ptr<ContentContext> content,
                                int64_t offset, int64_t length, TaskContext*) override {
    CreatedTask task;
    task.content = std::move(content);
    task.offset = offset;
    task.length = length;
    return Record(std::move(type), std::move(task));
  }
  TaskPtr CreateWriteContentTask(TypeId type, std::shared_ptr<ContentContext> content,
                                 int32_t write_mode, int64_t offset, Buffer data,
                                 TaskContext*) override {
    CreatedTask task;
    task.content = std::move(content);
    task.write_mode = write_mode;
    task.offset = offset;
    task.data = std::string(data.AsStringView());
    return Record(std::move(type), std::move(task));
  }
  TaskPtr CreateCloseTask(TypeId type, std::shared_ptr<ContentContext> content,
                          TaskContext*) override {
    CreatedTask task;
    task.content = std::move(content);
    return Record(std::move(type), std::move(task));
  }
  TaskPtr CreateFetchThumbnailTask(TypeId type, bool download_for_cache,
                                   const plenko::ds::ThumbnailRequest& request,
                                   TaskContext*) override {
    CreatedTask task;
    task.download_for_cache = download_for_cache;
    task.thumbnail_request = request;
    return Record(std::move(type), std::move(task));
  }
  TaskPtr CreateCommitTask(TypeId type, TaskContext* context,
                           CommitFlowDelegate* commit_flow_delegate,
                           std::unique_ptr<MutateItemRequest> request,
                           CommitOptions options) override {
    CreatedTask task;
    task.client = context->client;
    task.commit_flow_delegate = commit_flow_delegate;
    task.mutate_request = std::move(request);
    task.commit_options = options;
    return Record(std::move(type), std::move(task));
  }
  TaskPtr CreatePessimisticTask(TypeId type, const MutateItemRequest& request,
                                CloudStore* cloud_store) override {
    CreatedTask task;
    task.mutate_request = std::make_shared<MutateItemRequest>(request);
    task.cloud_store = cloud_store;
    return Record(std::move(type), std::move(task));
  }
  TaskPtr CreatePushTask(TypeId type, PushTaskOptions push_options,
                         const options::InitializeOptions&, PushDelegate* push_delegate,
                         TaskContext*) override {
    CreatedTask task;
    task.push_options = push_options;
    task.push_delegate = push_delegate;
    return Record(std::move(type), std::move(task));
  }
  TaskPtr CreateMergeTask(TypeId type, TypeId push_type, TaskContext context,
                          FetchItemsDelegate* fetch_items_delegate, UploadTracker*,
                          ItemUtilContext, MergeContext input) override {
    CreatedTask task;
    task.client = context.client;
    task.push_type = push_type.name();
    task.fetch_items_delegate = fetch_items_delegate;
    task.merge_input = std::make_shared<MergeContext>(std::move(input));
    return Record(std::move(type), std::move(task));
  }

 private:
  std::unique_ptr<FakeTask> Record(TypeId type, CreatedTask task) {
    auto [fake, state] = MakeFakeTask(type.name());
    task.type = type.name();
    task.state = state;
    created_.push_back(std::move(task));
    if (on_create) on_create(created_.back());
    return std::move(fake);
  }

  std::deque<CreatedTask> created_;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_FAKE_SYNC_ENGINE_TASK_FACTORY_FOR_TEST_H_
