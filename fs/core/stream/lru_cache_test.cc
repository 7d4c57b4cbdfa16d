#include "fs/core/stream/lru_cache.h"

#include <string>

#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

TEST(LruCacheTest, DropsTheLeastRecentlyUsedWhereFindAndPutBothCountAsUse) {
  LruCache<int, std::string> cache(3);
  cache.Put(1, "one");
  cache.Put(2, "two");
  cache.Put(3, "three");
  ASSERT_NE(cache.Find(1), nullptr);  // 2 is now the oldest.
  cache.Put(3, "THREE");              // Replaces in place; 2 stays the oldest.
  cache.Put(4, "four");
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.Find(2), nullptr);
  ASSERT_NE(cache.Find(3), nullptr);
  EXPECT_EQ(*cache.Find(3), "THREE");
  cache.Put(5, "five");  // 1 is now the oldest.
  EXPECT_EQ(cache.Find(1), nullptr);
  EXPECT_NE(cache.Find(4), nullptr);
  EXPECT_NE(cache.Find(5), nullptr);
}

}  // namespace
}  // namespace ombrel::fs
