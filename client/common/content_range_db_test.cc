#include "client/common/content_range_db.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "client/base/temp_dir_for_test.h"
#include "client/common/sqlite_api.h"
#include "client/proto/content.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::SUCCESS;
using Range = ContentRangeDb::Range;
using ::testing::ElementsAreArray;

class ContentRangeDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sql::InitializeSqliteOnce(), SUCCESS);
    ASSERT_EQ(Open(&db_), SUCCESS);
  }

  plenko::ds::Status Open(ContentRangeDb* db, ContentRangeDb::MigrationFunction migrate = {}) {
    return db->Init(path(), nullptr, [] {}, [] {}, std::move(migrate));
  }
  std::string path() const { return dir_.Join("chunks.db"); }

  std::vector<Range> Stored(int64_t id, int64_t* length = nullptr) {
    // A fresh connection sees what reached the file, not the memo.
    ContentRangeDb reader;
    EXPECT_EQ(Open(&reader), SUCCESS);
    EXPECT_EQ(reader.LoadRanges(id), SUCCESS);
    if (length != nullptr) *length = reader.memo_length();
    return reader.memo_ranges();
  }

  void WriteRawRow(int64_t id, const std::string& blob) {
    auto insert = db_.database()->CreateUpdateStatement(ContentRangeDb::kInsertSql, "test");
    insert.BindInt64Param(id, 1, "id");
    insert.BindBlobParam(blob, 2, "blob");
    ASSERT_TRUE(insert.Execute("test"));
  }

  TempDirForTest dir_;
  ContentRangeDb db_;
};

struct AddCase {
  std::vector<Range> before;
  int64_t before_length;
  int64_t offset;
  int64_t length;
  std::vector<Range> after;
  int64_t after_length;
  int64_t contiguous;
  int64_t overlap;
};

TEST_F(ContentRangeDbTest, AddRangeMergesAndCountsOverlap) {
  const AddCase cases[] = {
      {{{0, 10}, {20, 30}}, 30, 5, 20, {{0, 30}}, 30, 25, 10},
      {{{0, 10}}, 10, 10, 5, {{0, 15}}, 15, 5, 0},
      {{}, 0, 40, 10, {{40, 50}}, 50, 10, 0},
      {{{0, 10}}, 100, 0, 10, {{0, 10}}, 100, 10, 10},
      {{{0, 100}, {200, 300}}, 300, 100, 100, {{0, 300}}, 300, 200, 0},
      {{{0, 100}, {200, 300}}, 300, 80, 50, {{0, 130}, {200, 300}}, 300, 50, 20},
      {{{0, 100}, {200, 300}}, 300, 0, 400, {{0, 400}}, 400, 400, 200},
      {{{0, 300}}, 300, 300, 10, {{0, 310}}, 310, 10, 0},
      {{{10, 20}, {30, 40}, {50, 60}}, 60, 0, 100, {{0, 100}}, 100, 100, 30},
      {{{10, 20}}, 20, 12, 3, {{10, 20}}, 20, 8, 3},
      {{{0, 10}, {20, 20}}, 20, 25, 5, {{0, 10}, {20, 20}, {25, 30}}, 30, 5, 0},
  };
  int64_t id = 1;
  for (const AddCase& c : cases) {
    SCOPED_TRACE(id);
    ASSERT_EQ(db_.WriteRanges(id, c.before, c.before_length), SUCCESS);
    int64_t contiguous = -1;
    int64_t overlap = -1;
    ASSERT_EQ(db_.AddRange(id, c.offset, c.length, &contiguous, &overlap), SUCCESS);
    EXPECT_EQ(contiguous, c.contiguous);
    EXPECT_EQ(overlap, c.overlap);
    int64_t length = -1;
    EXPECT_THAT(Stored(id, &length), ElementsAreArray(c.after));
    EXPECT_EQ(length, c.after_length);
    ++id;
  }
}

