#include "client/base/buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ombrel {

Buffer::~Buffer() { ReleaseArray(); }

Buffer::Buffer(Buffer&& other) noexcept
    : size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      data_(std::move(other.data_)),
      recycler_(std::move(other.recycler_)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this == &other) return *this;
  ReleaseArray();
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  data_ = std::move(other.data_);
  recycler_ = std::move(other.recycler_);
  return *this;
}

void Buffer::ReleaseArray() {
  if (recycler_ != nullptr && data_ != nullptr) recycler_->Recycle(std::move(data_), capacity_);
  recycler_.reset();
  data_.reset();
  capacity_ = 0;
}

Buffer Buffer::OnLentArray(std::unique_ptr<uint8_t[]> array, uint64_t capacity, uint64_t size,
                           std::shared_ptr<BufferRecycler> recycler) {
  Buffer buffer;
  buffer.data_ = std::move(array);
  buffer.size_ = size;
  buffer.capacity_ = capacity;
  buffer.recycler_ = std::move(recycler);
  return buffer;
}

Buffer Buffer::ForOverwrite(uint64_t size) {
  Buffer buffer;
  if (size > 0) buffer.data_ = std::make_unique_for_overwrite<uint8_t[]>(size);
  buffer.size_ = size;
  buffer.capacity_ = size;
  return buffer;
}

void Buffer::Reserve(uint64_t size) {
  if (capacity_ < size) {
    const uint64_t capacity = std::max(capacity_ * 2, size);
    std::unique_ptr<uint8_t[]> data(new uint8_t[capacity]());
    if (size_ > 0) memcpy(data.get(), data_.get(), size_);
    ReleaseArray();
    data_ = std::move(data);
    capacity_ = capacity;
  }
  size_ = size;
}

void Buffer::Append(const void* bytes, uint64_t length) {
  const uint64_t old_size = size_;
  Reserve(old_size + length);
  if (length > 0) memcpy(data_.get() + old_size, bytes, length);
}

uint64_t TotalSize(const std::deque<Buffer>& buffers) {
  uint64_t total = 0;
  for (const Buffer& buffer : buffers) total += buffer.size();
  return total;
}

Buffer Concatenate(const std::deque<Buffer>& buffers) {
  Buffer result;
  for (const Buffer& buffer : buffers) result.Append(buffer.data(), buffer.size());
  return result;
}

}  // namespace ombrel
