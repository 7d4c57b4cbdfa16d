// Test helper: a SQLite virtual file system over the default one that fails the Nth write or sync
// with an I/O error, so tests can show what an interrupted transaction or migration leaves on disk.
// While installed it is the default file system of the process; tests install it around the part
// they interrupt and uninstall it before reopening the file. One at a time, on one thread.

#ifndef CLIENT_COMMON_SQLITE_FAULT_VFS_FOR_TEST_H_
#define CLIENT_COMMON_SQLITE_FAULT_VFS_FOR_TEST_H_

#include <sqlite3.h>

#include <cstring>

namespace ombrel::sql {

class FaultInjectingVfs {
 public:
  // Fails the `fail_at`-th write-or-sync call (1-based) and every later one (a crashed process
  // writes nothing more); 0 never fails.
  explicit FaultInjectingVfs(int fail_at) {
    instance_ = this;
    fail_at_ = fail_at;
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = "fault_injecting";
    vfs_.szOsFile = static_cast<int>(sizeof(File) + base_->szOsFile);
    vfs_.xOpen = &Open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FaultInjectingVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
    instance_ = nullptr;
  }
  FaultInjectingVfs(const FaultInjectingVfs&) = delete;
  FaultInjectingVfs& operator=(const FaultInjectingVfs&) = delete;

  // Counts again from zero and fails the `fail_at`-th write-or-sync from now on (0: never), for
  // tests that keep one instance installed while their databases stay open (connections refer to
  // the file system they were opened through until they close).
  void FailAt(int fail_at) {
    fail_at_ = fail_at;
    calls_ = 0;
  }

  int calls() const { return calls_; }
  bool fired() const { return fail_at_ > 0 && calls_ >= fail_at_; }

 private:
  struct File {
    sqlite3_file base;
    sqlite3_io_methods methods;
    sqlite3_file* real;  // the base file system's file, stored right after this struct
  };

  static bool ShouldFail() {
    FaultInjectingVfs* self = instance_;
    if (self == nullptr) return false;
    ++self->calls_;
    return self->fail_at_ > 0 && self->calls_ >= self->fail_at_;
  }

  static sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

  static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                  int* out_flags) {
    (void)vfs;
    File* wrapper = reinterpret_cast<File*>(file);
    std::memset(wrapper, 0, sizeof(File));
    wrapper->real = reinterpret_cast<sqlite3_file*>(wrapper + 1);
    int code = instance_->base_->xOpen(instance_->base_, name, wrapper->real, flags, out_flags);
    if (code != SQLITE_OK || wrapper->real->pMethods == nullptr) {
      wrapper->base.pMethods = nullptr;
      return code;
    }
    wrapper->methods = *wrapper->real->pMethods;
    wrapper->methods.xClose = [](sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); };
    wrapper->methods.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
      return Real(f)->pMethods->xRead(Real(f), b, n, o);
    };
    wrapper->methods.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      if (ShouldFail()) return SQLITE_IOERR_WRITE;
      return Real(f)->pMethods->xWrite(Real(f), b, n, o);
    };
    wrapper->methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
      return Real(f)->pMethods->xTruncate(Real(f), size);
    };
    wrapper->methods.xSync = [](sqlite3_file* f, int flags) {
      if (ShouldFail()) return SQLITE_IOERR_FSYNC;
      return Real(f)->pMethods->xSync(Real(f), flags);
    };
    wrapper->methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
      return Real(f)->pMethods->xFileSize(Real(f), size);
    };
    wrapper->methods.xLock = [](sqlite3_file* f, int l) {
      return Real(f)->pMethods->xLock(Real(f), l);
    };
    wrapper->methods.xUnlock = [](sqlite3_file* f, int l) {
      return Real(f)->pMethods->xUnlock(Real(f), l);
    };
    wrapper->methods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
      return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
    };
    wrapper->methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      return Real(f)->pMethods->xFileControl(Real(f), op, arg);
    };
    wrapper->methods.xSectorSize = [](sqlite3_file* f) {
      return Real(f)->pMethods->xSectorSize(Real(f));
    };
    wrapper->methods.xDeviceCharacteristics = [](sqlite3_file* f) {
      return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
    };
    wrapper->methods.xShmMap = [](sqlite3_file* f, int page, int size, int extend,
                                  void volatile** out) {
      return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
    };
    wrapper->methods.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
      return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
    };
    wrapper->methods.xShmBarrier = [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); };
    wrapper->methods.xShmUnmap = [](sqlite3_file* f, int del) {
      return Real(f)->pMethods->xShmUnmap(Real(f), del);
    };
    // No memory-mapped reads: every page goes through xRead.
    wrapper->methods.iVersion = 2;
    wrapper->base.pMethods = &wrapper->methods;
    return SQLITE_OK;
  }

  static inline FaultInjectingVfs* instance_ = nullptr;
  sqlite3_vfs vfs_;
  sqlite3_vfs* base_;
  int fail_at_ = 0;
  int calls_ = 0;
};

}  // namespace ombrel::sql

#endif  // CLIENT_COMMON_SQLITE_FAULT_VFS_FOR_TEST_H_
