#include "client/common/content_cache_migration.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/base/buffer.h"
#include "client/base/file_system.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/base/test_waiting_for_test.h"
#include "client/base/thread.h"
#include "client/common/content_cache.h"
#include "client/common/content_range_db.h"
#include "client/common/sqlite_api.h"
#include "client/proto/content.pb.h"
#include "client/proto/options.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// One stored range list read back: its length and its (begin, end) pairs.
struct StoredRanges {
  int64_t length = 0;
  Ranges ranges;
};

ContentChunkList MakeChunks(const Ranges& chunks, const Ranges& holes) {
  ContentChunkList list;
  for (const auto& [begin, end] : chunks) {
    ContentRange* range = list.add_chunk();
    range->set_begin(begin);
    range->set_end(end);
  }
  for (const auto& [begin, end] : holes) {
    ContentRange* range = list.add_hole();
    range->set_begin(begin);
    range->set_end(end);
  }
  return list;
}

std::string Serialize(const ContentChunkList& list) {
  std::string bytes;
  list.SerializePartialToString(&bytes);
  return bytes;
}

// A cache directory as an older client left it: content files wherever the test puts them and a
// range database at the given user version, optionally with the old `chunk_table`.
class ContentCacheMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sql::InitializeSqliteOnce(), plenko::ds::SUCCESS);
    root_ = dir_.Join("cache");
    ASSERT_EQ(filesystem::CreateDir(root_), plenko::ds::SUCCESS);
  }

  std::string DbPath() const { return filesystem::JoinPath(root_, "chunks.db"); }

  std::unique_ptr<sql::Database> OpenDb() {
    auto db = std::make_unique<sql::Database>(DbPath(), sql::Database::Options(), nullptr, nullptr,
                                              nullptr);
    EXPECT_EQ(db->Initialize(nullptr).status(), plenko::ds::SUCCESS);
    return db;
  }

  // Writes the old database: user version `version`, and `rows` (entry id -> chunks blob) in a
  // `chunk_table` when `with_chunk_table`.
  void MakeOldDb(int version, const std::map<int64_t, std::string>& rows,
                 bool with_chunk_table = true) {
    auto db = OpenDb();
    ASSERT_EQ(sql::SetUserVersion(version, db.get()), plenko::ds::SUCCESS);
    if (!with_chunk_table) return;
    ASSERT_EQ(db->ExecuteQuery("CREATE TABLE chunk_table (item_path INTEGER PRIMARY KEY NOT NULL, "
                               "chunks BLOB)",
                               ""),
              plenko::ds::SUCCESS);
    for (const auto& [id, blob] : rows) {
      sql::UpdateStatement insert =
          db->CreateUpdateStatement("INSERT INTO chunk_table (item_path, chunks) VALUES (?,?)", "");
      ASSERT_TRUE(insert.BindInt64Param(id, 1, ""));
      ASSERT_TRUE(insert.BindBlobParam(blob, 2, ""));
      ASSERT_TRUE(insert.Execute(""));
    }
  }

  void WriteFile(const std::string& path, const std::string& text) {
    FILE* file = nullptr;
    ASSERT_EQ(filesystem::OpenFile(path, "w", &file), plenko::ds::SUCCESS);
    fputs(text.c_str(), file);
    fclose(file);
  }

  std::optional<std::string> ReadFileText(const std::string& path) {
    Buffer buffer;
    if (filesystem::ReadFile(path, &buffer) != plenko::ds::SUCCESS) return std::nullopt;
    return std::string(buffer.AsStringView());
  }

  // Runs the migration the way the range database's start-up does: inside one transaction, which
  // is committed with the new user version only when the migration succeeds.
  Status Migrate(int new_version = ContentRangeDb::kSchemaVersion) {
    auto db = OpenDb();
    int old_version = 0;
    EXPECT_EQ(sql::GetUserVersion(db.get(), &old_version), plenko::ds::SUCCESS);
    sql::Transaction transaction = db->StartTransaction();
    EXPECT_TRUE(transaction.is_open());
    const Status status = MigrateContentCache(old_version, new_version, root_, options_, db.get());
    if (status != plenko::ds::SUCCESS) return status;
    EXPECT_EQ(sql::SetUserVersion(new_version, db.get()), plenko::ds::SUCCESS);
    EXPECT_TRUE(transaction.Commit());
    return status;
  }

  int UserVersion() {
    auto db = OpenDb();
    int version = -1;
    EXPECT_EQ(sql::GetUserVersion(db.get(), &version), plenko::ds::SUCCESS);
    return version;
  }

  bool HasTable(const std::string& table) {
    auto db = OpenDb();
    bool exists = false;
    EXPECT_EQ(sql::TableExists(table, db.get(), &exists), plenko::ds::SUCCESS);
    return exists;
  }

  // Every row of `ranges`, by entry id.
  std::map<int64_t, StoredRanges> ReadRanges() {
    std::map<int64_t, StoredRanges> out;
    auto db = OpenDb();
    sql::SelectStatement select =
        db->CreateSelectStatement("SELECT id, ranges_proto FROM ranges ORDER BY id", "");
    sql::QueryResult result = select.Execute("");
    EXPECT_FALSE(result.failed());
    for (const sql::Row& row : result) {
      const sql::BlobView blob = row.GetBlob(1);
      ContentRangeList list;
      EXPECT_TRUE(list.ParsePartialFromArray(blob.data(), static_cast<int>(blob.size())));
      StoredRanges stored;
      stored.length = list.length();
      for (const ContentRange& range : list.range()) {
        stored.ranges.emplace_back(range.begin(), range.end());
      }
      out[row.GetInt64(0)] = std::move(stored);
    }
    return out;
  }

  TempDirForTest dir_;
  std::string root_;
  options::ContentCacheOptions options_;
  std::shared_ptr<LogCapture> log_ = LogCapture::Install();
};

