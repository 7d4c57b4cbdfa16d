// Runs every test of this folder with SQLite set up once before any test touches it, and with its
// flushes to the disk left out (see client/common/sqlite_unflushed_vfs_for_test.h): the databases
// stay real, only the waits for the disk go.

#include "client/common/sqlite_unflushed_vfs_for_test.h"
#include "gtest/gtest.h"

namespace {

[[maybe_unused]] testing::Environment* const stream_unflushed_sqlite_environment =
    testing::AddGlobalTestEnvironment(new ombrel::sql::UnflushedSqliteEnvironment);

}  // namespace
