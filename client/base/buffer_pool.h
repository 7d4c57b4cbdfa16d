// A bounded store of byte arrays for buffers that are filled at once and soon let go, such as the
// answers of file reads. Without it every read allocates its array on the thread that reads and
// frees it on the thread that consumes the answer; for arrays of tens of kilobytes and more the
// allocator then keeps handing memory back to the system and faulting it in again. With it a
// stream of reads cycles through a few arrays that stay mapped.
//
// Arrays come in power-of-two capacities from kMinArrayBytes up to the pool's largest; a request
// above that gets an array of its own that is freed as usual. An array comes back when its buffer
// lets it go (Buffer::OnLentArray) and is kept for reuse while the idle arrays stay within the
// pool's bound on kept bytes; beyond it, it is freed. An array is lent to one buffer at a time.
//
// Threading: every method may be called from any thread, and buffers may let their arrays go on
// any thread. The pool is shared by its owner and by every buffer holding one of its arrays, so it
// lives until the last of them is gone.

#ifndef CLIENT_BASE_BUFFER_POOL_H_
#define CLIENT_BASE_BUFFER_POOL_H_

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "client/base/buffer.h"
#include "client/base/plain_mutex.h"

namespace ombrel {

class BufferPool final : public BufferRecycler, public std::enable_shared_from_this<BufferPool> {
 public:
  static constexpr uint64_t kMinArrayBytes = 4096;
  static constexpr uint64_t kMaxArrayBytes = uint64_t{1} << 30;

  // `max_array_bytes`: the largest array the pool lends (rounded down to a power of two, at least
  // kMinArrayBytes, at most kMaxArrayBytes); `max_kept_bytes`: the bound on the bytes of the idle
  // arrays it keeps.
  static std::shared_ptr<BufferPool> Create(uint64_t max_array_bytes, uint64_t max_kept_bytes);

  // A buffer of `size` bytes whose contents are unspecified (as Buffer::ForOverwrite), on a lent
  // array when `size` is 1 to the largest array size, else on an array of its own.
  Buffer Take(uint64_t size);

  // BufferRecycler: keeps `array` for reuse when its capacity is one the pool lends and the bound
  // allows, frees it otherwise.
  void Recycle(std::unique_ptr<uint8_t[]> array, uint64_t capacity) override;

  // Bytes of the idle arrays kept now.
  uint64_t kept_bytes() const;

 private:
  // Capacities 2^12 .. 2^30, one free list each.
  static constexpr int kMinShift = 12;
  static constexpr int kClassCount = 30 - kMinShift + 1;

  BufferPool(uint64_t max_array_bytes, uint64_t max_kept_bytes);

  // The free-list index of the smallest capacity that holds `size` bytes; -1 when it is above
  // the largest.
  int ClassFor(uint64_t size) const;

  const uint64_t max_array_bytes_;
  const uint64_t max_kept_bytes_;
  // A plain mutex: held for a list push or pop, it needs none of the checks of absl::Mutex, whose
  // lock-order tracking (on in builds that do not turn it off) costs more than the read itself.
  mutable PlainMutex mu_;
  uint64_t kept_bytes_ ABSL_GUARDED_BY(mu_) = 0;
  std::array<std::vector<std::unique_ptr<uint8_t[]>>, kClassCount> free_ ABSL_GUARDED_BY(mu_);
};

}  // namespace ombrel

#endif  // CLIENT_BASE_BUFFER_POOL_H_