TEST_F(ContentCacheMigrationTest, VersionOneMovesFlatFilesIntoFoldersAndConvertsChunks) {
  WriteFile(filesystem::JoinPath(root_, "5"), "five");
  WriteFile(filesystem::JoinPath(root_, "28"), "twenty-eight");
  // Not entry files: a non-canonical number, zero and a negative id stay where they are.
  WriteFile(filesystem::JoinPath(root_, "07"), "x");
  WriteFile(filesystem::JoinPath(root_, "0"), "x");
  WriteFile(filesystem::JoinPath(root_, "-5"), "x");
  MakeOldDb(1, {{5, Serialize(MakeChunks({{0, 4}}, {}))},
                {28, Serialize(MakeChunks({{0, 12}}, {{2, 4}}))}});

  ASSERT_EQ(Migrate(), plenko::ds::SUCCESS);

  EXPECT_EQ(ReadFileText(root_ + "/d5/d5/5"), "five");
  EXPECT_EQ(ReadFileText(root_ + "/d6/d11/28"), "twenty-eight");
  EXPECT_FALSE(filesystem::PathExists(root_ + "/5", false));
  EXPECT_FALSE(filesystem::PathExists(root_ + "/28", false));
  for (const char* stays : {"chunks.db", "07", "0", "-5"}) {
    EXPECT_TRUE(filesystem::PathExists(filesystem::JoinPath(root_, stays), false)) << stays;
  }
  for (int p = 0; p < 11; ++p) {
    EXPECT_TRUE(filesystem::IsDirectory(root_ + "/d" + std::to_string(p), false)) << p;
  }
  EXPECT_GE(log_->Count("Unexpected content cache file '" + root_ + "/chunks.db'"), 1);
  EXPECT_EQ(log_->Count("Unexpected content cache file '" + root_ + "/07'"), 1);
  EXPECT_EQ(log_->Count("Unexpected content cache file '" + root_ + "/0'"), 0);
  EXPECT_EQ(log_->Count("Unexpected content cache file '" + root_ + "/-5'"), 0);
  EXPECT_EQ(
      log_->Count("Outdated content cache. Migrating from old version (1) to new version (4)"), 1);

  EXPECT_EQ(UserVersion(), 4);
  EXPECT_FALSE(HasTable("chunk_table"));
  const auto stored = ReadRanges();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.at(5).length, 4);
  EXPECT_THAT(stored.at(5).ranges, ElementsAre(Pair(0, 4)));
  EXPECT_EQ(stored.at(28).length, 12);
  EXPECT_THAT(stored.at(28).ranges, ElementsAre(Pair(0, 2), Pair(4, 12)));
}

