// The file system's table of open file handles: per handle, the entry it was opened on and the
// sync library's content context of the open, with a count of the handles of each entry. Reads,
// writes, flushes, truncations and closes find their context here by handle.
//
// Handle numbers come from the file system's id counter, which also hands out entry ids, so a
// handle never equals an entry id and no number is handed out twice. The table issues no close of
// its own: whoever removes a row hands its context to the sync library's close.
//
// Threading: used only on the file system's message loop. No lock.

#ifndef FS_CORE_STREAM_OPEN_ENTRY_H_
#define FS_CORE_STREAM_OPEN_ENTRY_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "fs/core/stream/entry_id.h"

namespace ombrel {
class ContentContext;
}  // namespace ombrel

namespace ombrel::fs {

struct OpenEntry {
  EntryId entry_id;
  std::shared_ptr<ContentContext> context;
};

class OpenEntryTable {
 public:
  // `id_counter` belongs to the file system and must outlive the table.
  explicit OpenEntryTable(int64_t* id_counter) : id_counter_(id_counter) {}
  OpenEntryTable(const OpenEntryTable&) = delete;
  OpenEntryTable& operator=(const OpenEntryTable&) = delete;
  // Logs how many entries still have handles; their contexts are released without a close.
  ~OpenEntryTable();

  // Takes the next number from the counter and stores the open under it.
  int64_t Add(EntryId entry, std::shared_ptr<ContentContext> context);
  // Stores the open under `handle` without touching the counter. A handle that already has a row
  // keeps it, and the counts do not change.
  void AddWithHandle(int64_t handle, EntryId entry, std::shared_ptr<ContentContext> context);
  // Removes the row and answers its context; empty, and nothing changes, for an unknown handle.
  std::shared_ptr<ContentContext> Remove(int64_t handle);

  // 0 for an unknown handle.
  EntryId GetEntryId(int64_t handle) const;
  // Empty for an unknown handle.
  std::shared_ptr<ContentContext> GetContentContext(int64_t handle) const;
  std::vector<int64_t> GetHandlesForEntry(EntryId entry) const;
  // Compares contexts by identity.
  std::vector<int64_t> GetHandlesForContentContext(const ContentContext* context) const;
  bool HasOpenHandles(EntryId entry) const { return counts_.contains(entry); }
  bool empty() const { return handles_.empty(); }
  // Every open row, for walks over all handles.
  const absl::flat_hash_map<int64_t, OpenEntry>& rows() const { return handles_; }

 private:
  int64_t* id_counter_;
  absl::flat_hash_map<int64_t, OpenEntry> handles_;
  // Never holds 0: an entry without handles has no row.
  absl::flat_hash_map<EntryId, int32_t> counts_;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_OPEN_ENTRY_H_
