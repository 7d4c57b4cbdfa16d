#include "client/proto_util/content_chunks.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ombrel {
namespace {

using Runs = std::vector<std::pair<int64_t, int64_t>>;

ContentChunkList MakeChunks(const Runs& chunks, const Runs& holes) {
  ContentChunkList list;
  for (const auto& [begin, end] : chunks) {
    ContentRange* r = list.add_chunk();
    r->set_begin(begin);
    r->set_end(end);
  }
  for (const auto& [begin, end] : holes) {
    ContentRange* r = list.add_hole();
    r->set_begin(begin);
    r->set_end(end);
  }
  return list;
}

Runs RangesOf(const ContentRangeList& list) {
  Runs runs;
  for (const ContentRange& r : list.range()) runs.emplace_back(r.begin(), r.end());
  return runs;
}

TEST(ContentChunksTest, PresentBytesAreTheComplementOfTheHoles) {
  struct Case {
    const char* name;
    Runs chunks;
    Runs holes;
    int64_t length;
    Runs ranges;
  };
  const Case cases[] = {
      {"two holes", {{0, 100}}, {{10, 20}, {50, 60}}, 100, {{0, 10}, {20, 50}, {60, 100}}},
      {"no holes", {{0, 40}, {60, 80}}, {}, 80, {{0, 80}}},
      {"hole at the start", {{0, 50}}, {{0, 10}}, 50, {{10, 50}}},
      {"hole at the end", {{0, 50}}, {{40, 50}}, 50, {{0, 40}}},
      {"adjacent holes", {{0, 30}}, {{5, 10}, {10, 20}}, 30, {{0, 5}, {20, 30}}},
      {"only the last chunk's end counts", {{90, 100}, {0, 10}}, {}, 10, {{0, 10}}},
      {"empty file", {{0, 0}}, {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentRangeList ranges;
    ASSERT_EQ(ConvertChunkListToRangeList(MakeChunks(c.chunks, c.holes), &ranges),
              ChunkConversion::kConverted);
    EXPECT_TRUE(ranges.has_length());
    EXPECT_EQ(ranges.length(), c.length);
    EXPECT_EQ(RangesOf(ranges), c.ranges);
  }
}

TEST(ContentChunksTest, RefusesListsThatWouldClaimMissingBytes) {
  struct Case {
    const char* name;
    Runs holes;
  };
  const Case cases[] = {
      {"hole ends beyond the length", {{90, 120}}},
      {"empty hole", {{30, 30}}},
      {"reversed hole", {{40, 30}}},
      // Out of order: the complement would be [0, 50) and [20, 100), overlapping ranges that mark
      // the missing [10, 20) as present.
      {"holes out of order", {{50, 60}, {10, 20}}},
      {"overlapping holes", {{10, 30}, {20, 40}}},
      {"hole before the file", {{-10, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentRangeList ranges;
    ranges.set_length(7);
    EXPECT_EQ(ConvertChunkListToRangeList(MakeChunks({{0, 100}}, c.holes), &ranges),
              ChunkConversion::kInvalidHoles);
    EXPECT_EQ(ranges.SerializePartialAsString(), "");
  }
  EXPECT_STREQ(ChunkConversionSkipMessage(ChunkConversion::kInvalidHoles),
               "Entity has invalid holes list; skipping entity");
}

TEST(ContentChunksTest, ListWithoutChunksHasNothingToConvert) {
  ContentRangeList ranges;
  EXPECT_EQ(ConvertChunkListToRangeList(MakeChunks({}, {{0, 10}}), &ranges),
            ChunkConversion::kNoChunks);
  EXPECT_STREQ(ChunkConversionSkipMessage(ChunkConversion::kNoChunks),
               "Skipping entity with no chunks listed");
}

}  // namespace
}  // namespace ombrel
