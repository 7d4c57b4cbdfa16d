// Tests of the revert flow against the real local store, content cache and operation queue: failed
// operations are queued and saved first, then the flow runs in a transaction of its own, as the
// merge task runs it.

#include "client/sync/revert_flow.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "client/base/file_system.h"
#include "client/common/item_util.h"
#include "client/sync/activity_delegate.h"
#include "client/sync/dance_fixture_for_test.h"
#include "client/sync/operation_queue_test_util.h"
#include "client/sync/operation_util.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;
using Event = OperationModificationEvent;

constexpr int64_t kRootFolder = 3;
constexpr int64_t kRevertFile = 40;

// Records the resolutions besides the queue's reports.
class RecordingRevertActivity : public testing::FakeActivityDelegate {
 public:
  void CancelUploadEnd(const Operation& operation, Status status) override {
    canceled.emplace_back(operation.stable_id(), status);
  }
  void NotifyOperationModifications(const std::vector<Event>& modifications) override {
    events.insert(events.end(), modifications.begin(), modifications.end());
  }
  std::vector<std::pair<int64_t, Status>> canceled;
  std::vector<Event> events;
};

struct FailureSpec {
  Status status = plenko::ds::INVALID_ARGUMENT;
  Operation::FailureSource source = Operation::CLOUD_FAILURE;
  int64_t tries = 1;
};

class RevertFlowTest : public testing_support::DanceFixture {
 protected:
  void SetUp() override {
    DanceFixture::SetUp();
    ASSERT_EQ(Persist({testing_support::MakeItem("cloud-root", kRootFolder, "Root", {},
                                                 kFolderMimeType)},
                      TitledPersist()),
              plenko::ds::SUCCESS);
    Await([this](std::function<void()> done) {
      store_->SetRootId("cloud-root", [done](Status status) {
        EXPECT_EQ(status, plenko::ds::SUCCESS);
        done();
      });
    });
  }

  static Item File(const std::string& title, bool trashed = false) {
    Item item = testing_support::MakeItem("cloud-f", kRevertFile, title, {{"cloud-p", kFolderP}});
    item.set_etag("e1");
    item.set_trashed(trashed);
    return item;
  }

  // Queues `operation` (in queue form) and marks it FAILED.
  Status QueueFailed(Operation operation, FailureSpec failure) {
    return InQueueTransaction([&](OperationQueue* queue, TransactionHelper* helper,
                                  ExecutionContext*) {
      StripItemIdsFromOperation(&operation);
      Status status = AppendOrMergeOperation({}, &operation, queue, cache_.get(), helper,
                                             &metrics_, nullptr);
      if (status != plenko::ds::SUCCESS) return status;
      Operation delta;
      delta.set_state(Operation::FAILED);
      delta.set_failed_status(failure.status);
      delta.set_failure_source(failure.source);
      delta.set_failed_try_count(failure.tries);
      return queue->ApplyDelta(queue->Find(queue->back().id()), &delta);
    });
  }

  Status Revert(const RevertCommitFunction& commit = {}) {
    Status result = plenko::ds::UNKNOWN_STATUS;
    RunInContext([&](ExecutionContext* context) {
      TransactionHelper helper(store_.get());
      result = helper.RunInTransaction(&notifications_, context, [&](ExecutionContext* c) {
        return RunRevertFlow(options_, store_.get(), &platform_, thread_.GetTaskExecutor().get(),
                             &activity_, &metrics_, cache_.get(), nullptr, &helper, nullptr, c,
                             commit);
      });
    });
    // What the queue holds now.
    InQueueTransaction([](OperationQueue*, TransactionHelper*, ExecutionContext*) {
      return plenko::ds::SUCCESS;
    });
    return result;
  }

  void WriteEntry(int64_t id, const std::string& text) {
    RunInContext([&](ExecutionContext* context) {
      CacheStream* stream = nullptr;
      ASSERT_EQ(CallSync(&ContentCache::OpenOutputStream, cache_.get(), context, &stream, id),
                plenko::ds::SUCCESS);
      Buffer bytes;
      bytes.Append(text.data(), text.size());
      ChunkedBuffer data;
      data.push_back(std::move(bytes));
      WriteResults results;
      ASSERT_EQ(CallSync(&ContentCache::Write, cache_.get(), context, &results, std::move(data),
                         int64_t{0}, stream),
                plenko::ds::SUCCESS);
      ASSERT_EQ(CallSync0(&ContentCache::Close, cache_.get(), context, &stream),
                plenko::ds::SUCCESS);
    });
  }

