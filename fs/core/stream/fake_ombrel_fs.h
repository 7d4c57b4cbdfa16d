// An in-memory file system for the streamed volume: a tree of entries with their contents, kept
// only for the life of the process, in place of the account's real file system. A run started
// with the flag "fake_ombrel_fs" mounts it; the stream stack above it runs unchanged.
//
// It serves the namespace operations (lookup, listing, create, rename, remove, attributes) and the
// file operations (open, read, write, close); every other operation answers at once with a fixed
// result. It uses no sync library, store, cache or cloud, and never calls the loop, the delegate
// or the metrics recorder that Init hands it.
//
// Ids: 1 is the volume root and 12 the folder that Init places in it; Create hands out 2, 3, ...
// stepping over every id in use, and an id is never handed out twice. Handles come from the same
// counter, so a handle never equals an entry id and 0 is never a handle.
//
// Threading: no thread and no lock of its own; every callback runs before its operation returns,
// and callers never overlap calls.
#ifndef FS_CORE_STREAM_FAKE_OMBREL_FS_H_
#define FS_CORE_STREAM_FAKE_OMBREL_FS_H_

#include <memory>

#include "client/base/clock.h"
#include "fs/core/stream/ombrel_fs.h"

namespace ombrel::fs {

class FakeOmbrelFS : public OmbrelFS {};

// `clock` (not owned) gives the times written into entries and must outlive the file system.
std::unique_ptr<FakeOmbrelFS> CreateFakeOmbrelFS(const Clock* clock = RealClock());

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_FAKE_OMBREL_FS_H_
