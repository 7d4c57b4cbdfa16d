#include "client/base/buffer.h"

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// Records the arrays that come back.
class FakeRecycler : public BufferRecycler {
 public:
  void Recycle(std::unique_ptr<uint8_t[]> array, uint64_t capacity) override {
    returned.push_back(array.get());
    capacities.push_back(capacity);
  }
  std::vector<const uint8_t*> returned;
  std::vector<uint64_t> capacities;
};

Buffer Lent(const std::shared_ptr<FakeRecycler>& recycler, uint64_t capacity, uint64_t size) {
  return Buffer::OnLentArray(std::make_unique<uint8_t[]>(capacity), capacity, size, recycler);
}

TEST(BufferTest, ALentArrayGoesBackOnceWhenItsBufferLetsItGo) {
  auto recycler = std::make_shared<FakeRecycler>();
  Buffer first = Lent(recycler, 16, 10);
  const uint8_t* first_array = first.data();
  EXPECT_EQ(first.size(), 10u);
  EXPECT_EQ(first.capacity(), 16u);
  first.Reserve(16);  // Within the capacity: the array stays.
  Buffer moved(std::move(first));
  EXPECT_TRUE(recycler->returned.empty());

  Buffer second = Lent(recycler, 32, 32);
  const uint8_t* second_array = second.data();
  moved = std::move(second);  // The overwritten buffer lets the first array go.
  EXPECT_EQ(recycler->returned, std::vector<const uint8_t*>{first_array});
  moved.Reserve(33);  // Growing moves the bytes to an array of the buffer's own.
  EXPECT_EQ(recycler->returned, (std::vector<const uint8_t*>{first_array, second_array}));
  EXPECT_EQ(recycler->capacities, (std::vector<uint64_t>{16, 32}));
  moved = Buffer();
  EXPECT_EQ(recycler->returned.size(), 2u);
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
