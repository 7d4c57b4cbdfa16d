// An owned, growable byte array. File streams read into it, whole-file reads append to it, and the
// content cache, the network client and the photo uploader pass lists of them around. A buffer may
// hold an array lent by a BufferRecycler (buffer_pool.h), to which the array goes back when the
// buffer lets it go.
//
// Not thread-safe; movable, not copyable. A buffer may be destroyed on any thread.

#ifndef CLIENT_BASE_BUFFER_H_
#define CLIENT_BASE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>

namespace ombrel {

// Takes back the arrays it lent to buffers (Buffer::OnLentArray). Buffers share ownership of their
// recycler, so it lives until the last of them has let its array go. Thread-safe: a buffer may let
// its array go on any thread.
class BufferRecycler {
 public:
  virtual ~BufferRecycler() = default;
  // `array` has `capacity` bytes; its contents are whatever the buffer left in it.
  virtual void Recycle(std::unique_ptr<uint8_t[]> array, uint64_t capacity) = 0;
};

class Buffer {
 public:
  Buffer() = default;
  // Lets the array go: back to its recycler when it was lent, freed otherwise.
  ~Buffer();
  Buffer(Buffer&& other) noexcept;
  // Lets this buffer's array go, takes size, capacity and array from `other` and leaves it empty
  // (size 0, capacity 0, no array).
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // A buffer of `size` bytes (size and capacity `size`) whose bytes are left unspecified, for
  // callers that overwrite them at once, such as file reads: large reads do not pay for clearing
  // memory that the read fills anyway. Bytes not written stay unspecified, also when a later
  // Reserve within the capacity brings them back into use.
  static Buffer ForOverwrite(uint64_t size);

  // A buffer of `size` bytes on `array` (`capacity` >= `size` bytes, contents unspecified as with
  // ForOverwrite), which goes back to `recycler` when the buffer lets it go: on destruction, on
  // assignment and when Reserve moves the bytes to a larger array.
  static Buffer OnLentArray(std::unique_ptr<uint8_t[]> array, uint64_t capacity, uint64_t size,
                            std::shared_ptr<BufferRecycler> recycler);

  // Resizes to `size` bytes. When the capacity is below `size`, a new zero-filled array of
  // max(2 * capacity, size) bytes replaces the old one and the bytes in use are copied over. The
  // array never shrinks; bytes beyond a shrunk size keep their old contents.
  void Reserve(uint64_t size);

  // Grows like Reserve to size + length and copies `length` bytes after the old end.
  void Append(const void* bytes, uint64_t length);

  uint64_t size() const { return size_; }
  uint64_t capacity() const { return capacity_; }
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  bool empty() const { return size_ == 0; }

  // The bytes in use as text, for tests and small payloads.
  std::string_view AsStringView() const {
    return std::string_view(reinterpret_cast<const char*>(data_.get()), size_);
  }

 private:
  // Gives the array back to its recycler, or frees it; leaves no array (capacity 0, size kept).
  void ReleaseArray();

  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
  std::unique_ptr<uint8_t[]> data_;
  // Set while `data_` is a lent array.
  std::shared_ptr<BufferRecycler> recycler_;
};

// A sequence of byte chunks moved through a write as one unit (the content cache's writes); its
// total size is TotalSize.
using ChunkedBuffer = std::deque<Buffer>;

// The sum of the sizes of `buffers`; 0 for an empty deque.
uint64_t TotalSize(const std::deque<Buffer>& buffers);

// One buffer holding every buffer of `buffers`, front to back.
Buffer Concatenate(const std::deque<Buffer>& buffers);

}  // namespace ombrel

#endif  // CLIENT_BASE_BUFFER_H_
