// Crash safety of the whole sync library over the in-memory cloud store. A child process runs the
// library on disk through creates, writes, flushes, closes and renames while the cloud applies
// nothing (its first push is parked in flight, every later one refused), reporting each answer
// SUCCESS to the parent before it goes on. The parent kills it with SIGKILL at a point drawn from a
// seeded table (after an answered mutation, between a write and its flush, with the push parked),
// restarts the library on the same folder over a fresh store seeded alike (its id counter past the
// child's), lets it push, and checks the cloud: every acknowledged create is there exactly once,
// every acknowledged rename has its title, every acknowledged flush or close has its bytes.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/crash_test_content_for_test.h"
#include "client/base/killed_child_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/fake_cloud_store/library_on_disk_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
// Named, so that a unity build of this folder's tests keeps these helpers apart from theirs.
namespace library_crash {
namespace {

using testing_support::LibraryOnDisk;
using testing_support::SeededStore;

// What the child reports, packed into one value: the step and the file's index.
enum Step : int64_t { kCreated = 1, kWritten, kFlushed, kClosed, kRenamed };

int64_t Pack(Step step, int64_t file) { return (static_cast<int64_t>(step) << 32) | file; }
Step StepOf(int64_t report) { return static_cast<Step>(report >> 32); }
int64_t FileOf(int64_t report) { return report & 0xFFFFFFFF; }

// The bytes of file `file`: the flush writes version 1 (`FirstSize` bytes); the close then
// overwrites its second half with version 2 and extends the file by as much.
int64_t FirstSize(int64_t file) { return 3000 + 97 * file; }
int64_t SecondOffset(int64_t file) { return FirstSize(file) / 2; }
std::string FinalBytes(int64_t file) {
  return VersionBytes(file, 1, 0, SecondOffset(file)) + VersionBytes(file, 2, SecondOffset(file), FirstSize(file));
}
std::string Title(int64_t file, bool renamed) { return absl::StrCat(renamed ? "renamed-" : "file-", file, ".txt"); }

// The ids the child's store hands out stay below this; the restarted store's start here.
constexpr int64_t kRestartIdStart = 1000000;

[[noreturn]] void ChangeFilesUntilKilled(const std::string& root, int report_fd) {
  LibraryOnDisk::fail_fast = true;
  std::shared_ptr<FakeCloudStore> store = SeededStore();
  FakeCloudStore::HeldMutation in_flight;
  store->held_mutation_ = &in_flight;
  store->mutation_status_ = plenko::ds::TEMPORARILY_UNAVAILABLE;
  LibraryOnDisk library(root, store);
  library.Start();
  for (int64_t file = 0;; ++file) {
    const plenko::ds::MutateItemResponse created = library.CreateItem(Title(file, false), "text/plain", library.root());
    LibraryOnDisk::Require(created.status() == plenko::ds::SUCCESS);
    const int64_t stable_id = created.item().stable_id();
    ReportToParent(report_fd, Pack(kCreated, file));

    const std::shared_ptr<ContentContext> content = library.Open(stable_id);
    LibraryOnDisk::Require(library.Write(content, 0, VersionBytes(file, 1, 0, FirstSize(file))) == plenko::ds::SUCCESS);
    ReportToParent(report_fd, Pack(kWritten, file));
    LibraryOnDisk::Require(library.Flush(content) == plenko::ds::SUCCESS);
    ReportToParent(report_fd, Pack(kFlushed, file));
    LibraryOnDisk::Require(library.Write(content, SecondOffset(file),
                                         VersionBytes(file, 2, SecondOffset(file), FirstSize(file))) ==
                           plenko::ds::SUCCESS);
    LibraryOnDisk::Require(library.Close(content) == plenko::ds::SUCCESS);
    ReportToParent(report_fd, Pack(kClosed, file));

    LibraryOnDisk::Require(library.RenameAndMove(stable_id, Title(file, true)) == plenko::ds::SUCCESS);
    ReportToParent(report_fd, Pack(kRenamed, file));
  }
}

// What the child was told of one file.
struct Acknowledged {
  bool flushed = false;
  bool closed = false;
  bool renamed = false;
};

std::map<int64_t, Acknowledged> ByFile(const std::vector<int64_t>& reports) {
  std::map<int64_t, Acknowledged> files;
  for (int64_t report : reports) {
    Acknowledged& file = files[FileOf(report)];
    if (StepOf(report) == kFlushed) file.flushed = true;
    if (StepOf(report) == kClosed) file.closed = true;
    if (StepOf(report) == kRenamed) file.renamed = true;
  }
  return files;
}

// The cloud's live items of file `file`, under either of its titles.
std::vector<const plenko::ds::Item*> CloudItemsOf(const FakeCloudStore& store, int64_t file) {
  std::vector<const plenko::ds::Item*> found;
  for (const auto& [id, item] : store.items_) {
    if (!item.trashed() && (item.title() == Title(file, false) || item.title() == Title(file, true))) {
      found.push_back(&item);
    }
  }
  return found;
}

std::string CloudContent(const FakeCloudStore& store, const plenko::ds::Item& item) {
  const Buffer* bytes = store.FindContent(item.head_revision_id());
  return bytes == nullptr ? "" : std::string(bytes->AsStringView());
}

void ExpectAcknowledgedFile(const FakeCloudStore& store, int64_t file, const Acknowledged& ack) {
  SCOPED_TRACE(absl::StrCat("file ", file));
  const std::vector<const plenko::ds::Item*> items = CloudItemsOf(store, file);
  ASSERT_EQ(items.size(), 1u) << "an acknowledged create is lost or pushed twice";
  const plenko::ds::Item& item = *items[0];
  if (ack.renamed) {
    EXPECT_EQ(item.title(), Title(file, true));
  }
  if (!ack.flushed) return;
  const std::string content = CloudContent(store, item);
  if (ack.closed) {
    EXPECT_EQ(content, FinalBytes(file));
    return;
  }
  // A close that was not acknowledged may have written part of version 2 over version 1.
  ASSERT_GE(content.size(), static_cast<size_t>(FirstSize(file)));
  EXPECT_EQ(FirstByteOfNeitherVersion(content, file, FirstSize(file), SecondOffset(file)), -1);
}

TEST(SyncOverFakeCloudStoreCrashTest, KilledLibraryLosesNothingAcknowledgedAndPushesEachOnce) {
  TempDirForTest dir;
  int round = 0;
  for (int64_t wanted : KillPoints(/*rounds=*/6, /*most=*/12)) {
    SCOPED_TRACE(absl::StrCat("round ", round, ": kill after ", wanted, " reports"));
    const std::string root = dir.Join(absl::StrCat("account-", round++));
    const KilledChild child =
        RunChildUntilKilled(wanted, [&](int report_fd) { ChangeFilesUntilKilled(root, report_fd); });
    ASSERT_TRUE(WIFSIGNALED(child.wait_status) && WTERMSIG(child.wait_status) == SIGKILL)
        << "the child ended on its own: " << child.wait_status;
    ASSERT_GE(static_cast<int64_t>(child.reports.size()), wanted);

    std::shared_ptr<FakeCloudStore> store = SeededStore();
    store->next_cloud_id_ = kRestartIdStart;
    {
      LibraryOnDisk library(root, store);
      library.Start();
      library.Settle();
    }
    const std::map<int64_t, Acknowledged> acknowledged = ByFile(child.reports);
    for (const auto& [file, ack] : acknowledged) ExpectAcknowledgedFile(*store, file, ack);
    // Nothing the child did not finish shows twice either.
    const int64_t next = acknowledged.empty() ? 0 : acknowledged.rbegin()->first + 1;
    EXPECT_LE(CloudItemsOf(*store, next).size(), 1u);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace library_crash
}  // namespace ombrel