TEST_F(ContentCacheMigrationTest, VersionOneUsesConfiguredFolderCounts) {
  options_.set_primary_folder_count(3);
  options_.set_secondary_folder_count(2);
  WriteFile(filesystem::JoinPath(root_, "7"), "seven");
  MakeOldDb(1, {});

  ASSERT_EQ(Migrate(), plenko::ds::SUCCESS);

  EXPECT_EQ(ReadFileText(root_ + "/d1/d1/7"), "seven");
  EXPECT_FALSE(filesystem::PathExists(root_ + "/d3", false));
}

TEST_F(ContentCacheMigrationTest, ChunkListsBecomeTheComplementOfTheirHoles) {
  struct Case {
    const char* name;
    Ranges chunks;
    Ranges holes;
    // Absent when the row is skipped.
    std::optional<Ranges> ranges;
  };
  const std::vector<Case> cases = {
      {"two holes", {{0, 100}}, {{10, 20}, {50, 60}}, Ranges{{0, 10}, {20, 50}, {60, 100}}},
      {"no holes", {{0, 100}}, {}, Ranges{{0, 100}}},
      {"length from the last chunk", {{0, 40}, {60, 100}}, {{40, 60}}, Ranges{{0, 40}, {60, 100}}},
      {"hole at both ends", {{0, 100}}, {{0, 10}, {90, 100}}, Ranges{{10, 90}}},
      {"touching holes", {{0, 100}}, {{10, 20}, {20, 30}}, Ranges{{0, 10}, {30, 100}}},
      {"whole file is a hole", {{0, 100}}, {{0, 100}}, Ranges{}},
      {"hole past the end", {{0, 100}}, {{90, 120}}, std::nullopt},
      {"empty hole", {{0, 100}}, {{30, 30}}, std::nullopt},
      {"reversed hole", {{0, 100}}, {{40, 30}}, std::nullopt},
      {"holes out of order", {{0, 100}}, {{50, 60}, {10, 20}}, std::nullopt},
      {"overlapping holes", {{0, 100}}, {{10, 30}, {20, 40}}, std::nullopt},
      {"hole inside the previous one", {{0, 100}}, {{10, 60}, {20, 30}}, std::nullopt},
      {"negative hole", {{0, 100}}, {{-10, 5}}, std::nullopt},
      {"no chunks", {}, {{10, 20}}, std::nullopt},
  };
  std::map<int64_t, std::string> rows;
  for (size_t i = 0; i < cases.size(); ++i) {
    rows[static_cast<int64_t>(i + 1)] = Serialize(MakeChunks(cases[i].chunks, cases[i].holes));
  }
  MakeOldDb(3, rows);

  ASSERT_EQ(Migrate(), plenko::ds::SUCCESS);

  const auto stored = ReadRanges();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto it = stored.find(static_cast<int64_t>(i + 1));
    EXPECT_EQ(it != stored.end(), c.ranges.has_value()) << c.name;
    if (it == stored.end() || !c.ranges.has_value()) continue;
    EXPECT_EQ(it->second.length, c.chunks.back().second) << c.name;
    EXPECT_EQ(it->second.ranges, *c.ranges) << c.name;
  }
  EXPECT_GE(log_->Count("Entity has invalid holes list; skipping entity"), 1);
  EXPECT_EQ(log_->Count("Skipping entity with no chunks listed"), 1);
  EXPECT_FALSE(HasTable("chunk_table"));
  EXPECT_EQ(UserVersion(), 4);
}

