// Backups of an account's directories, kept when the account's local state is started over, and
// expired once they would crowd the content cache out of its disk.
//
// Threading: the file system's message loop.

#ifndef FS_CORE_STREAM_ACCOUNT_BACKUP_MANAGER_H_
#define FS_CORE_STREAM_ACCOUNT_BACKUP_MANAGER_H_

#include <cstdint>

#include "dataservice/proto/status.pb.h"
#include "fs/proto/options.pb.h"

namespace ombrel::fs {

class MetricsRecorder;

class AccountBackupManager {
 public:
  virtual ~AccountBackupManager() = default;

  // Finds the account's backups; the file system starts only on exactly SUCCESS.
  // `metrics_recorder` (not owned, may be null) must outlive the manager.
  virtual plenko::ds::Status Initialize(const Options& options,
                                        MetricsRecorder* metrics_recorder) = 0;
  // Removes the backups that no longer fit beside a content cache of `capacity_bytes`.
  virtual void ExpireBackups(const Options& options, int64_t capacity_bytes) = 0;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_ACCOUNT_BACKUP_MANAGER_H_
