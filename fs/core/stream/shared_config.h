// What the processes of one user share about the desktop around the volume: which callers are
// the file manager. These answers are hints for notices only; they never grant access, since a
// process name can be set by anyone.

#ifndef FS_CORE_STREAM_SHARED_CONFIG_H_
#define FS_CORE_STREAM_SHARED_CONFIG_H_

#include "fs/core/stream/client_id.h"

namespace ombrel::fs {

class SharedConfig {
 public:
  virtual ~SharedConfig() = default;

  // True when the client's pid is a file-manager pid learned earlier, or its process name is one
  // of the configured file-manager process names.
  virtual bool IsFinderClient(const ClientId& client) = 0;
  // True for this application's own process (by pid) or a file-manager process.
  virtual bool IsOwnOrFinderProcess(const ClientId& client) = 0;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_SHARED_CONFIG_H_
