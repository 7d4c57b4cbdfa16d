// The change replayer: replays onto the mounted tree the changes made elsewhere, so that the
// kernel's caches and watching programs learn of them.
//
// Threading: the file system's message loop.

#ifndef FS_CORE_STREAM_CHANGE_REPLAYER_H_
#define FS_CORE_STREAM_CHANGE_REPLAYER_H_

#include <functional>

#include "dataservice/proto/change.pb.h"
#include "fs/core/stream/client_id.h"
#include "fs/core/stream/entry_metadata.h"
#include "fs/core/stream/ombrel_fs.h"

namespace ombrel::fs {

class ChangeReplayer {
 public:
  virtual ~ChangeReplayer() = default;

  // A change of an item; queued for replay while replaying is enabled, dropped otherwise.
  virtual void OnItemChange(const plenko::ds::ItemChange& change) = 0;
  // While replaying is enabled, offers the listing of `folder` to the replay receiver; true when
  // it took the request and will answer `callback` itself.
  virtual bool MaybeLookupAll(const ClientId& client, EntryId folder,
                              DirEntriesCallback callback) = 0;
  // A metadata update of `entry` that this component answers itself (through `callback`); false
  // when it leaves the update to the file system.
  // It takes the updates that its own replay process makes while replaying is enabled.
  virtual bool MaybeUpdateMetadata(const ClientId& client, EntryId entry,
                                   const EntryMetadata& metadata,
                                   const OmbrelFS::MetadataFlagSet& flags,
                                   const std::function<void(plenko::ds::Status)>& callback) = 0;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_CHANGE_REPLAYER_H_
