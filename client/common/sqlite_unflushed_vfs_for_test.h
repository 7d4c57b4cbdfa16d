// Test helper: a SQLite virtual file system over the default one that does everything it does except
// flush to the disk. SQLite still calls every sync, in the same order and at the same points, and
// fault-injecting layers above still count and fail them; only the wait for the disk is left out.
// A test can no more tell a flushed write from an unflushed one than a killed process can (the page
// cache survives it), yet on a busy disk each commit's flushes cost milliseconds, which made the
// store's tests wait on the disk for most of their time.
//
// A test executable installs it for all of its tests by registering an UnflushedSqliteEnvironment:
//   [[maybe_unused]] testing::Environment* const unflushed_sqlite_environment =
//       testing::AddGlobalTestEnvironment(new ombrel::sql::UnflushedSqliteEnvironment);

#ifndef CLIENT_COMMON_SQLITE_UNFLUSHED_VFS_FOR_TEST_H_
#define CLIENT_COMMON_SQLITE_UNFLUSHED_VFS_FOR_TEST_H_

#include <sqlite3.h>

#include <map>
#include <mutex>

#include "client/common/sqlite_api.h"
#include "gtest/gtest.h"

namespace ombrel::sql {

// Create one, after SQLite's one-time configuration and before the first database is opened: it
// becomes the process's default file system. Never destroy it: open files refer to its tables.
class UnflushedVfs {
 public:
  UnflushedVfs() {
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = "unflushed";
    vfs_.pAppData = this;
    vfs_.xOpen = &Open;
    vfs_.xDelete = &Delete;
    sqlite3_vfs_register(&vfs_, 1);
  }
  UnflushedVfs(const UnflushedVfs&) = delete;
  UnflushedVfs& operator=(const UnflushedVfs&) = delete;

 private:
  static UnflushedVfs* Self(sqlite3_vfs* vfs) { return static_cast<UnflushedVfs*>(vfs->pAppData); }

  // The file is the base file system's own: only its table of methods is swapped for a copy whose
  // sync returns at once, so every other method works on it unchanged.
  static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                  int* out_flags) {
    UnflushedVfs* self = Self(vfs);
    const int code = self->base_->xOpen(self->base_, name, file, flags, out_flags);
    if (file->pMethods != nullptr) file->pMethods = self->UnflushedMethods(file->pMethods);
    return code;
  }

  // Deleting a journal would flush its folder when asked to.
  static int Delete(sqlite3_vfs* vfs, const char* name, int /*sync_dir*/) {
    UnflushedVfs* self = Self(vfs);
    return self->base_->xDelete(self->base_, name, 0);
  }

  // One copy per table of the base file system, kept for the process's life (files refer to it).
  const sqlite3_io_methods* UnflushedMethods(const sqlite3_io_methods* methods) {
    std::lock_guard<std::mutex> lock(mu_);
    auto [it, added] = copies_.try_emplace(methods, *methods);
    if (added) it->second.xSync = [](sqlite3_file*, int) { return SQLITE_OK; };
    return &it->second;
  }

  sqlite3_vfs vfs_;
  sqlite3_vfs* base_;
  std::mutex mu_;
  std::map<const sqlite3_io_methods*, sqlite3_io_methods> copies_;
};

// Configures SQLite and installs the unflushed file system before the first test.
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

}  // namespace ombrel::sql

#endif  // CLIENT_COMMON_SQLITE_UNFLUSHED_VFS_FOR_TEST_H_
