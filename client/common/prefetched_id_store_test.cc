#include "client/common/prefetched_id_store.h"

#include <fstream>
#include <vector>

#include "client/base/temp_dir_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::GenerateIdsRequest;
using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CountingMetricsDelegate : public MetricsDelegate {
 public:
  void RecordPrefetchedIdDbCorruption() override { ++corruptions; }
  void RecordDuplicatePrefetchedId() override { ++duplicates; }
  int corruptions = 0;
  int duplicates = 0;
};

class PrefetchedCloudIdStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sql::InitializeSqliteOnce(), plenko::ds::SUCCESS); }

  std::string Path() const { return dir_.Join("items.db_prefetched_ids"); }

  std::unique_ptr<PrefetchedCloudIdStore> NewStore() {
    return std::make_unique<PrefetchedCloudIdStore>(Path(), sql::Database::Options(), nullptr,
                                                    nullptr, &metrics_, nullptr);
  }

  static std::vector<std::string> Take(PrefetchedCloudIdStore* store,
                                       GenerateIdsRequest::Type type, int limit) {
    GenerateIdsRequest request;
    request.set_type(type);
    request.set_limit(limit);
    std::unique_ptr<plenko::ds::GenerateIdsResponse> response = store->TakePrefetchedIds(request);
    EXPECT_EQ(response->status(), plenko::ds::SUCCESS);
    return {response->id().begin(), response->id().end()};
  }

  TempDirForTest dir_;
  CountingMetricsDelegate metrics_;
};

TEST_F(PrefetchedCloudIdStoreTest, IdsAreTakenInOrderPerKindAndNeverStoredTwice) {
  auto store = NewStore();
  ASSERT_EQ(store->StorePrefetchedIds({"a", "b"}, GenerateIdsRequest::FILES), plenko::ds::SUCCESS);
  ASSERT_EQ(store->StorePrefetchedIds({"b", "c"}, GenerateIdsRequest::FILES), plenko::ds::SUCCESS);
  ASSERT_EQ(store->StorePrefetchedIds({"s"}, GenerateIdsRequest::SHORTCUTS), plenko::ds::SUCCESS);
  EXPECT_EQ(metrics_.duplicates, 1);
  EXPECT_THAT(Take(store.get(), GenerateIdsRequest::FILES, 2), ElementsAre("a", "b"));
  EXPECT_THAT(Take(store.get(), GenerateIdsRequest::FILES, 0), IsEmpty());
  // The history keeps a taken id out.
  ASSERT_EQ(store->StorePrefetchedIds({"a"}, GenerateIdsRequest::FILES), plenko::ds::SUCCESS);
  EXPECT_THAT(Take(store.get(), GenerateIdsRequest::FILES, -1), ElementsAre("c"));
  EXPECT_THAT(Take(store.get(), GenerateIdsRequest::SHORTCUTS, 10), ElementsAre("s"));
  // Closing keeps the ids; clearing forgets them and their history.
  ASSERT_EQ(store->StorePrefetchedIds({"d"}, GenerateIdsRequest::FILES), plenko::ds::SUCCESS);
  store->Close();
  EXPECT_THAT(Take(store.get(), GenerateIdsRequest::FILES, 10), ElementsAre("d"));
  ASSERT_EQ(store->ClearPrefetchedIds(), plenko::ds::SUCCESS);
  ASSERT_EQ(store->StorePrefetchedIds({"a"}, GenerateIdsRequest::FILES), plenko::ds::SUCCESS);
  EXPECT_THAT(Take(store.get(), GenerateIdsRequest::FILES, 10), ElementsAre("a"));
}

TEST_F(PrefetchedCloudIdStoreTest, CorruptDatabaseStartsEmptyAndIsReportedOnce) {
  std::ofstream(Path()) << std::string(8192, 'x');
  auto store = NewStore();
  EXPECT_THAT(Take(store.get(), GenerateIdsRequest::FILES, 10), IsEmpty());
  ASSERT_EQ(store->StorePrefetchedIds({"a"}, GenerateIdsRequest::FILES), plenko::ds::SUCCESS);
  EXPECT_EQ(metrics_.corruptions, 1);
}

TEST_F(PrefetchedCloudIdStoreTest, UnopenableDatabaseIsRetriedOnEveryOperation) {
  auto store = std::make_unique<PrefetchedCloudIdStore>(dir_.Join("missing/dir/ids"),
                                                        sql::Database::Options(), nullptr,
                                                        nullptr, &metrics_, nullptr);
  const Status first = store->ClearPrefetchedIds();
  EXPECT_NE(first, plenko::ds::SUCCESS);
  GenerateIdsRequest request;
  EXPECT_EQ(store->TakePrefetchedIds(request)->status(), first);
}

}  // namespace
}  // namespace ombrel
