// Tests of the do-not-upload bit, set and cleared by updates committed through the commit flow
// against the real local store and content cache (see commit_flow_fixture_for_test.h).

#include "client/sync/do_not_upload.h"

#include <memory>
#include <string>
#include <vector>

#include "client/base/log_capture_for_test.h"
#include "client/common/item_util.h"
#include "client/sync/commit_flow_fixture_for_test.h"
#include "client/sync/operation_util.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;
using testing_support::MakeItem;

constexpr int64_t kBitParent = testing_support::CommitFlowFixture::kFlowFolder;

class DoNotUploadTest : public testing_support::CommitFlowFixture {
 protected:
  void SetUp() override {
    CommitFlowFixture::SetUp();
    options_.set_enable_do_not_upload_folders(true);
  }

  // A new folder holding a new file with a cache entry and a trashed new file; all queued.
  void CreateSubtree() {
    folder_ = Create(CreateRequest("Dir", kBitParent, kFolderMimeType));
    MutateItemRequest file = CreateRequest("A.txt", folder_);
    file.set_create_content_cache_entry(true);
    file_ = Create(file);
    trashed_ = Create(CreateRequest("Gone.txt", folder_));
    ASSERT_GT(trashed_, 0);
    Item gone = Stored(trashed_);
    gone.set_trashed(true);
    ASSERT_EQ(Persist({gone}, Generate()), Status::SUCCESS);
  }

  Status SetBit(int64_t stable_id, bool value, bool fail_after = false) {
    MutateItemRequest request = UpdateRequest(stable_id);
    if (value) {
      SetProperty("do-not-upload", true, &request);
    } else {
      request.add_property_to_remove("do-not-upload");
    }
    return Commit(request, nullptr, fail_after);
  }

  std::vector<OpType> KindsFor(int64_t stable_id) const {
    std::vector<OpType> kinds;
    for (const Operation& operation : QueuedFor(stable_id)) {
      kinds.push_back(GetOperationType(operation));
    }
    return kinds;
  }

  int64_t folder_ = 0;
  int64_t file_ = 0;
  int64_t trashed_ = 0;
};

TEST_F(DoNotUploadTest, SettingHidesTheSubtreeAndClearingQueuesItAgain) {
  CreateSubtree();
  ASSERT_EQ(SetBit(folder_, true), Status::SUCCESS);
  EXPECT_TRUE(queued_.empty());
  for (int64_t stable_id : {folder_, file_, trashed_}) {
    EXPECT_TRUE(IsDoNotUpload(Stored(stable_id))) << stable_id;
  }
  EXPECT_TRUE(IsLocked(file_ - 1));

  ASSERT_EQ(SetBit(folder_, false), Status::SUCCESS);
  EXPECT_EQ(KindsFor(folder_), std::vector<OpType>{METADATA_CREATE_OR_COPY});
  EXPECT_EQ(KindsFor(file_), (std::vector<OpType>{METADATA_CREATE_OR_COPY, CONTENT_UPDATE}));
  // What the user removed stays local.
  EXPECT_TRUE(KindsFor(trashed_).empty());
  EXPECT_FALSE(IsDoNotUpload(Stored(folder_)));
  EXPECT_FALSE(IsDoNotUpload(Stored(file_)));
  EXPECT_TRUE(IsDoNotUpload(Stored(trashed_)));
  // The queued upload keeps the content now; the lock is gone with the commit.
  EXPECT_FALSE(IsLocked(file_ - 1));
  absl::MutexLock lock(&metrics_.mu);
  EXPECT_TRUE(metrics_.failed_checks.empty());
}

TEST_F(DoNotUploadTest, ARolledBackMarkGivesTheContentBackToEviction) {
  CreateSubtree();
  ASSERT_EQ(SetBit(folder_, true, /*fail_after=*/true), Status::GENERIC_ERROR);
  EXPECT_FALSE(IsLocked(file_ - 1));
  EXPECT_FALSE(IsDoNotUpload(Stored(file_)));
}

TEST_F(DoNotUploadTest, ClearingOnACloudItemSendsAllItsMetadataAgain) {
  Item hidden = MakeItem("cloud-h", 40, "Hidden", {{"cloud-p", kBitParent}}, kFolderMimeType);
  SetBoolLocalOnlyProperty("do-not-upload", true, &hidden);
  ASSERT_EQ(Persist({hidden}, Generate()), Status::SUCCESS);
  ASSERT_EQ(SetBit(40, false), Status::SUCCESS);
  std::vector<Operation> queued = QueuedFor(40);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(GetOperationType(queued[0]), METADATA_UPDATE);
  EXPECT_TRUE(queued[0].update_all_metadata());
  EXPECT_EQ(queued[0].final_item().title(), "Hidden");
}

TEST_F(DoNotUploadTest, AutomaticBitFollowsTheNewPlace) {
  options_.set_compute_do_not_upload_automatically(true);
  const int64_t hidden = Create(CreateRequest("Build.tmp", kBitParent, kFolderMimeType));
  ASSERT_TRUE(IsDoNotUpload(response_.item()));
  const int64_t fresh = Create(CreateRequest("Fresh.txt", kBitParent));

  // The service holds the uploaded file: it cannot disappear into a local folder. The refusal
  // names the request without its access keys.
  std::shared_ptr<LogCapture> log = LogCapture::Install();
  MutateItemRequest move_cloud = UpdateRequest(kFlowFile);
  move_cloud.add_parent_stable_ids_to_remove(kBitParent);
  move_cloud.add_parent_stable_ids_to_add(hidden);
  plenko_storage::AuthorizedItemId* key = move_cloud.add_authorized_item_id();
  key->set_id("cloud-f");
  key->set_resource_key("secret-key");
  EXPECT_EQ(Commit(move_cloud), Status::CANT_MOVE_CLOUD_ITEM_INTO_DO_NOT_UPLOAD_FOLDER);
  EXPECT_EQ(log->Count("Can't move cloud item to do-not-upload folder, request: "), 1);
  EXPECT_EQ(log->Count("secret-key"), 0);

  // A file whose create still waits just stays local.
  MutateItemRequest move_fresh = UpdateRequest(fresh);
  move_fresh.add_parent_stable_ids_to_remove(kBitParent);
  move_fresh.add_parent_stable_ids_to_add(hidden);
  ASSERT_EQ(Commit(move_fresh), Status::SUCCESS);
  EXPECT_TRUE(IsDoNotUpload(Stored(fresh)));
  EXPECT_TRUE(QueuedFor(fresh).empty());
}

TEST_F(DoNotUploadTest, AClearDuringAnUploadCancelChangesNothing) {
  CreateSubtree();
  ASSERT_EQ(SetBit(file_, true), Status::SUCCESS);
  upload_tracker_.Insert(file_);
  ASSERT_EQ(SetBit(file_, false), Status::SUCCESS);
  EXPECT_TRUE(QueuedFor(file_).empty());
  EXPECT_TRUE(IsLocked(file_ - 1));
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
