#include "client/common/local_counter_store.h"

#include <fstream>
#include <set>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/common/sqlite_select_statement_builder.h"

#include "client/base/temp_dir_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

class RecordingCounterMetricsDelegate : public MetricsDelegate {
 public:
  void ReportFailedCheck(uint32_t code) override { codes.push_back(code); }
  std::vector<uint32_t> codes;
};

class LocalCounterStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sql::InitializeSqliteOnce(), plenko::ds::SUCCESS); }

  plenko::ds::Status Init(LocalCounterStore* store) {
    return store->Initialize(dir_.Join("items.db_local_counter"), sql::Database::Options(),
                             nullptr, nullptr);
  }

  // Rewrites the stored counter behind the store's back.
  void WriteStoredValue(int64_t value) {
    sql::Database db(dir_.Join("items.db_local_counter"), sql::Database::Options(), nullptr,
                     nullptr, nullptr);
    ASSERT_EQ(db.Initialize(nullptr).status(), plenko::ds::SUCCESS);
    ASSERT_EQ(db.ExecuteQuery(kCreateLocalCounterPropertiesTable, ""), plenko::ds::SUCCESS);
    ASSERT_EQ(db.ExecuteQuery(absl::StrCat("INSERT OR REPLACE INTO properties VALUES "
                                           "('local_counter', ", value, ")"), ""),
              plenko::ds::SUCCESS);
  }

  // The committed value as a fresh store reads it back from the file.
  int64_t ReadStoredValue() {
    LocalCounterStore reader(&metrics_, nullptr);
    EXPECT_EQ(Init(&reader), plenko::ds::SUCCESS);
    return reader.committed_value();
  }

  TempDirForTest dir_;
  RecordingCounterMetricsDelegate metrics_;
};

TEST_F(LocalCounterStoreTest, NewCounterStartsAtTheMinimumAndAsksForARecount) {
  {
    LocalCounterStore store(&metrics_, nullptr);
    ASSERT_EQ(Init(&store), plenko::ds::SUCCESS);
    EXPECT_EQ(store.committed_value(), kMinimumCounterForIncrement);
    EXPECT_EQ(store.last_returned_value(), kMinimumCounterForIncrement);
    EXPECT_TRUE(store.needs_recount());
    store.Shutdown();
    store.Shutdown();
  }
  LocalCounterStore reopened(&metrics_, nullptr);
  ASSERT_EQ(Init(&reopened), plenko::ds::SUCCESS);
  EXPECT_EQ(reopened.committed_value(), kMinimumCounterForIncrement);
  EXPECT_FALSE(reopened.needs_recount());
}

TEST_F(LocalCounterStoreTest, CorruptCounterDatabaseIsRecreatedAndFlagged) {
  std::ofstream(dir_.Join("items.db_local_counter")) << std::string(8192, 'x');
  LocalCounterStore store(&metrics_, nullptr);
  ASSERT_EQ(Init(&store), plenko::ds::SUCCESS);
  EXPECT_TRUE(store.needs_recount());
}

TEST_F(LocalCounterStoreTest, FirstIncrementReservesAheadAndLaterOnesRefillInTheBackground) {
  LocalCounterStore store(&metrics_, nullptr);
  ASSERT_EQ(Init(&store), plenko::ds::SUCCESS);
  int64_t value = 0;
  ASSERT_EQ(store.Increment(1, &value), plenko::ds::SUCCESS);
  EXPECT_EQ(value, 101);
  EXPECT_EQ(store.committed_value(), 201);
  ASSERT_EQ(store.Increment(1, &value), plenko::ds::SUCCESS);
  EXPECT_EQ(value, 102);
  // Stop runs every queued task, the refill included.
  store.Shutdown();
  EXPECT_EQ(store.committed_value(), 301);
  EXPECT_EQ(ReadStoredValue(), 301);
}

TEST_F(LocalCounterStoreTest, ZeroAndNegativeDeltasReserveNothing) {
  LocalCounterStore store(&metrics_, nullptr);
  ASSERT_EQ(Init(&store), plenko::ds::SUCCESS);
  int64_t value = -7;
  ASSERT_EQ(store.Increment(0, &value), plenko::ds::SUCCESS);
  EXPECT_EQ(value, 100);
  EXPECT_EQ(store.Increment(-1, &value), plenko::ds::INVALID_LOCAL_COUNTER_MUTATION);
  EXPECT_EQ(metrics_.codes, std::vector<uint32_t>{4121596566u});
  EXPECT_EQ(store.Increment(std::numeric_limits<int64_t>::max(), &value),
            plenko::ds::INVALID_LOCAL_COUNTER_MUTATION);
  EXPECT_EQ(store.committed_value(), 100);
  EXPECT_EQ(store.last_returned_value(), 100);
}

