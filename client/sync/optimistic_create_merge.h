// The merge of an optimistically created folder's children. A folder created on this client is
// named by a local id ("local-" and its stable id) until the service answers with its own id; the
// items created inside it meanwhile name that local id as their parent. When the merge flow stores
// the service's version of the folder, UpdateChildren makes the children follow.
//
// Threading: runs in an execution context on the sync engine's thread and waits for each
// local-store call there.

#ifndef CLIENT_SYNC_OPTIMISTIC_CREATE_MERGE_H_
#define CLIENT_SYNC_OPTIMISTIC_CREATE_MERGE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ExecutionContext;

namespace sync {

class LocalStore;

// Replaces `old_id` by `new_id` in the parent ids of every child of the folder `stable_id`, stores
// the children, appends to `changes` one change record per child stored with SUCCESS, and then
// takes the folder's stable id out of the set of local stable ids, whose status is the result.
// A failure to read or store the children is returned at once: no record is appended and the
// stable id stays local. INTERRUPTED when `context` is interrupted.
plenko::ds::Status UpdateChildren(int64_t stable_id, const std::string& old_id,
                                  const std::string& new_id,
                                  std::vector<std::unique_ptr<plenko::ds::ItemChange>>* changes,
                                  LocalStore* local_store, ExecutionContext* context);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_OPTIMISTIC_CREATE_MERGE_H_
