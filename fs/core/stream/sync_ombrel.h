// Blocking item reads for code on the file system's message loop that cannot wait for a callback:
// the answer comes from the sync library's local file-system query, which the local store answers
// from memory or its database before the call returns.
//
// The loop must never wait for another task of its own: a query the library answers later (an
// asynchronous store) would deadlock it. Such a read fails at once with TEMPORARILY_UNAVAILABLE
// and its late answer, on whatever thread it comes, is dropped.
//
// Threading: called on the sync library's thread (the file system's message loop).

#ifndef FS_CORE_STREAM_SYNC_OMBREL_H_
#define FS_CORE_STREAM_SYNC_OMBREL_H_

#include <memory>

#include "client/common/ombrel/ombrel.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/status.pb.h"
#include "fs/core/stream/entry_id.h"

namespace ombrel::fs {

class SyncOmbrel {
 public:
  explicit SyncOmbrel(std::shared_ptr<Ombrel> ombrel) : ombrel_(std::move(ombrel)) {}

  // The stored item of `id` into `*item` with SUCCESS; UNAVAILABLE_RESOURCE when the store holds
  // no such item; TEMPORARILY_UNAVAILABLE when the library did not answer before returning; the
  // library's failure otherwise. `*item` is changed only with SUCCESS.
  plenko::ds::Status GetItemByStableId(StableId id, plenko::ds::Item* item);

 private:
  std::shared_ptr<Ombrel> ombrel_;
};

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_SYNC_OMBREL_H_