TEST_F(ContentRangeDbTest, TruncateCutsRangesAndSetsLength) {
  struct Case {
    int64_t new_length;
    std::vector<Range> after;
  };
  const Case cases[] = {
      {15, {{0, 10}}},
      {20, {{0, 10}, {20, 20}}},
      {25, {{0, 10}, {20, 25}}},
      {0, {{0, 0}}},
      {100, {{0, 10}, {20, 30}}},
  };
  int64_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_length);
    ASSERT_EQ(db_.WriteRanges(id, {{0, 10}, {20, 30}}, 30), SUCCESS);
    ASSERT_EQ(db_.TruncateRanges(id, c.new_length), SUCCESS);
    int64_t length = -1;
    EXPECT_THAT(Stored(id, &length), ElementsAreArray(c.after));
    EXPECT_EQ(length, c.new_length);
    ++id;
  }
}

TEST_F(ContentRangeDbTest, AvailabilityQueries) {
  ASSERT_EQ(db_.WriteRanges(7, {{0, 100}, {200, 300}}, 300), SUCCESS);
  const std::pair<int64_t, int64_t> available[] = {{250, 50}, {300, 0}, {100, 0}, {99, 1},
                                                   {0, 100},  {150, 0}, {-1, 0}};
  for (const auto& [offset, expected] : available) {
    int64_t length = -1;
    ASSERT_EQ(db_.GetAvailableLength(7, offset, false, &length), SUCCESS);
    EXPECT_EQ(length, expected) << "offset " << offset;
  }
  int64_t length = 0;
  ASSERT_EQ(db_.GetAvailableLength(7, 150, true, &length), SUCCESS);
  EXPECT_EQ(length, std::numeric_limits<int64_t>::max());

  struct Next {
    int64_t offset;
    int64_t wanted;
    int64_t expected;
  };
  const Next next[] = {{0, 100, 0}, {50, 100, 200}, {0, 101, -1}, {120, 0, 120}, {250, 50, 250}};
  for (const Next& n : next) {
    int64_t out = -7;
    ASSERT_EQ(db_.GetNextAvailableRange(7, n.offset, false, n.wanted, &out), SUCCESS);
    EXPECT_EQ(out, n.expected) << n.offset << "/" << n.wanted;
  }
  ASSERT_EQ(db_.WriteRanges(8, {{2, 4}, {6, 20}}, 20), SUCCESS);
  int64_t out = 0;
  ASSERT_EQ(db_.GetNextAvailableRange(8, 0, false, 5, &out), SUCCESS);
  EXPECT_EQ(out, 6);
  ASSERT_EQ(db_.GetNextAvailableRange(8, 0, false, 50, &out), SUCCESS);
  EXPECT_EQ(out, -1);
  ASSERT_EQ(db_.GetNextAvailableRange(8, 3, true, 50, &out), SUCCESS);
  EXPECT_EQ(out, 3);

  int64_t count = -1;
  ASSERT_EQ(db_.GetCachedByteCount(7, &count), SUCCESS);
  EXPECT_EQ(count, 200);
  ASSERT_EQ(db_.GetCachedByteCount(99, &count), SUCCESS);
  EXPECT_EQ(count, 0);
}

