// The process behind a kernel request: the bridge builds a ClientId from each request, and the file
// system uses it to treat some callers apart (file managers, indexers, thumbnailers, itself).
// Process names are what the process says it is called, which any process can set: they serve as
// hints only, never to grant access.

#ifndef FS_CORE_STREAM_CLIENT_ID_H_
#define FS_CORE_STREAM_CLIENT_ID_H_

#include <sys/types.h>

#include <string>
#include <string_view>

namespace ombrel::fs {

struct ClientId {
  pid_t pid = 0;
  uid_t uid = 0;
  std::string process_name;

  // Compares the process name with `name`. A process name longer than 15 characters may have been
  // cut by the system, so then only the first 16 characters of both are compared.
  bool ProcessNameEquals(std::string_view name) const;
};

// The application itself as a caller: pid 0, the process's user id, no process name.
ClientId InternalClientId();

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_CLIENT_ID_H_
