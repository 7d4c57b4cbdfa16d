// The two ways the view components take part in the file system's operations. Hooks
// (OmbrelFSHandler) are asked first, in the file system's fixed order, and may answer an operation
// themselves: synthetic folders, folder icons, the change replayer. Listeners (OmbrelFSListener)
// are told after an operation succeeded, before its caller's callback runs.
//
// A hook returns true when it has taken the operation: its callback has been or will be called
// exactly once, or its out values are set. It returns false, and leaves the callback alone, when
// the operation goes on to the next hook and then to the items; callbacks are passed by reference
// so that a declining hook costs no copy.
//
// Threading: called on the file system's message loop only.

#ifndef FS_CORE_STREAM_OMBREL_FS_HANDLER_H_
#define FS_CORE_STREAM_OMBREL_FS_HANDLER_H_

#include <cstdint>
#include <functional>
#include <string>

#include "client/base/buffer.h"
#include "client/proto/structured_log.pb.h"
#include "dataservice/proto/status.pb.h"
#include "fs/core/stream/client_id.h"
#include "fs/core/stream/entry_cache.h"
#include "fs/core/stream/entry_id.h"
#include "fs/core/stream/entry_metadata.h"
#include "fs/core/stream/ombrel_fs.h"

namespace ombrel::fs {

class UIFeedbackHandler;

class OmbrelFSHandler {
 public:
  using StatusCallback = std::function<void(plenko::ds::Status)>;
  using EntryIdCallback = std::function<void(plenko::ds::Status, EntryId)>;
  using HandleCallback = std::function<void(plenko::ds::Status, int64_t)>;
  using DataCallback = std::function<void(plenko::ds::Status, Buffer)>;

  virtual ~OmbrelFSHandler() = default;

  // Which hook this is, for the operation's structured log record.
  virtual StructuredLogEntry::FSHandlerType GetType() const = 0;

  // Sets both out values when it answers.
  virtual bool MaybeGetMetadata(const ClientId& client, EntryId entry, EntryMetadata* metadata,
                                plenko::ds::Status* status) = 0;
  // `name` is NFC-normalised.
  virtual bool MaybeLookup(const ClientId& client, EntryId parent, const std::string& name,
                           const EntryIdCallback& callback) = 0;
  virtual bool MaybeCreate(const ClientId& client, EntryId parent, const std::string& name,
                           const EntryMetadata& metadata, const EntryIdCallback& callback) = 0;
  virtual bool MaybeRename(UIFeedbackHandler* feedback, const ClientId& client, EntryId entry,
                           EntryId old_parent, EntryId new_parent, const std::string& new_name,
                           OmbrelFS::RenameFlags flags, bool confirmed,
                           const StatusCallback& callback) = 0;
  virtual bool MaybeRemove(const ClientId& client, EntryId entry, EntryId parent,
                           const StatusCallback& callback) = 0;
  // `cached` is the entry's cached record, or null.
  virtual bool MaybeOpen(const ClientId& client, EntryId entry, const Entry* cached,
                         const HandleCallback& callback) = 0;
  virtual bool MaybeClose(int64_t handle, const StatusCallback& callback) = 0;
  virtual bool MaybeRead(int64_t handle, int64_t size, int64_t offset,
                         const DataCallback& callback) = 0;
  // Takes `data` only when it answers.
  virtual bool MaybeWrite(int64_t handle, Buffer& data, int64_t offset,
                          const StatusCallback& callback) = 0;
  virtual bool MaybeFlush(const ClientId& client, int64_t handle,
                          const StatusCallback& callback) = 0;
};

class OmbrelFSListener {
 public:
  virtual ~OmbrelFSListener() = default;

  virtual void OnCreated(const ClientId& client, EntryId entry) = 0;
  // `replaced`: the rename replaced an existing entry of the new name.
  virtual void OnRenamed(const ClientId& client, EntryId entry, bool replaced) = 0;
  virtual void OnOpened(const ClientId& client, EntryId entry, int64_t handle) = 0;
  virtual void OnClosed(int64_t handle) = 0;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_OMBREL_FS_HANDLER_H_
