// Test environment of the crash tests of tasks that write the local store: over a merge fixture
// (or a fixture derived from one), the stores open through the fault-injecting SQLite file system,
// which the test arms to fail the Nth write from a chosen point on, and checks of what a failed
// transaction may leave behind. The input both the merge and the push crash tests start from is a
// local rename of the fixture's file, queued.

#ifndef CLIENT_SYNC_STORE_CRASH_FIXTURE_FOR_TEST_H_
#define CLIENT_SYNC_STORE_CRASH_FIXTURE_FOR_TEST_H_

#include <optional>

#include "client/common/sqlite_fault_vfs_for_test.h"
#include "client/sync/merge_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace testing_support {

template <typename Fixture>
class StoreCrashFixture : public Fixture {
 protected:
  void BeforeStart() override { vfs_.emplace(0); }
  void TearDown() override {
    Fixture::TearDown();
    vfs_.reset();
  }

  // Fails the `fail_at`-th write or sync of the store from now on, and every later one (0: none).
  void FailAt(int fail_at) {
    this->RunOnThread([this, fail_at] { vfs_->FailAt(fail_at); });
  }

  // Every queued operation that carries an item has that item stored.
  void ExpectQueuedItemsStored() {
    for (const Operation& operation : this->QueuedOperations()) {
      if (!operation.has_final_item()) continue;
      plenko::ds::Item item;
      this->RunOnThread([&] {
        EXPECT_EQ(this->data_source_->GetItemByStableId(operation.stable_id(), &item),
                  plenko::ds::SUCCESS)
            << operation.stable_id();
      });
    }
  }

  // Queues the local rename of the file to "Renamed.txt".
  void QueueFileRename() {
    const plenko::ds::Item renamed =
        MakeItem("cloud-f", kMergeFile, "Renamed.txt", {{"cloud-p", kMergeFolder}});
    this->QueueLocally(MergeFixture::FileOperation(&renamed));
  }

  std::optional<sql::FaultInjectingVfs> vfs_;
};

}  // namespace testing_support
}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_STORE_CRASH_FIXTURE_FOR_TEST_H_
