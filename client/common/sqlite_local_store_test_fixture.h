// The SQLite item store's test fixture: a store on a real database file in a temporary directory
// of its own, with fakes for the delegates it calls.

#ifndef CLIENT_COMMON_SQLITE_LOCAL_STORE_TEST_FIXTURE_H_
#define CLIENT_COMMON_SQLITE_LOCAL_STORE_TEST_FIXTURE_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/item_util.h"
#include "client/common/platform.h"
#include "client/common/platform_delegate_for_test.h"
#include "client/common/sqlite_local_store.h"
#include "gtest/gtest.h"

namespace ombrel::testing_sqlite {

using plenko::ds::Item;
using plenko::ds::Status;

class RecordingMetricsDelegate : public MetricsDelegate {
 public:
  void ReportFailedCheck(uint32_t code) override { codes.push_back(code); }
  void RecordLocalCounterDbCorruption() override { ++counter_corruptions; }
  std::vector<uint32_t> codes;
  int counter_corruptions = 0;
};

class FakeLocalDataSourceDelegate : public LocalDataSourceDelegate {
 public:
  void GetMaxContentCacheId(
      const std::function<void(Status, int64_t)>& callback) override {
    callback(status, max_id);
  }
  Status status = plenko::ds::SUCCESS;
  int64_t max_id = 0;
};

// A store on a real database file in its own temporary directory.
class SqliteLocalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sql::InitializeSqliteOnce(), plenko::ds::SUCCESS);
    platform_delegate_ = std::make_shared<FoldingPlatformDelegateForTest>();
    platform_.delegate = platform_delegate_;
    options_.set_schema_group(options::FS);
  }

  std::string DbPath() const { return dir_.Join("items.db"); }

  std::unique_ptr<SqliteLocalStore> NewStore() {
    return CreateSqliteLocalStore(DbPath(), nullptr, nullptr, &metrics_);
  }

  Status Init(LocalDataSource* store,
              LocalDataSource::UsageType usage = LocalDataSource::UsageType(3)) {
    Status result = plenko::ds::UNKNOWN_STATUS;
    int calls = 0;
    store->Initialize(options_, {}, usage, &delegate_, &platform_, nullptr,
                      [&](Status status) {
                        result = status;
                        ++calls;
                      });
    EXPECT_EQ(calls, 1);
    return result;
  }

  // Opens the default store once.
  SqliteLocalStore* store() {
    if (store_ == nullptr) {
      store_ = NewStore();
      EXPECT_EQ(Init(store_.get()), plenko::ds::SUCCESS);
    }
    return store_.get();
  }

  // A folder or file under the given parents, with everything the FS layout asks for.
  static Item MakeItem(const std::string& id, int64_t stable_id,
                       std::vector<std::pair<std::string, int64_t>> parents = {},
                       const std::string& mime_type = "text/plain") {
    Item item;
    item.set_id(id);
    item.set_stable_id(stable_id);
    item.set_title("title of " + id);
    item.set_mime_type(mime_type);
    SetStringLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::LOCAL_TITLE),
                               "local " + id, &item);
    for (const auto& [parent, parent_stable_id] : parents) {
      item.add_parent(parent);
      item.add_parent_stable_id(parent_stable_id);
    }
    return item;
  }

  Status Persist(Item item, LocalDataSource::PersistItemOptions options = {true, true, true,
                                                                           true}) {
    return store()->PersistItem(&item, options);
  }

  // Sets the root folder "root-id" and returns its stable id.
  int64_t SetUpRoot() {
    Status status = plenko::ds::UNKNOWN_STATUS;
    store()->SetRootId("root-id", [&](Status s) { status = s; });
    EXPECT_EQ(status, plenko::ds::SUCCESS);
    int64_t root = 0;
    EXPECT_EQ(store()->GetStableId("root", &root), plenko::ds::SUCCESS);
    EXPECT_EQ(Persist(MakeItem("root-id", root, {}, kFolderMimeType)), plenko::ds::SUCCESS);
    return root;
  }

  // Runs one statement on a connection of our own.
  void ExecuteOnFile(const std::string& sql) {
    sql::Database db(DbPath(), sql::Database::Options(), nullptr, nullptr, nullptr);
    ASSERT_EQ(db.Initialize(nullptr).status(), plenko::ds::SUCCESS);
    ASSERT_EQ(db.ExecuteQuery(sql, "test"), plenko::ds::SUCCESS);
  }

  int64_t CountRows(const std::string& sql) {
    sql::Database db(DbPath(), sql::Database::Options(), nullptr, nullptr, nullptr);
    EXPECT_EQ(db.Initialize(nullptr).status(), plenko::ds::SUCCESS);
    sql::SelectStatement select = db.CreateSelectStatement(sql, "count");
    sql::QueryResult result = select.Execute("count");
    return result.empty() ? -1 : result.begin()->GetInt64(0);
  }

  std::vector<int64_t> Merge(std::vector<std::string> ids, Status expected = plenko::ds::SUCCESS) {
    std::vector<int64_t> result;
    Status status = plenko::ds::UNKNOWN_STATUS;
    store()->MergeStableIds(std::make_unique<std::vector<std::string>>(std::move(ids)),
                            [&](Status s, std::vector<int64_t> stable_ids) {
                              status = s;
                              result = std::move(stable_ids);
                            });
    EXPECT_EQ(status, expected);
    return result;
  }

  TempDirForTest dir_;
  RecordingMetricsDelegate metrics_;
  FakeLocalDataSourceDelegate delegate_;
  std::shared_ptr<FoldingPlatformDelegateForTest> platform_delegate_;
  Platform platform_;
  options::InitializeOptions options_;
  std::unique_ptr<SqliteLocalStore> store_;
};

}  // namespace ombrel::testing_sqlite

#endif  // CLIENT_COMMON_SQLITE_LOCAL_STORE_TEST_FIXTURE_H_