TEST_F(LocalCounterStoreTest, NoValueIsHandedOutTwiceAcrossRestarts) {
  std::set<int64_t> seen;
  for (int run = 0; run < 3; ++run) {
    LocalCounterStore store(&metrics_, nullptr);
    ASSERT_EQ(Init(&store), plenko::ds::SUCCESS);
    const int64_t stored = store.committed_value();
    int64_t value = 0;
    ASSERT_EQ(store.Increment(1, &value), plenko::ds::SUCCESS);
    EXPECT_EQ(value, stored + 1);
    EXPECT_TRUE(seen.insert(value).second);
    for (int i = 0; i < 250; ++i) {
      ASSERT_EQ(store.Increment(1 + i % 3, &value), plenko::ds::SUCCESS);
      EXPECT_TRUE(seen.insert(value).second) << value;
      EXPECT_LT(value, store.committed_value());
    }
  }
}

TEST_F(LocalCounterStoreTest, LargeDeltaTakesTheSlowPath) {
  WriteStoredValue(1000);
  LocalCounterStore store(&metrics_, nullptr);
  ASSERT_EQ(Init(&store), plenko::ds::SUCCESS);
  int64_t value = 0;
  ASSERT_EQ(store.Increment(1, &value), plenko::ds::SUCCESS);  // stores 1101
  ASSERT_EQ(store.Increment(250, &value), plenko::ds::SUCCESS);
  EXPECT_EQ(value, 1101 + 250);
  EXPECT_EQ(store.committed_value(), 1101 + 350);
}

TEST_F(LocalCounterStoreTest, IncreaseValueRaisesAboveBothTheStoredAndTheGivenValue) {
  struct Case {
    int64_t stored;
    int64_t requested;
    int64_t expected;
  };
  for (const Case& c : {Case{500, 10, 501}, Case{500, 501, 501}, Case{500, 9000, 9000}}) {
    SCOPED_TRACE(c.requested);
    WriteStoredValue(c.stored);
    LocalCounterStore store(&metrics_, nullptr);
    ASSERT_EQ(Init(&store), plenko::ds::SUCCESS);
    ASSERT_EQ(store.IncreaseValue(c.requested), plenko::ds::SUCCESS);
    EXPECT_EQ(store.committed_value(), c.expected);
    int64_t value = 0;
    ASSERT_EQ(store.Increment(1, &value), plenko::ds::SUCCESS);
    EXPECT_EQ(value, c.expected + 1);
  }
}

TEST_F(LocalCounterStoreTest, DamagedLowValueIsReportedUsedAndNeverWrittenBack) {
  WriteStoredValue(5);
  LocalCounterStore store(&metrics_, nullptr);
  ASSERT_EQ(Init(&store), plenko::ds::SUCCESS);
  EXPECT_EQ(store.committed_value(), 5);
  EXPECT_EQ(metrics_.codes, std::vector<uint32_t>{2108950070u});
  // Writing a value below the minimum is refused and leaves the row alone.
  EXPECT_EQ(store.IncreaseValue(50), plenko::ds::INVALID_LOCAL_COUNTER_MUTATION);
  EXPECT_EQ(store.committed_value(), 5);
  EXPECT_NE(std::find(metrics_.codes.begin(), metrics_.codes.end(), 2025448004u),
            metrics_.codes.end());
  int64_t value = 0;
  ASSERT_EQ(store.Increment(1, &value), plenko::ds::SUCCESS);
  EXPECT_EQ(value, 6);
  EXPECT_EQ(store.committed_value(), 106);
}

TEST_F(LocalCounterStoreTest, CallsAfterShutdownFailInsteadOfWaiting) {
  LocalCounterStore store(&metrics_, nullptr);
  ASSERT_EQ(Init(&store), plenko::ds::SUCCESS);
  store.Shutdown();
  int64_t value = 0;
  EXPECT_EQ(store.Increment(5, &value), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(store.IncreaseValue(500), plenko::ds::UNAVAILABLE_RESOURCE);
}

}  // namespace
}  // namespace ombrel
