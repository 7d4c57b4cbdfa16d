// The input of a merge task: the cloud changes and other cloud results that a merge applies to the
// local store. A fetch or push result hands its merge inputs over by moving them into a
// MergeContext; the cache reset and the query notifications build one of their own.
//
// Movable, not copyable. Threading: built and consumed on the sync engine's executor.

#ifndef CLIENT_SYNC_MERGE_CONTEXT_H_
#define CLIENT_SYNC_MERGE_CONTEXT_H_

#include <cstdint>

#include "client/proto/content.pb.h"
#include "client/sync/sync_engine_task.h"

namespace ombrel {
namespace sync {

class MergeContext : public MergeInputs {
 public:
  MergeContext() = default;
  // Takes the result's merge inputs; they are empty in the result afterwards. The result keeps
  // everything else.
  explicit MergeContext(SyncEngineTask::Result* result)
      : MergeInputs(result->TakeMergeInputs()) {}

  MergeContext(MergeContext&&) = default;
  MergeContext& operator=(MergeContext&&) = default;

  // The merge recreates cloud items in the cloud's order and reports local-title clashes instead
  // of resolving them.
  bool cloud_recreate_order = false;
  // A cache reset of the metadata, and the reset's options.
  bool metadata_reset = false;
  CacheResetOptions cache_reset_options;
  // The listed workspaces replace the cached set.
  bool workspaces_fetched = false;
  // The local store's reset count when the recorded queries started; negative when not known. A
  // query that started before a later reset is not stored as complete.
  int32_t query_reset_counter = -1;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_MERGE_CONTEXT_H_
