// Crash safety of local changes made through the sync engine. A child process runs the real engine
// (the product's task factory, a SQLite item store and a disk content cache on temporary files, a
// scripted cloud that never answers, so that pushed operations stay PROCESSING) through creates,
// writes, flushes, closes and renames, reporting each answer SUCCESS to the parent before it goes
// on. The parent kills it with SIGKILL at a point drawn from a seeded table, starts a new engine on
// the same files and checks, right after that engine's start-up task, exactly what the child was
// told had succeeded: every acknowledged change is stored and queued, every acknowledged flush or
// close has its bytes cached and its upload queued, nothing is left PROCESSING, and no change shows
// half-applied (an item without its queued operation, an operation without its item).

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/crash_test_content_for_test.h"
#include "client/base/killed_child_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/item_util.h"
#include "client/sync/engine_on_disk_for_test.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
// Named, so that a unity build of this folder's tests keeps these helpers apart from theirs.
namespace engine_crash {
namespace {

using plenko::ds::Status;
using testing_support::EngineOnDisk;

constexpr int64_t kFolderStableId = 1;

// What the child reports, packed into one value: the step, the file's index and its stable id.
enum Step : int64_t { kCreated = 1, kFlushed, kClosed, kRenamed };

int64_t Pack(Step step, int64_t file, int64_t stable_id) {
  return (static_cast<int64_t>(step) << 48) | (file << 24) | stable_id;
}
Step StepOf(int64_t report) { return static_cast<Step>(report >> 48); }
int64_t FileOf(int64_t report) { return (report >> 24) & 0xFFFFFF; }
int64_t StableIdOf(int64_t report) { return report & 0xFFFFFF; }

// The bytes of file `file`: the flush writes version 1 (`FirstSize` bytes); the close then
// overwrites its second half with version 2 and extends the file by as much. Never 0, so that a
// hole never passes for written content.
int64_t FirstSize(int64_t file) { return 20000 + 997 * file; }
int64_t SecondOffset(int64_t file) { return FirstSize(file) / 2; }
int64_t FinalSize(int64_t file) { return SecondOffset(file) + FirstSize(file); }
std::string Title(int64_t file, bool renamed) {
  return absl::StrCat(renamed ? "renamed-" : "file-", file, ".txt");
}

// The child: from file `first_file` on, each file is created, written and flushed, written again
// and closed, then renamed; every step answered SUCCESS is reported before the next one starts.
// The pushes the changes start take their operations to PROCESSING, where they stay: the cloud
// never answers.
[[noreturn]] void ChangeFilesUntilKilled(const std::string& root, int64_t first_file,
                                         int report_fd) {
  EngineOnDisk::fail_fast = true;
  EngineOnDisk disk(root);
  disk.Start([&disk](Status status) {
    EngineOnDisk::Require(status == plenko::ds::SUCCESS);
    disk.cloud().SetAnswerMode(FakeAnswerMode::kHeld);
  });
  SyncEngine* engine = disk.engine();
  for (int64_t file = first_file;; ++file) {
    plenko::ds::CreateItemRequest create;
    create.set_title(Title(file, false));
    create.set_mime_type("text/plain");
    create.add_parent_stable_id(kFolderStableId);
    const plenko::ds::MutateItemResponse created = disk.Mutate(
        [&](SyncEngine::MutateItemCallback done) { engine->Create(create, std::move(done)); });
    EngineOnDisk::Require(created.status() == plenko::ds::SUCCESS);
    const int64_t stable_id = created.stable_id();
    ReportToParent(report_fd, Pack(kCreated, file, stable_id));

    std::shared_ptr<ContentContext> content = disk.Open(stable_id);
    const auto write = [&](int version, int64_t offset) {
      Buffer data;
      const std::string bytes = VersionBytes(file, version, offset, FirstSize(file));
      data.Append(bytes.data(), bytes.size());
      EngineOnDisk::Require(disk.Call([&](SyncEngine::StatusCallback done) {
        engine->Write(content, offset, std::move(data), std::move(done));
      }) == plenko::ds::SUCCESS);
    };
    write(1, 0);
    EngineOnDisk::Require(disk.Call([&](SyncEngine::StatusCallback done) {
      engine->Flush(content, std::move(done));
    }) == plenko::ds::SUCCESS);
    ReportToParent(report_fd, Pack(kFlushed, file, stable_id));
    write(2, SecondOffset(file));
    EngineOnDisk::Require(disk.Call([&](SyncEngine::StatusCallback done) {
      engine->Close(content, std::move(done));
    }) == plenko::ds::SUCCESS);
    ReportToParent(report_fd, Pack(kClosed, file, stable_id));

    plenko::ds::UpdateItemRequest rename;
    rename.set_id(created.item_id());
    rename.set_stable_id(stable_id);
    rename.set_title(Title(file, true));
    const plenko::ds::MutateItemResponse renamed = disk.Mutate(
        [&](SyncEngine::MutateItemCallback done) { engine->Update(rename, std::move(done)); });
    EngineOnDisk::Require(renamed.status() == plenko::ds::SUCCESS);
    ReportToParent(report_fd, Pack(kRenamed, file, stable_id));
  }
}

// What the restarted store holds right after its start-up task.
struct Snapshot {
  Status init_status = plenko::ds::UNKNOWN_STATUS;
  std::map<int64_t, plenko::ds::Item> items;  // by stable id
  std::list<Operation> operations;
};

// Read inside the start-up task's answer, where the store answers at once: every file the child
// made lives in the folder.
Snapshot TakeSnapshot(LocalDataSource* data_source, Status init_status) {
  Snapshot snapshot;
  snapshot.init_status = init_status;
  data_source->GetChildren(kFolderStableId,
                           [&snapshot](Status status, std::vector<plenko::ds::Item> children) {
                             EXPECT_EQ(status, plenko::ds::SUCCESS);
                             for (plenko::ds::Item& item : children) {
                               snapshot.items.emplace(item.stable_id(), std::move(item));
                             }
                           });
  data_source->LoadOperationQueue([&snapshot](Status status, std::list<Operation> operations) {
    EXPECT_EQ(status, plenko::ds::SUCCESS);
    snapshot.operations = std::move(operations);
  });
  return snapshot;
}

// What the child was told of one file, over every round.
struct Acknowledged {
  int64_t stable_id = 0;
  bool flushed = false;
  bool closed = false;
  bool renamed = false;
};

std::map<int64_t, Acknowledged> ByFile(const std::vector<int64_t>& reports) {
  std::map<int64_t, Acknowledged> files;
  for (int64_t report : reports) {
    Acknowledged& file = files[FileOf(report)];
    file.stable_id = StableIdOf(report);
    switch (StepOf(report)) {
      case kCreated: break;
      case kFlushed: file.flushed = true; break;
      case kClosed: file.closed = true; break;
      case kRenamed: file.renamed = true; break;
    }
  }
  return files;
}

// Nothing half-applied: every stored local item has its operation queued and every queued
// operation its item; none is left PROCESSING.
void ExpectStoreAndQueueAgree(const Snapshot& snapshot) {
  std::map<int64_t, int> queued;
  for (const Operation& operation : snapshot.operations) {
    ++queued[operation.stable_id()];
    EXPECT_NE(operation.state(), Operation::PROCESSING) << operation.stable_id();
    EXPECT_TRUE(snapshot.items.count(operation.stable_id())) << operation.stable_id();
  }
  for (const auto& [stable_id, item] : snapshot.items) {
    EXPECT_TRUE(queued.count(stable_id)) << "stored without its operation: " << stable_id;
  }
}

bool HasQueuedUpload(const Snapshot& snapshot, int64_t stable_id, int64_t entry_id) {
  for (const Operation& operation : snapshot.operations) {
    if (operation.stable_id() == stable_id && operation.has_content_upload() &&
        operation.content_upload().content_entry().id() == entry_id) {
      return true;
    }
  }
  return false;
}

// Every acknowledged step of `file` is found in the restarted store and cache.
void ExpectAcknowledgedFile(EngineOnDisk* disk, const Snapshot& snapshot, int64_t file,
                            const Acknowledged& ack) {
  SCOPED_TRACE(absl::StrCat("file ", file, " stable id ", ack.stable_id));
  auto it = snapshot.items.find(ack.stable_id);
  ASSERT_NE(it, snapshot.items.end()) << "acknowledged create lost";
  const plenko::ds::Item& item = it->second;
  if (ack.renamed) {
    EXPECT_EQ(item.title(), Title(file, true));
  } else {
    EXPECT_TRUE(item.title() == Title(file, false) || item.title() == Title(file, true))
        << item.title();
  }
  if (!ack.flushed) return;
  const int64_t entry_id = GetContentCacheId(item);
  EXPECT_TRUE(HasQueuedUpload(snapshot, ack.stable_id, entry_id)) << "upload not queued";
  const std::string cached = disk->Cached(entry_id, FinalSize(file));
  if (ack.closed) {
    EXPECT_EQ(cached, VersionBytes(file, 1, 0, SecondOffset(file)) +
                          VersionBytes(file, 2, SecondOffset(file), FirstSize(file)));
    return;
  }
  // A close that was not acknowledged may have written part of version 2 over version 1.
  ASSERT_GE(cached.size(), static_cast<size_t>(FirstSize(file)));
  EXPECT_EQ(FirstByteOfNeitherVersion(cached, file, FirstSize(file), SecondOffset(file)), -1);
}

// Kill points: the kill lands at a different point of the create, write, flush, close and rename
// cycle each round, on the state the rounds before left behind.
TEST(SyncEngineCrashTest, KilledEngineKeepsEveryAcknowledgedChangeAndRequeuesPushes) {
  TempDirForTest dir;
  const std::string root = dir.Join("account");
  EngineOnDisk(root).StoreItem(
      testing_support::MakeItem("cloud-folder", kFolderStableId, "Folder", {}, kFolderMimeType));
  std::vector<int64_t> reports;
  int64_t next_file = 0;
  for (int64_t wanted : KillPoints(/*rounds=*/8, /*most=*/14)) {
    SCOPED_TRACE(absl::StrCat("kill after ", wanted, " reports, from file ", next_file));
    const KilledChild child = RunChildUntilKilled(wanted, [&](int report_fd) {
      ChangeFilesUntilKilled(root, next_file, report_fd);
    });
    ASSERT_TRUE(WIFSIGNALED(child.wait_status) && WTERMSIG(child.wait_status) == SIGKILL)
        << "the child ended on its own: " << child.wait_status;
    ASSERT_GE(static_cast<int64_t>(child.reports.size()), wanted);
    reports.insert(reports.end(), child.reports.begin(), child.reports.end());
    next_file = FileOf(reports.back()) + 1;

    EngineOnDisk disk(root);
    Snapshot snapshot;
    disk.Start([&](Status status) {
      snapshot = TakeSnapshot(disk.data_source(), status);
      disk.cloud().SetAnswerMode(FakeAnswerMode::kHeld);
    });
    ASSERT_EQ(snapshot.init_status, plenko::ds::SUCCESS);
    ExpectStoreAndQueueAgree(snapshot);
    for (const auto& [file, ack] : ByFile(reports)) {
      ExpectAcknowledgedFile(&disk, snapshot, file, ack);
    }
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace engine_crash
}  // namespace sync
}  // namespace ombrel