  static Operation Update(const Item& initial, const Item& final_item) {
    Operation operation;
    operation.set_stable_id(initial.stable_id());
    *operation.mutable_initial_item() = initial;
    *operation.mutable_final_item() = final_item;
    return operation;
  }
  static Operation Create(const Item& item) {
    Operation operation;
    operation.set_stable_id(item.stable_id());
    *operation.mutable_final_item() = item;
    return operation;
  }

  RecordingRevertActivity activity_;
};

// A metadata change the service refused is undone locally and reported.
TEST_F(RevertFlowTest, FailedUpdatesRestoreTheInitialItem) {
  const struct {
    const char* name;
    Item initial, final_item;
    std::string renamed_title;
    bool was_trashed;
  } cases[] = {
      {"rename", File("Old.txt"), File("New.txt"), "New.txt", false},
      {"trash", File("Old.txt"), File("Old.txt", true), "", true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    activity_.events.clear();
    ASSERT_EQ(Persist({test.final_item}, TitledPersist()), plenko::ds::SUCCESS);
    ASSERT_EQ(QueueFailed(Update(test.initial, test.final_item),
                          {plenko::ds::PERMISSION_DENIED, Operation::CLOUD_FAILURE, 1}),
              plenko::ds::SUCCESS);
    ASSERT_EQ(Revert(), plenko::ds::SUCCESS);
    EXPECT_TRUE(queued_.empty());
    const Item stored = Stored(kRevertFile);
    EXPECT_EQ(stored.title(), "Old.txt");
    EXPECT_FALSE(stored.trashed());
    ASSERT_EQ(activity_.events.size(), 1u);
    const Event& event = activity_.events[0];
    EXPECT_EQ(event.modification_type(), Event::REVERT);
    EXPECT_EQ(event.operation_type(), Event::METADATA_UPDATE);
    EXPECT_EQ(event.failed_status(), plenko::ds::PERMISSION_DENIED);
    EXPECT_EQ(event.item_title(), "Old.txt");
    EXPECT_EQ(event.renamed_title(), test.renamed_title);
    EXPECT_EQ(event.was_trashed(), test.was_trashed);
    EXPECT_EQ(event.item_id_for_move_revert(), "cloud-f");
  }
}

// A failed create and the update queued after it are both reverted, the update first.
TEST_F(RevertFlowTest, DependantsAreRevertedBeforeTheFailedOperation) {
  Item created = testing_support::MakeItem("local-40", kRevertFile, "New.txt",
                                           {{"cloud-p", kFolderP}});
  Item renamed = created;
  renamed.set_title("Renamed.txt");
  ASSERT_EQ(Persist({renamed}, TitledPersist()), plenko::ds::SUCCESS);
  ASSERT_EQ(QueueFailed(Create(created), {}), plenko::ds::SUCCESS);
  ASSERT_EQ(InQueueTransaction([&](OperationQueue* queue, TransactionHelper* helper,
                                   ExecutionContext*) {
              Operation update = Update(created, renamed);
              StripItemIdsFromOperation(&update);
              return AppendOrMergeOperation({}, &update, queue, cache_.get(), helper, &metrics_,
                                            nullptr);
            }),
            plenko::ds::SUCCESS);
  ASSERT_EQ(queued_.size(), 2u);
  ASSERT_EQ(queued_[0].successor_size(), 1);

  ASSERT_EQ(Revert(), plenko::ds::SUCCESS);
  EXPECT_TRUE(queued_.empty());
  ASSERT_EQ(activity_.events.size(), 2u);
  EXPECT_EQ(activity_.events[0].operation_type(), Event::METADATA_UPDATE);
  EXPECT_EQ(activity_.events[1].operation_type(), Event::METADATA_CREATE_OR_COPY);
  EXPECT_EQ(activity_.events[1].item_title(), "New.txt");
  // The created item is gone, a tombstone at most.
  Item stored;
  RunOnThread([&] {
    if (data_source_->GetItemByStableId(kRevertFile, &stored) == plenko::ds::SUCCESS) {
      EXPECT_TRUE(stored.is_tombstone());
    }
  });
}

// A create refused for lack of permission in its folder is queued again under the account root,
// unless it creates a shared store or has been tried too often.
TEST_F(RevertFlowTest, MovableCreateFailuresMoveToTheRoot) {
  Item created = testing_support::MakeItem("local-40", kRevertFile, "New.txt",
                                           {{"cloud-p", kFolderP}});
  ASSERT_EQ(Persist({created}, TitledPersist()), plenko::ds::SUCCESS);
  ASSERT_EQ(QueueFailed(Create(created),
                        {plenko::ds::PERMISSION_DENIED, Operation::CLOUD_FAILURE, 3}),
            plenko::ds::SUCCESS);
  ASSERT_EQ(Revert(), plenko::ds::SUCCESS);
  ASSERT_EQ(queued_.size(), 1u);
  EXPECT_EQ(queued_[0].state(), Operation::QUEUED);
  ASSERT_EQ(queued_[0].final_item().parent_stable_id_size(), 1);
  EXPECT_EQ(queued_[0].final_item().parent_stable_id(0), kRootFolder);
  EXPECT_EQ(Stored(kRevertFile).parent(0), "cloud-root");
  ASSERT_EQ(activity_.events.size(), 1u);
  EXPECT_EQ(activity_.events[0].modification_type(), Event::MOVE_TO_ROOT);

  // The same failure once more than three tries were made is reverted.
  activity_.events.clear();
  ASSERT_EQ(InQueueTransaction([&](OperationQueue* queue, TransactionHelper*, ExecutionContext*) {
              Operation delta;
              delta.set_state(Operation::FAILED);
              delta.set_failed_try_count(4);
              return queue->ApplyDelta(queue->begin(), &delta);
            }),
            plenko::ds::SUCCESS);
  ASSERT_EQ(Revert(), plenko::ds::SUCCESS);
  EXPECT_TRUE(queued_.empty());
  ASSERT_EQ(activity_.events.size(), 1u);
  EXPECT_EQ(activity_.events[0].modification_type(), Event::REVERT);
}

// Content the service refused for good is saved in the lost-and-found folder.
TEST_F(RevertFlowTest, FailedUploadIsCopiedToLostAndFound) {
  options_.set_lost_and_found_path(dir_.Join("rescued"));
  Item file = File("Doc.txt");
  LocalContentEntry entry;
  entry.set_id(700);
  StoreContentEntry(entry, &file);
  ASSERT_EQ(Persist({file}, TitledPersist()), plenko::ds::SUCCESS);
  WriteEntry(700, "unsaved");
  Operation upload;
  upload.set_stable_id(kRevertFile);
  upload.mutable_content_upload()->set_title("Doc.txt");
  *upload.mutable_content_upload()->mutable_content_entry() = entry;
  ASSERT_EQ(QueueFailed(upload, {plenko::ds::INVALID_ARGUMENT, Operation::CLOUD_FAILURE, 1}),
            plenko::ds::SUCCESS);

  ASSERT_EQ(Revert(), plenko::ds::SUCCESS);
  EXPECT_TRUE(queued_.empty());
  ASSERT_EQ(activity_.events.size(), 1u);
  const Event& event = activity_.events[0];
  EXPECT_EQ(event.operation_type(), Event::CONTENT_UPDATE);
  EXPECT_EQ(event.modification_type(), Event::COPY_TO_LOST_AND_FOUND);
  EXPECT_EQ(event.lost_and_found_file_name(), "Doc.txt");
  std::ifstream in(filesystem::JoinPath(dir_.Join("rescued"), "Doc.txt"), std::ios::binary);
  std::stringstream rescued;
  rescued << in.rdbuf();
  EXPECT_EQ(rescued.str(), "unsaved");
}

// A canceled upload becomes a do-not-upload mark, once, even when the commit leaves the failed
// upload in the queue: the flow ends and the upload never runs.
TEST_F(RevertFlowTest, CanceledUploadIsMarkedDoNotUploadOnce) {
  Item file = File("Doc.txt");
  LocalContentEntry entry;
  entry.set_id(710);
  StoreContentEntry(entry, &file);
  ASSERT_EQ(Persist({file}, TitledPersist()), plenko::ds::SUCCESS);
  Operation upload;
  upload.set_stable_id(kRevertFile);
  upload.mutable_content_upload()->set_title("Doc.txt");
  *upload.mutable_content_upload()->mutable_content_entry() = entry;
  ASSERT_EQ(QueueFailed(upload, {plenko::ds::ITEM_UPLOAD_CANCELED, Operation::LOCAL_FAILURE, 1}),
            plenko::ds::SUCCESS);

  std::vector<MutateItemRequest> commits;
  // Stores the property and nothing else, leaving the queue as it is.
  auto commit = [&](std::unique_ptr<MutateItemRequest> request, CommitOptions commit_options,
                    OperationQueue*, plenko::ds::MutateItemResponse*,
                    ExecutionContext* context) {
    EXPECT_FALSE(commit_options.keep_unchanged_local_title);
    EXPECT_TRUE(commit_options.from_revert_flow);
    commits.push_back(*request);
    std::unique_ptr<Item> item;
    Status status =
        CallSync(&LocalStore::GetItemByStableId, store_.get(), context, &item, kRevertFile);
    if (status != plenko::ds::SUCCESS) return status;
    SetBoolLocalOnlyProperty("do-not-upload", true, item.get());
    std::unique_ptr<Item> stored;
    return CallSync(&LocalStore::PersistItem, store_.get(), context, &stored, *item,
                    LocalStore::PersistOptions{}, testing_support::kTestLocation);
  };
  ASSERT_EQ(Revert(commit), plenko::ds::SUCCESS);
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].type(), MutateItemRequest::UPDATE_ITEM);
  EXPECT_EQ(commits[0].stable_id(), kRevertFile);
  ASSERT_EQ(commits[0].property_to_set_size(), 1);
  EXPECT_EQ(commits[0].property_to_set(0).key(), "do-not-upload");
  EXPECT_TRUE(IsDoNotUpload(Stored(kRevertFile)));
  EXPECT_TRUE(queued_.empty());
  EXPECT_EQ(activity_.canceled,
            (std::vector<std::pair<int64_t, Status>>{{kRevertFile, plenko::ds::SUCCESS}}));
  EXPECT_TRUE(activity_.events.empty());

  // A failing commit fails the flow, and the transaction keeps nothing of it.
  ASSERT_EQ(QueueFailed(upload, {plenko::ds::ITEM_UPLOAD_CANCELED, Operation::LOCAL_FAILURE, 1}),
            plenko::ds::SUCCESS);
  activity_.canceled.clear();
  EXPECT_EQ(Revert([](std::unique_ptr<MutateItemRequest>, CommitOptions, OperationQueue*,
                      plenko::ds::MutateItemResponse*,
                      ExecutionContext*) { return plenko::ds::COMMIT_FLOW_ERROR; }),
            plenko::ds::COMMIT_FLOW_ERROR);
  EXPECT_EQ(queued_.size(), 1u);
  EXPECT_TRUE(activity_.canceled.empty());
}

