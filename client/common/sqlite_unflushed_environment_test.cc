// Runs every test of this folder with SQLite's flushes to the disk left out (see
// sqlite_unflushed_vfs_for_test.h): the databases and everything SQLite does with them stay real.

#include "client/common/sqlite_api.h"
#include "client/common/sqlite_unflushed_vfs_for_test.h"
#include "gtest/gtest.h"

namespace ombrel::sql {
namespace {

class UnflushedSqliteEnvironment : public testing::Environment {
 public:
  // Runs again for each repetition of the tests (--gtest_repeat); installs once.
  void SetUp() override {
    ASSERT_EQ(InitializeSqliteOnce(), plenko::ds::SUCCESS);
    if (vfs_ == nullptr) vfs_ = new UnflushedVfs;
  }

 private:
  UnflushedVfs* vfs_ = nullptr;  // never deleted: open files refer to it
};

[[maybe_unused]] testing::Environment* const unflushed_sqlite_environment =
    testing::AddGlobalTestEnvironment(new UnflushedSqliteEnvironment);

}  // namespace
}  // namespace ombrel::sql
