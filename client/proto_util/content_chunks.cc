#include "client/proto_util/content_chunks.h"

#include <cstdint>

namespace ombrel {
namespace {

void AddRange(int64_t begin, int64_t end, ContentRangeList* ranges) {
  ContentRange* range = ranges->add_range();
  range->set_begin(begin);
  range->set_end(end);
}

}  // namespace

ChunkConversion ConvertChunkListToRangeList(const ContentChunkList& chunks,
                                            ContentRangeList* ranges) {
  ranges->Clear();
  if (chunks.chunk_size() == 0) return ChunkConversion::kNoChunks;
  const int64_t length = chunks.chunk(chunks.chunk_size() - 1).end();
  ranges->set_length(length);

  int64_t previous_end = 0;
  for (const ContentRange& hole : chunks.hole()) {
    if (hole.begin() >= hole.end() || hole.end() > length || hole.begin() < previous_end) {
      ranges->Clear();
      return ChunkConversion::kInvalidHoles;
    }
    if (previous_end < hole.begin()) AddRange(previous_end, hole.begin(), ranges);
    previous_end = hole.end();
  }
  if (previous_end < length) AddRange(previous_end, length, ranges);
  return ChunkConversion::kConverted;
}

const char* ChunkConversionSkipMessage(ChunkConversion result) {
  switch (result) {
    case ChunkConversion::kConverted:
      return "";
    case ChunkConversion::kNoChunks:
      return "Skipping entity with no chunks listed";
    case ChunkConversion::kInvalidHoles:
      return "Entity has invalid holes list; skipping entity";
  }
  return "";
}

}  // namespace ombrel
