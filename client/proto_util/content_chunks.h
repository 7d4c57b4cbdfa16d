// Conversion of the content cache's old chunk lists into range lists, for the migration of caches
// older than the range layout. The migration reads the rows and writes the results; this is the
// record-to-record step between them.
//
// A chunk list names the runs written (`chunk`) and the runs missing inside the file (`hole`). Only
// the end of the last chunk is consulted: it is the file's length, and the bytes present are the
// complement of the holes within [0, length).
//
// Holes must be in ascending order and must not overlap: a hole that begins before the previous one
// ends would make the complement claim missing bytes as present (a list with holes [50, 60) and
// [10, 20) would yield the overlapping ranges [0, 50) and [20, 100)), and the cache would then serve
// bytes that were never written. Such a list is refused like any other invalid hole list.
//
// Thread-safe: pure functions.

#ifndef CLIENT_PROTO_UTIL_CONTENT_CHUNKS_H_
#define CLIENT_PROTO_UTIL_CONTENT_CHUNKS_H_

#include "client/proto/content.pb.h"

namespace ombrel {

enum class ChunkConversion {
  // `ranges` holds the converted list.
  kConverted,
  // The list names no chunk; the entity has nothing to convert.
  kNoChunks,
  // A hole is empty, reversed, out of order, overlaps the previous one or ends beyond the length.
  kInvalidHoles,
};

// Converts `chunks` into `ranges` (cleared first): `length` the end of the last chunk, and one range
// for each gap before, between and after the holes. `ranges` is meaningful only for kConverted.
ChunkConversion ConvertChunkListToRangeList(const ContentChunkList& chunks,
                                            ContentRangeList* ranges);

// The line the migration logs when it skips an entity for `result` ("" for kConverted).
const char* ChunkConversionSkipMessage(ChunkConversion result);

}  // namespace ombrel

#endif  // CLIENT_PROTO_UTIL_CONTENT_CHUNKS_H_
