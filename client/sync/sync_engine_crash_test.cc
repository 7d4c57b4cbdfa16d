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
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/execution_context.h"
#include "client/base/killed_child_for_test.h"
#include "client/base/manual_task_executor_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/network_change_notifier.h"
#include "client/common/null_content_cache.h"
#include "client/common/platform.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_local_store.h"
#include "client/common/upload_tracker.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "client/sync/sync_engine_fixture_for_test.h"
#include "client/sync/sync_engine_impl.h"
#include "client/sync/sync_engine_task_factory_impl.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
// Named, so that a unity build of this folder's tests keeps these helpers apart from theirs.
namespace engine_crash {
namespace {

using plenko::ds::Status;

constexpr int64_t kFolderStableId = 1;
// How long the child may drive its engine towards one answer before it gives up (manual time).
constexpr int kMaxDriveSteps = 10000;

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
char ByteOf(int64_t file, int version, int64_t offset) {
  return static_cast<char>(1 + (offset * 131 + file * 7 + version * 101) % 255);
}
std::string Version(int64_t file, int version, int64_t offset, int64_t size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) bytes[i] = ByteOf(file, version, offset + i);
  return bytes;
}
std::string Title(int64_t file, bool renamed) {
  return absl::StrCat(renamed ? "renamed-" : "file-", file, ".txt");
}

// The real engine over a SQLite store and a disk content cache under one folder, driven on the
// calling thread by a manual executor.
class EngineOnDisk {
 public:
  explicit EngineOnDisk(const std::string& root) : factory_(executor_.clock()) {
    Require(sql::InitializeSqliteOnce() == plenko::ds::SUCCESS);
    platform_.delegate = std::make_shared<testing_support::FakePlatformDelegate>();
    options_.set_schema_group(options::FS);
    options_.set_file_name_uniqueness(true);
    std::filesystem::create_directories(root);
    data_source_ = CreateSqliteLocalStore(root + "/items.db", nullptr, nullptr, nullptr);
    Status status = plenko::ds::UNKNOWN_STATUS;
    data_source_->Initialize(options_, {plenko::ds::Field::PRIMARY_SYNC_PARENT},
                             LocalDataSource::UsageType(3), nullptr, &platform_, nullptr,
                             [&status](Status s) { status = s; });
    Require(status == plenko::ds::SUCCESS);
    StartCache(root + "/cache");
    SyncEngineInputs inputs;
    inputs.client = &client_;
    inputs.local_data_source = data_source_.get();
    inputs.cloud_data_source = &cloud_;
    inputs.content_cache = cache_.get();
    inputs.thumbnail_cache = thumbnail_cache_.get();
    inputs.executor = &executor_;
    inputs.pool = &pool_;
    inputs.platform = &platform_;
    inputs.upload_tracker = &upload_tracker_;
    inputs.network_change_notifier = &network_;
    inputs.task_factory = &factory_;
    inputs.clock = executor_.clock();
    engine_ = std::make_unique<SyncEngineImpl>(inputs);
  }

  ~EngineOnDisk() {
    engine_.reset();
    executor_.ClearPendingTasks();
    data_source_->Shutdown();
    cache_->Shutdown();
  }

  // A failed step ends the child (it must not report what did not happen) and fails the test in
  // the parent.
  static void Require(bool condition,
                      std::source_location where = std::source_location::current()) {
    if (condition) return;
    if (in_child) _exit(3);
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << "an engine step failed";
  }
  static inline bool in_child = false;

  // The folder every file is created in, stored once before the first start.
  void StoreFolder() {
    plenko::ds::Item folder =
        testing_support::MakeItem("cloud-folder", kFolderStableId, "Folder", {}, kFolderMimeType);
    SetStringLocalOnlyProperty("local-title", folder.title(), &folder);
    Require(data_source_->PersistItem(&folder, {true, true, true, true}) == plenko::ds::SUCCESS);
  }

  // Starts the engine. `on_started` runs with the start-up task's answer, before the engine goes
  // on to anything else; from then on the cloud holds every answer.
  void Start(std::function<void(Status)> on_started) {
    std::optional<Status> answer;
    engine_->Initialize(options_, [&answer, on_started](Status status) {
      on_started(status);
      answer = status;
    });
    cloud_.SetAnswerMode(FakeAnswerMode::kHeld);
    Drive([&answer] { return answer.has_value(); });
  }

  // Runs the engine's work, moving the manual clock on whenever nothing is due, until `done` or
  // until the engine has had ample time and `done` is still false.
  void Drive(const std::function<bool()>& done) {
    for (int step = 0; !done(); ++step) {
      if (step == kMaxDriveSteps) return Require(false);
      if (executor_.RunUntilIdle() == 0) executor_.AdvanceTime(absl::Milliseconds(100));
    }
  }

  // Runs one engine call whose callback takes a status, to its answer.
  Status Call(const std::function<void(SyncEngine::StatusCallback)>& call) {
    std::optional<Status> answer;
    call([&answer](Status status) { answer = status; });
    Drive([&answer] { return answer.has_value(); });
    return answer.value_or(plenko::ds::UNKNOWN_STATUS);
  }