TEST_F(ContentCacheMigrationTest, UnreadableChunkListsAreSkipped) {
  ContentChunkList without_end;
  without_end.add_chunk()->set_begin(0);
  MakeOldDb(3, {{1, "\xff\xff\xff not a message"},
                {2, Serialize(without_end)},
                {3, Serialize(MakeChunks({{0, 8}}, {}))}});

  ASSERT_EQ(Migrate(), plenko::ds::SUCCESS);

  const auto stored = ReadRanges();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_THAT(stored.at(3).ranges, ElementsAre(Pair(0, 8)));
  EXPECT_EQ(log_->Count("Failed to deserialize chunks list; skipping entity"), 2);
  EXPECT_EQ(log_->Count("Could not parse proto message "), 1);  // only the bytes that are not one
}

TEST_F(ContentCacheMigrationTest, VersionTwoOnlyConvertsRanges) {
  // Version 2 already has the folder layout: a file left in the root is not the migration's
  // business.
  WriteFile(filesystem::JoinPath(root_, "9"), "nine");
  MakeOldDb(2, {{9, Serialize(MakeChunks({{0, 4}}, {}))}});

  ASSERT_EQ(Migrate(), plenko::ds::SUCCESS);

  EXPECT_TRUE(filesystem::PathExists(root_ + "/9", false));
  EXPECT_FALSE(filesystem::PathExists(root_ + "/d9", false));
  EXPECT_THAT(ReadRanges().at(9).ranges, ElementsAre(Pair(0, 4)));
  EXPECT_EQ(UserVersion(), 4);
}

TEST_F(ContentCacheMigrationTest, CurrentVersionIsLeftAlone) {
  MakeOldDb(4, {}, /*with_chunk_table=*/false);
  WriteFile(filesystem::JoinPath(root_, "3"), "three");

  ASSERT_EQ(Migrate(), plenko::ds::SUCCESS);

  EXPECT_TRUE(filesystem::PathExists(root_ + "/3", false));
  EXPECT_EQ(log_->Count("Outdated content cache"), 0);
}

TEST_F(ContentCacheMigrationTest, RefusesDowngradesAndUnknownVersions) {
  MakeOldDb(5, {}, /*with_chunk_table=*/false);
  EXPECT_EQ(Migrate(), plenko::ds::UNSUPPORTED_SCHEMA_DOWNGRADE);
  EXPECT_EQ(log_->Count("Schema downgrades are not supported"), 1);
  EXPECT_EQ(UserVersion(), 5);

  // A target beyond the versions this build knows how to reach.
  MakeOldDb(4, {}, /*with_chunk_table=*/false);
  EXPECT_EQ(Migrate(/*new_version=*/5), plenko::ds::GENERIC_ERROR);
  EXPECT_EQ(log_->Count("Unhandled schema version during migration: 4"), 1);
  EXPECT_EQ(log_->Count("Failed to migrate from schema v4 to v5: Status::GENERIC_ERROR"), 1);
}

TEST_F(ContentCacheMigrationTest, MissingChunkTableFailsAndKeepsTheOldVersion) {
  MakeOldDb(3, {}, /*with_chunk_table=*/false);

  EXPECT_NE(Migrate(), plenko::ds::SUCCESS);

  EXPECT_EQ(log_->Count("Chunk retrieval failed: "), 1);
  EXPECT_EQ(log_->Count("Failed to migrate from schema v3 to v4: "), 1);
  EXPECT_EQ(UserVersion(), 3);
  // The range table made inside the failed transaction is rolled back with it.
  EXPECT_FALSE(HasTable("ranges"));
}

