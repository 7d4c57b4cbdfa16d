// Saves content that exists only in the local content cache (an upload the service refused for
// good) as an ordinary file in the lost-and-found folder, so that reverting the upload loses
// nothing. The file gets the item's name, or that name with a time stamp when the name is taken;
// an existing file is never overwritten.
//
// The copy is written to a private temporary file in the folder (created with O_EXCL|O_NOFOLLOW,
// mode 0600, in a folder of mode 0700), flushed to disk and only then renamed, without replacing
// anything, to its final name: a copy that fails or is interrupted at any point leaves nothing
// under a rescue name. Names never contain "/" or NUL and are never "." or "..".
//
// Threading: runs in an execution context on `reply_executor`'s thread; every file-system step
// runs on `disk_io_executor` and the context waits for its answer, reads from the content cache go
// through the cache's asynchronous interface.

#ifndef CLIENT_SYNC_LOST_AND_FOUND_H_
#define CLIENT_SYNC_LOST_AND_FOUND_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ContentCache;
class ExecutionContext;
class TaskExecutor;

namespace sync {

// The size of one read from the cache and one write to the rescue file.
inline constexpr int64_t kLostAndFoundChunkSize = 131072;

// The current wall time; tests pass a fixed one.
using WallClock = std::function<absl::Time()>;

// The file name to use for `name` in the folder: "/" and NUL become "_", "." and ".." get a "_"
// in front, and the name is cut on a UTF-8 character boundary so that it and `reserved` more
// bytes fit in 255 bytes.
std::string SanitizeLostAndFoundName(const std::string& name, size_t reserved = 0);

// The names tried, in order, for an item called `base` at wall time `now`: the name, the name with
// the time in milliseconds since the Unix epoch, with the time in microseconds, and the
// microseconds alone ("." between name and stamp); each made safe by SanitizeLostAndFoundName.
// An empty name gives the stamps alone.
std::vector<std::string> LostAndFoundCandidates(const std::string& base, absl::Time now);

// Copies the content-cache entry `content_cache_id` into `folder` under a name taken from the
// item's "local-title" (else its title). On SUCCESS `*file_name` is the chosen name (not the
// path). Failures: the folder's creation (other than it existing), the temporary file's
// creation, the cache entry's opening, a read, write, flush or close, or INTERRUPTED; with every
// candidate name taken, the last FILE_EXISTS.
plenko::ds::Status CopyContentCacheEntryToLostAndFound(
    int64_t content_cache_id, const std::string& folder, const plenko::ds::Item& item,
    TaskExecutor* disk_io_executor, TaskExecutor* reply_executor, ContentCache* content_cache,
    std::string* file_name, ExecutionContext* context, const WallClock& clock = absl::Now);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_LOST_AND_FOUND_H_
