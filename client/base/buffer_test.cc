#include "client/base/buffer.h"

#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "client/base/buffer_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

TEST(BufferTest, ReserveGrowsZeroFilledAndNeverShrinksTheArray) {
  Buffer buffer;
  buffer.Reserve(3);
  EXPECT_EQ(buffer.size(), 3u);
  EXPECT_EQ(buffer.capacity(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 3), std::string(3, '\0'));
  memcpy(buffer.data(), "abc", 3);
  buffer.Reserve(4);  // Doubles the capacity, keeps the bytes in use.
  EXPECT_EQ(buffer.capacity(), 6u);
  EXPECT_EQ(buffer.AsStringView(), std::string_view("abc\0", 4));
  buffer.Reserve(1);
  EXPECT_EQ(buffer.size(), 1u);
  EXPECT_EQ(buffer.capacity(), 6u);
  buffer.Reserve(20);  // Larger than twice the capacity: exactly the requested size.
  EXPECT_EQ(buffer.capacity(), 20u);
  EXPECT_EQ(buffer.data()[0], 'a');
}

TEST(BufferTest, ForOverwriteHoldsTheRequestedBytes) {
  Buffer buffer = Buffer::ForOverwrite(5);
  EXPECT_EQ(buffer.size(), 5u);
  EXPECT_EQ(buffer.capacity(), 5u);
  ASSERT_NE(buffer.data(), nullptr);
  memcpy(buffer.data(), "vwxyz", 5);
  buffer.Reserve(2);
  EXPECT_EQ(buffer.AsStringView(), "vw");
  buffer.Append("!", 1);
  EXPECT_EQ(buffer.AsStringView(), "vw!");
  Buffer empty = Buffer::ForOverwrite(0);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.capacity(), 0u);
}

TEST(BufferTest, AppendAddsAfterTheEnd) {
  Buffer buffer = FromText("ab");
  buffer.Append("cde", 3);
  buffer.Append(nullptr, 0);
  EXPECT_EQ(buffer.AsStringView(), "abcde");
}

TEST(BufferTest, MoveLeavesTheSourceEmpty) {
  Buffer source = FromText("xyz");
  Buffer target = FromText("old");
  target = std::move(source);
  EXPECT_EQ(target.AsStringView(), "xyz");
  EXPECT_EQ(source.size(), 0u);
  EXPECT_EQ(source.capacity(), 0u);
  EXPECT_EQ(source.data(), nullptr);
  Buffer constructed(std::move(target));
  EXPECT_EQ(constructed.AsStringView(), "xyz");
  EXPECT_EQ(target.data(), nullptr);
}

TEST(BufferTest, DequeTotalAndConcatenation) {
  std::deque<Buffer> buffers;
  EXPECT_EQ(TotalSize(buffers), 0u);
  EXPECT_TRUE(Concatenate(buffers).empty());
  buffers.push_back(FromText("ab"));
  buffers.push_back(Buffer());
  buffers.push_back(FromText("cde"));
  EXPECT_EQ(TotalSize(buffers), 5u);
  EXPECT_EQ(Concatenate(buffers).AsStringView(), "abcde");
}

}  // namespace
}  // namespace ombrel