TEST_F(ContentCacheMigrationTest, FailedMoveIsRetriedByTheNextStart) {
  WriteFile(filesystem::JoinPath(root_, "1"), "one");
  WriteFile(filesystem::JoinPath(root_, "5"), "five");
  MakeOldDb(1, {{5, Serialize(MakeChunks({{0, 4}}, {}))}});
  // A file where entry 5's secondary folder belongs blocks the move.
  ASSERT_EQ(filesystem::CreateDir(root_ + "/d5"), plenko::ds::SUCCESS);
  WriteFile(root_ + "/d5/d5", "in the way");

  EXPECT_NE(Migrate(), plenko::ds::SUCCESS);
  EXPECT_EQ(UserVersion(), 1);
  EXPECT_TRUE(HasTable("chunk_table"));
  EXPECT_TRUE(filesystem::PathExists(root_ + "/5", false));
  EXPECT_GE(log_->Count("Failed to migrate from schema v1 to v2: "), 1);

  ASSERT_EQ(filesystem::DeleteFile(root_ + "/d5/d5"), plenko::ds::SUCCESS);
  ASSERT_EQ(Migrate(), plenko::ds::SUCCESS);
  EXPECT_EQ(ReadFileText(root_ + "/d5/d5/5"), "five");
  EXPECT_EQ(ReadFileText(root_ + "/d1/d1/1"), "one");
  EXPECT_THAT(ReadRanges().at(5).ranges, ElementsAre(Pair(0, 4)));
  EXPECT_EQ(UserVersion(), 4);
}

TEST_F(ContentCacheMigrationTest, RefusesFolderCountsBelowOne) {
  for (const auto& [primary, secondary] : std::vector<std::pair<int, int>>{{0, 17}, {11, -3}}) {
    options_.set_primary_folder_count(primary);
    options_.set_secondary_folder_count(secondary);
    WriteFile(filesystem::JoinPath(root_, "5"), "five");
    MakeOldDb(1, {}, /*with_chunk_table=*/false);

    EXPECT_EQ(Migrate(), plenko::ds::INVALID_ARGUMENT) << primary << " " << secondary;
    EXPECT_TRUE(filesystem::PathExists(root_ + "/5", false));
    std::vector<std::string> names;
    ASSERT_EQ(filesystem::ListDir(root_, &names), plenko::ds::SUCCESS);
    for (const std::string& name : names) EXPECT_NE(name.rfind("d", 0), 0u) << name;
  }
}

// The whole road: a disk cache started on a version-1 directory migrates it while it opens its
// range database, then finds the moved file's bytes where the old holes list said they were.
TEST_F(ContentCacheMigrationTest, DiskCacheStartsOnAnOlderCache) {
  WriteFile(filesystem::JoinPath(root_, "28"), "twenty-eight");
  MakeOldDb(1, {{28, Serialize(MakeChunks({{0, 12}}, {{2, 4}}))}});
  options_.set_root_directory(root_);

  std::shared_ptr<ContentCache> cache = CreateContentCache(nullptr);
  Thread thread("cache", nullptr);
  std::shared_ptr<TaskExecutor> executor = thread.GetTaskExecutor();
  TestEvent done;
  std::optional<Status> initialized;
  std::vector<std::pair<Status, int64_t>> available;
  thread.PostTask(OMBREL_FROM_HERE, [&] {
    cache->Initialize(options_, executor.get(), executor.get(), executor->GetExecutionContextPool(),
                      nullptr, nullptr, [&](Status status) {
                        initialized = status;
                        if (status != plenko::ds::SUCCESS) return done.Signal();
                        cache->GetAvailableLength(
                            28, 0, ContentCache::kRespectHoles, [&](Status status, int64_t length) {
                              available.emplace_back(status, length);
                              cache->GetAvailableLength(28, 4, ContentCache::kRespectHoles,
                                                        [&](Status status, int64_t length) {
                                                          available.emplace_back(status, length);
                                                          cache->Shutdown();
                                                          done.Signal();
                                                        });
                            });
                      });
  });
  ASSERT_TRUE(done.Wait());
  thread.Stop();
  cache.reset();

  EXPECT_EQ(initialized, plenko::ds::SUCCESS);
  EXPECT_THAT(available, ElementsAre(Pair(plenko::ds::SUCCESS, 2), Pair(plenko::ds::SUCCESS, 8)));
  EXPECT_EQ(ReadFileText(root_ + "/d6/d11/28"), "twenty-eight");
  EXPECT_EQ(UserVersion(), 4);
  EXPECT_FALSE(HasTable("chunk_table"));
}

}  // namespace
}  // namespace ombrel