  plenko::ds::MutateItemResponse Mutate(
      const std::function<void(SyncEngine::MutateItemCallback)>& call) {
    std::optional<plenko::ds::MutateItemResponse> answer;
    call([&answer](const plenko::ds::MutateItemResponse& response) { answer = response; });
    Drive([&answer] { return answer.has_value(); });
    return answer.value_or(plenko::ds::MutateItemResponse());
  }

  std::shared_ptr<ContentContext> Open(int64_t stable_id) {
    std::shared_ptr<ContentContext> opened;
    Status status = Call([&](SyncEngine::StatusCallback done) {
      engine_->Open(stable_id, [&opened, done](Status s, std::shared_ptr<ContentContext> c) {
        opened = std::move(c);
        done(s);
      });
    });
    Require(status == plenko::ds::SUCCESS && opened != nullptr);
    return opened;
  }

  // The bytes the cache records for `entry_id` without a hole from offset 0, at most `length`.
  std::string Cached(int64_t entry_id, int64_t length) {
    CacheStream* stream = nullptr;
    Status status = Call([&](SyncEngine::StatusCallback done) {
      cache_->OpenInputStream(entry_id, ContentCache::kDefault,
                              [&stream, done](Status s, CacheStream* opened) {
                                stream = opened;
                                done(s);
                              });
    });
    if (status != plenko::ds::SUCCESS) return "";
    std::string bytes;
    Call([&](SyncEngine::StatusCallback done) {
      cache_->Read(0, length, ContentCache::kRespectHoles, stream,
                   [&bytes, done](Status s, Buffer data) {
                     bytes.assign(data.AsStringView());
                     done(s);
                   });
    });
    Call([&](SyncEngine::StatusCallback done) { cache_->Close(&stream, done); });
    return bytes;
  }

  SyncEngine* engine() { return engine_.get(); }
  LocalDataSource* data_source() { return data_source_.get(); }

 private:
  void StartCache(const std::string& root) {
    cache_ = CreateContentCache(nullptr);
    options::ContentCacheOptions options;
    options.set_root_directory(root);
    Status status = plenko::ds::UNKNOWN_STATUS;
    cache_->Initialize(options, &executor_, &executor_, &pool_, nullptr, nullptr,
                       [&status](Status s) { status = s; });
    executor_.RunUntilIdle();
    Require(status == plenko::ds::SUCCESS);
  }

  ManualTaskExecutor executor_;
  ExecutionContextPool pool_;
  Platform platform_;
  options::InitializeOptions options_;
  NetworkChangeNotifier network_;
  RecordingEngineClient client_;
  FakeCloudDataSource cloud_;
  UploadTracker upload_tracker_;
  SyncEngineTaskFactoryImpl factory_;
  std::unique_ptr<SqliteLocalStore> data_source_;
  std::shared_ptr<ContentCache> cache_;
  // The library always gives the engine a thumbnail cache; these files have no thumbnails.
  std::shared_ptr<ContentCache> thumbnail_cache_ = CreateNullContentCache();
  std::unique_ptr<SyncEngineImpl> engine_;
};

// The child: from file `first_file` on, each file is created, written and flushed, written again
// and closed, then renamed; every step answered SUCCESS is reported before the next one starts.
// The pushes the changes start take their operations to PROCESSING, where they stay: the cloud
// never answers.
[[noreturn]] void ChangeFilesUntilKilled(const std::string& root, int64_t first_file,
                                         int report_fd) {
  EngineOnDisk::in_child = true;
  EngineOnDisk disk(root);
  disk.Start([](Status status) { EngineOnDisk::Require(status == plenko::ds::SUCCESS); });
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
      const std::string bytes = Version(file, version, offset, FirstSize(file));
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
    EXPECT_EQ(cached, Version(file, 1, 0, SecondOffset(file)) +
                          Version(file, 2, SecondOffset(file), FirstSize(file)));
    return;
  }
  // A close that was not acknowledged may have written part of version 2 over version 1.
  ASSERT_GE(cached.size(), static_cast<size_t>(FirstSize(file)));
  for (int64_t offset = 0; offset < static_cast<int64_t>(cached.size()); ++offset) {
    const char byte = cached[offset];
    const bool first = offset < FirstSize(file) && byte == ByteOf(file, 1, offset);
    const bool second = offset >= SecondOffset(file) && byte == ByteOf(file, 2, offset);
    ASSERT_TRUE(first || second) << "offset " << offset;
  }
}

// Rounds of (reports to wait for before the kill), drawn once from a fixed seed: the kill lands at
// a different point of the create, write, flush, close and rename cycle each round, on the state
// the rounds before left behind.
std::vector<int64_t> KillTable() {
  std::mt19937 random(20261218);
  std::uniform_int_distribution<int64_t> reports(1, 14);
  std::vector<int64_t> table;
  for (int round = 0; round < 8; ++round) table.push_back(reports(random));
  return table;
}

TEST(SyncEngineCrashTest, KilledEngineKeepsEveryAcknowledgedChangeAndRequeuesPushes) {
  TempDirForTest dir;
  const std::string root = dir.Join("account");
  {
    EngineOnDisk disk(root);
    disk.StoreFolder();
  }
  std::vector<int64_t> reports;
  int64_t next_file = 0;
  for (int64_t wanted : KillTable()) {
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
    disk.Start([&](Status status) { snapshot = TakeSnapshot(disk.data_source(), status); });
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
