// The stable ids of items whose upload cancel is under way. The commit flow adds an item when it
// carries out the item's "upload-canceled" request, the merge task removes it when it clears that
// property, and the activity reporter stays silent about the end of an upload it finds here (the
// cancel reports it instead).
//
// Threading: not thread-safe; used on the sync engine's thread only. Owned by the library's facade
// and shared by pointer with the engine and its tasks.

#ifndef CLIENT_COMMON_UPLOAD_TRACKER_H_
#define CLIENT_COMMON_UPLOAD_TRACKER_H_

#include <cstdint>

#include "absl/container/flat_hash_set.h"

namespace ombrel {

class UploadTracker {
 public:
  // Adds the id when absent.
  void Insert(int64_t stable_id) { stable_ids_.insert(stable_id); }
  // Removes the id when present.
  void Erase(int64_t stable_id) { stable_ids_.erase(stable_id); }
  bool Contains(int64_t stable_id) const { return stable_ids_.contains(stable_id); }

 private:
  absl::flat_hash_set<int64_t> stable_ids_;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_UPLOAD_TRACKER_H_
