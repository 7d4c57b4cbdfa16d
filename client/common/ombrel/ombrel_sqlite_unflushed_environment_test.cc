// Runs every test of this folder with SQLite's flushes to the disk left out (see
// client/common/sqlite_unflushed_vfs_for_test.h): the databases and everything SQLite does with them
// stay real, and the fault-injecting file system still counts and fails every sync.

#include "client/common/sqlite_unflushed_vfs_for_test.h"
#include "gtest/gtest.h"

namespace {

[[maybe_unused]] testing::Environment* const ombrel_unflushed_sqlite_environment =
    testing::AddGlobalTestEnvironment(new ombrel::sql::UnflushedSqliteEnvironment);

}  // namespace
