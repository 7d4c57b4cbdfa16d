// Reading where a ranged answer's bytes start: header names in any case, and values that cannot be
// read refused rather than taken for offset 0.
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/content_range.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

struct RangeCase {
  const char* value;
  bool valid;
  int64_t first;
  int64_t last;
  int64_t total;
};

TEST(ContentRangeTest, ReadsWellFormedRangesAndRefusesTheRest) {
  const std::vector<RangeCase> cases = {
      {"bytes 100-1099/5000", true, 100, 1099, 5000},
      {"  bytes 0-0/1", true, 0, 0, 1},
      {"bytes 1000-1999/*", true, 1000, 1999, -1},
      {"bytes 9223372036854775806-9223372036854775806/9223372036854775807", true,
       9223372036854775806, 9223372036854775806, 9223372036854775807},
      {"bytes 100-/5000", false, 0, 0, 0},
      {"bytes -100/5000", false, 0, 0, 0},
      {"bytes 200-100/5000", false, 0, 0, 0},
      {"bytes 100-5000/5000", false, 0, 0, 0},
      {"bytes 100-199", false, 0, 0, 0},
      {"bytes */5000", false, 0, 0, 0},
      {"bytes 99999999999999999999-1/2", false, 0, 0, 0},
      {"bytes 100-199/5000x", false, 0, 0, 0},
      {"items 100-199/5000", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const RangeCase& c : cases) {
    const std::optional<ContentRange> range = ParseContentRange(c.value);
    ASSERT_EQ(range.has_value(), c.valid) << c.value;
    if (!c.valid) continue;
    EXPECT_EQ(range->first, c.first) << c.value;
    EXPECT_EQ(range->last, c.last) << c.value;
    EXPECT_EQ(range->total, c.total) << c.value;
  }
}

TEST(ContentRangeTest, FindsTheHeaderWhateverTheCaseOfItsName) {
  for (const char* name : {"Content-Range", "content-range", "CONTENT-RANGE"}) {
    absl::flat_hash_map<std::string, std::string> headers = {{"Content-Type", "text/plain"},
                                                             {name, "bytes 100-199/200"}};
    EXPECT_EQ(FindContentRangeHeader(headers), "bytes 100-199/200") << name;
  }
  EXPECT_EQ(FindContentRangeHeader({{"Content-Length", "5"}}), std::nullopt);
}

}  // namespace
}  // namespace ombrel::no_combra
