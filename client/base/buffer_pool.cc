#include "client/base/buffer_pool.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace ombrel {

std::shared_ptr<BufferPool> BufferPool::Create(uint64_t max_array_bytes, uint64_t max_kept_bytes) {
  const uint64_t largest =
      std::bit_floor(std::clamp(max_array_bytes, kMinArrayBytes, kMaxArrayBytes));
  return std::shared_ptr<BufferPool>(new BufferPool(largest, max_kept_bytes));
}

BufferPool::BufferPool(uint64_t max_array_bytes, uint64_t max_kept_bytes)
    : max_array_bytes_(max_array_bytes), max_kept_bytes_(max_kept_bytes) {}

int BufferPool::ClassFor(uint64_t size) const {
  if (size == 0 || size > max_array_bytes_) return -1;
  const int shift = std::max(kMinShift, static_cast<int>(std::bit_width(size - 1)));
  return shift - kMinShift;
}

Buffer BufferPool::Take(uint64_t size) {
  const int index = ClassFor(size);
  if (index < 0) return Buffer::ForOverwrite(size);
  const uint64_t capacity = uint64_t{1} << (index + kMinShift);
  std::unique_ptr<uint8_t[]> array;
  {
    PlainMutexLock lock(&mu_);
    std::vector<std::unique_ptr<uint8_t[]>>& list = free_[index];
    if (!list.empty()) {
      array = std::move(list.back());
      list.pop_back();
      kept_bytes_ -= capacity;
    }
  }
  if (array == nullptr) array = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  return Buffer::OnLentArray(std::move(array), capacity, size, shared_from_this());
}

void BufferPool::Recycle(std::unique_ptr<uint8_t[]> array, uint64_t capacity) {
  const int index = ClassFor(capacity);
  if (index < 0 || capacity != uint64_t{1} << (index + kMinShift)) return;
  PlainMutexLock lock(&mu_);
  if (kept_bytes_ + capacity > max_kept_bytes_) return;
  kept_bytes_ += capacity;
  free_[index].push_back(std::move(array));
}

uint64_t BufferPool::kept_bytes() const {
  PlainMutexLock lock(&mu_);
  return kept_bytes_;
}

}  // namespace ombrel