// A content upload refused in its folder is re-created as a new file there, or under the root
// when the folder refuses that too; the new file uploads the same content.
TEST_F(RevertFlowTest, MovableUploadFailureRecreatesTheFile) {
  const struct {
    const char* name;
    Status in_folder;
    std::string parent;
    Event::ModificationType modification;
  } cases[] = {
      {"in its folder", plenko::ds::SUCCESS, "cloud-p", Event::RECREATE_UNDER_PARENT},
      {"under the root", plenko::ds::UNAVAILABLE_RESOURCE, "cloud-root", Event::MOVE_TO_ROOT},
  };
  int64_t round = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    activity_.events.clear();
    const int64_t entry_id = 730 + ++round;
    Item file = File("Doc.txt");
    LocalContentEntry entry;
    entry.set_id(entry_id);
    StoreContentEntry(entry, &file);
    ASSERT_EQ(Persist({file}, TitledPersist()), plenko::ds::SUCCESS);
    WriteEntry(entry_id, "kept");
    Operation upload;
    upload.set_stable_id(kRevertFile);
    upload.mutable_content_upload()->set_title("Doc.txt");
    *upload.mutable_content_upload()->mutable_content_entry() = entry;
    ASSERT_EQ(QueueFailed(upload, {plenko::ds::PERMISSION_DENIED, Operation::CLOUD_FAILURE, 2}),
              plenko::ds::SUCCESS);

    std::vector<std::string> parents_asked;
    int64_t created_id = 0;
    // Creates the file under the asked parent, as the commit flow would.
    auto commit = [&](std::unique_ptr<MutateItemRequest> request, CommitOptions commit_options,
                      OperationQueue*, plenko::ds::MutateItemResponse* response,
                      ExecutionContext* context) {
      EXPECT_TRUE(commit_options.keep_unchanged_local_title);
      EXPECT_EQ(request->type(), MutateItemRequest::CREATE_ITEM);
      parents_asked.push_back(request->parent(0));
      if (request->parent(0) == "cloud-p" && test.in_folder != plenko::ds::SUCCESS) {
        return test.in_folder;
      }
      Status status = CallSync(&LocalStore::IncrementLocalCounterByDelta, store_.get(), context,
                               &created_id, int64_t{1});
      if (status != plenko::ds::SUCCESS) return status;
      Item created = testing_support::MakeItem(
          "local-" + std::to_string(created_id), created_id, request->title(),
          {{request->parent(0), request->parent(0) == "cloud-p" ? kFolderP : kRootFolder}},
          request->mime_type());
      SetStringLocalOnlyProperty("local-title", "Doc (re-created).txt", &created);
      std::unique_ptr<Item> stored;
      status = CallSync(&LocalStore::PersistItem, store_.get(), context, &stored, created,
                        LocalStore::PersistOptions{}, testing_support::kTestLocation);
      if (status == plenko::ds::SUCCESS) *response->mutable_item() = *stored;
      return status;
    };
    ASSERT_EQ(Revert(commit), plenko::ds::SUCCESS);
    EXPECT_EQ(parents_asked.back(), test.parent);
    ASSERT_EQ(queued_.size(), 1u);
    EXPECT_EQ(queued_[0].stable_id(), created_id);
    EXPECT_EQ(queued_[0].state(), Operation::QUEUED);
    EXPECT_EQ(queued_[0].content_upload().content_entry().id(), entry_id);
    const Item recreated = Stored(created_id);
    EXPECT_EQ(GetContentCacheId(recreated), entry_id);
    EXPECT_EQ(GetLocalContentSize(recreated), 4);
    // Only the re-creation is reported, not the revert of the failed upload.
    ASSERT_EQ(activity_.events.size(), 1u);
    EXPECT_EQ(activity_.events[0].modification_type(), test.modification);
    EXPECT_EQ(activity_.events[0].item_title(), "Doc.txt");
    // Clear the queue for the next round.
    ASSERT_EQ(InQueueTransaction([&](OperationQueue* queue, TransactionHelper* helper,
                                     ExecutionContext*) {
                EraseOperation(queue->begin(), queue, cache_.get(), helper);
                return plenko::ds::SUCCESS;
              }),
              plenko::ds::SUCCESS);
  }
}

