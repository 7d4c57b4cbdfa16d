#include "dataservice/util/thumbnail_cache_id.h"

#include <optional>

#include <gtest/gtest.h>

#include "dataservice/proto/query.pb.h"

namespace plenko::ds {
namespace {

ThumbnailRequest Request(int64_t stable_id, int32_t width, int32_t height, bool crop) {
  ThumbnailRequest request;
  request.set_stable_id(stable_id);
  request.set_width(width);
  request.set_height(height);
  request.set_crop(crop);
  return request;
}

constexpr uint64_t kBit36 = uint64_t{1} << 36;

TEST(ThumbnailCacheIdTest, PacksAndUnpacksEveryRequestThatFits) {
  struct Case {
    const char* name;
    ThumbnailRequest request;
    uint64_t id;
  };
  const Case cases[] = {
      {"default size keyed by stable id alone", Request(5, 128, 128, true), 5},
      {"wider", Request(5, 256, 128, true),
       5 + 256 * kBit36 + (uint64_t{128} << 49) + (uint64_t{1} << 62)},
      {"search dialog", Request(9, 600, 128, false), 9 + 600 * kBit36 + (uint64_t{128} << 49)},
      {"largest fitting values", Request(kBit36 - 1, 8191, 8191, false),
       (kBit36 - 1) + 8191 * kBit36 + (uint64_t{8191} << 49)},
      {"all-zero size without crop is marked", Request(5, 0, 0, false), 5 | (uint64_t{1} << 63)},
      {"all-zero size with crop", Request(5, 0, 0, true), 5 | (uint64_t{1} << 62)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ThumbnailCacheIdFromRequest(c.request), c.id);
    const ThumbnailRequest back = ThumbnailRequestFromCacheId(c.id);
    EXPECT_EQ(back.stable_id(), c.request.stable_id());
    EXPECT_EQ(back.width(), c.request.width());
    EXPECT_EQ(back.height(), c.request.height());
    EXPECT_EQ(back.crop(), c.request.crop());
  }
}

TEST(ThumbnailCacheIdTest, AbsentFieldsReadAsDefaults) {
  ThumbnailRequest request;
  request.set_stable_id(42);
  EXPECT_EQ(ThumbnailCacheIdFromRequest(request), 42u);

  const ThumbnailRequest back = ThumbnailRequestFromCacheId(42);
  EXPECT_EQ(back.stable_id(), 42);
  EXPECT_FALSE(back.has_width());
  EXPECT_FALSE(back.has_height());
  EXPECT_FALSE(back.has_crop());
}

TEST(ThumbnailCacheIdTest, RequestsThatWouldSpillIntoOtherFieldsGetNoId) {
  const ThumbnailRequest cases[] = {
      Request(kBit36, 128, 128, true),  // stable id beyond 36 bits
      Request(-1, 128, 128, true),
      Request(5, 8192, 128, true),  // width beyond 13 bits
      Request(5, 128, 8192, false),
      Request(5, -1, 128, true),
  };
  for (const auto& request : cases) {
    EXPECT_EQ(ThumbnailCacheIdFromRequest(request), std::nullopt) << request.ShortDebugString();
  }
}

}  // namespace
}  // namespace plenko::ds