TEST_F(ContentRangeDbTest, DeleteForgetsRowAndMemo) {
  ASSERT_EQ(db_.WriteRanges(3, {{0, 10}}, 10), SUCCESS);
  EXPECT_EQ(db_.memo_id(), 3);
  ASSERT_EQ(db_.DeleteRanges(3), SUCCESS);
  EXPECT_EQ(db_.memo_id(), 0);
  int64_t count = -1;
  ASSERT_EQ(db_.GetCachedByteCount(3, &count), SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(Stored(3).empty());
}

// Rows from disk are trusted only when they keep the stored invariants: a damaged row reads as
// an entry without ranges, so holes never read as data.
TEST_F(ContentRangeDbTest, DamagedRowsReadAsNoRanges) {
  auto list_bytes = [](int64_t length, std::vector<Range> ranges, bool with_length = true) {
    ContentRangeList list;
    if (with_length) list.set_length(length);
    for (const Range& r : ranges) {
      auto* range = list.add_range();
      range->set_begin(r.begin);
      range->set_end(r.end);
    }
    std::string bytes;
    list.SerializePartialToString(&bytes);
    return bytes;
  };
  // A range that lost one of its ends: read as [0, 8) it would mark bytes never written present.
  ContentRangeList without_begin;
  without_begin.set_length(10);
  without_begin.add_range()->set_end(8);
  const std::string rows[] = {
      without_begin.SerializePartialAsString(),
      "not a proto \xff\xff",
      list_bytes(10, {{0, 10}}, /*with_length=*/false),
      list_bytes(10, {{-5, 10}}),
      list_bytes(10, {{0, 20}}),
      list_bytes(30, {{10, 20}, {0, 5}}),
      list_bytes(30, {{0, 20}, {10, 25}}),
      list_bytes(30, {{8, 4}}),
      list_bytes(-1, {}),
  };
  int64_t id = 100;
  for (const std::string& row : rows) {
    SCOPED_TRACE(id);
    WriteRawRow(id, row);
    int64_t count = -1;
    ASSERT_EQ(db_.GetCachedByteCount(id, &count), SUCCESS);
    EXPECT_EQ(count, 0);
    int64_t available = -1;
    ASSERT_EQ(db_.GetAvailableLength(id, 0, false, &available), SUCCESS);
    EXPECT_EQ(available, 0);
    // A later write replaces the damaged row with a sound one.
    int64_t contiguous = 0;
    int64_t overlap = 0;
    ASSERT_EQ(db_.AddRange(id, 0, 4, &contiguous, &overlap), SUCCESS);
    EXPECT_THAT(Stored(id), ElementsAreArray(std::vector<Range>{{0, 4}}));
    ++id;
  }
}

TEST_F(ContentRangeDbTest, InitSetsVersionAndCallsMigrationForExistingDatabases) {
  int calls = 0;
  int seen_old = 0;
  auto migrate = [&](int old_version, int new_version, sql::Database*) {
    ++calls;
    seen_old = old_version;
    EXPECT_EQ(new_version, 4);
    return SUCCESS;
  };
  ContentRangeDb again;
  ASSERT_EQ(Open(&again, migrate), SUCCESS);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen_old, 4);
  int version = 0;
  ASSERT_EQ(sql::GetUserVersion(again.database(), &version), SUCCESS);
  EXPECT_EQ(version, 4);

  TempDirForTest fresh;
  ContentRangeDb created;
  calls = 0;
  ASSERT_EQ(created.Init(fresh.Join("chunks.db"), nullptr, [] {}, [] {}, migrate), SUCCESS);
  EXPECT_EQ(calls, 0);
}

TEST_F(ContentRangeDbTest, FailedMigrationLeavesNoDatabaseAndRollsBack) {
  ASSERT_EQ(sql::SetUserVersion(5, db_.database()), SUCCESS);
  ContentRangeDb again;
  EXPECT_EQ(Open(&again,
                 [](int, int, sql::Database* db) {
                   db->ExecuteQuery("CREATE TABLE leftover (x)", "test");
                   return plenko::ds::UNSUPPORTED_SCHEMA_DOWNGRADE;
                 }),
            plenko::ds::UNSUPPORTED_SCHEMA_DOWNGRADE);
  EXPECT_FALSE(again.is_open());
  int64_t count = 0;
  EXPECT_NE(again.GetCachedByteCount(1, &count), SUCCESS);
  bool exists = true;
  ASSERT_EQ(sql::TableExists("leftover", db_.database(), &exists), SUCCESS);
  EXPECT_FALSE(exists);
  int version = 0;
  ASSERT_EQ(sql::GetUserVersion(db_.database(), &version), SUCCESS);
  EXPECT_EQ(version, 5);
}

}  // namespace
}  // namespace ombrel