// The same through the real commit flow.
TEST_F(RevertFlowTest, CanceledUploadThroughTheCommitFlowEnds) {
  Item file = File("Doc.txt");
  LocalContentEntry entry;
  entry.set_id(720);
  StoreContentEntry(entry, &file);
  ASSERT_EQ(Persist({file}, TitledPersist()), plenko::ds::SUCCESS);
  WriteEntry(720, "local");
  Operation upload;
  upload.set_stable_id(kRevertFile);
  upload.mutable_content_upload()->set_title("Doc.txt");
  *upload.mutable_content_upload()->mutable_content_entry() = entry;
  ASSERT_EQ(QueueFailed(upload, {plenko::ds::ITEM_UPLOAD_CANCELED, Operation::LOCAL_FAILURE, 1}),
            plenko::ds::SUCCESS);
  ASSERT_EQ(Revert(), plenko::ds::SUCCESS);
  EXPECT_TRUE(IsDoNotUpload(Stored(kRevertFile)));
  EXPECT_TRUE(queued_.empty());
  EXPECT_EQ(activity_.canceled,
            (std::vector<std::pair<int64_t, Status>>{{kRevertFile, plenko::ds::SUCCESS}}));
}

TEST_F(RevertFlowTest, NothingFailedChangesNothing) {
  ASSERT_EQ(Persist({File("Doc.txt")}, TitledPersist()), plenko::ds::SUCCESS);
  ASSERT_EQ(InQueueTransaction([&](OperationQueue* queue, TransactionHelper* helper,
                                   ExecutionContext*) {
              Operation update = Update(File("Doc.txt"), File("Other.txt"));
              StripItemIdsFromOperation(&update);
              return AppendOrMergeOperation({}, &update, queue, cache_.get(), helper, &metrics_,
                                            nullptr);
            }),
            plenko::ds::SUCCESS);
  ASSERT_EQ(Revert(), plenko::ds::SUCCESS);
  EXPECT_EQ(queued_.size(), 1u);
  EXPECT_TRUE(activity_.events.empty());
  EXPECT_EQ(Stored(kRevertFile).title(), "Doc.txt");
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
