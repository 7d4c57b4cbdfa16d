// The processor's memory against the size of the set it prints. The test binary's operator new and
// delete count the bytes held on the heap (malloc's usable size of each block) and the highest
// count since a mark, so a test can see the peak of one call. Every other test of the binary runs
// with the counting too; it costs a few relaxed atomic operations per allocation.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>

#include "absl/flags/reflection.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/structured_log_processing.h"
#include "client/common/structured_log_test_util.h"
#include "gtest/gtest.h"

namespace {

std::atomic<int64_t> g_heap_bytes{0};
std::atomic<int64_t> g_heap_peak{0};

void* CountedAllocation(void* block) {
  if (block == nullptr) return nullptr;
  const int64_t size = static_cast<int64_t>(malloc_usable_size(block));
  const int64_t now = g_heap_bytes.fetch_add(size, std::memory_order_relaxed) + size;
  int64_t peak = g_heap_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return block;
}

void CountedFree(void* block) {
  if (block == nullptr) return;
  g_heap_bytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(block)),
                         std::memory_order_relaxed);
  free(block);
}

void* AlignedBlock(size_t size, std::align_val_t alignment) {
  void* block = nullptr;
  const size_t align = std::max(static_cast<size_t>(alignment), sizeof(void*));
  return posix_memalign(&block, align, size == 0 ? 1 : size) == 0 ? block : nullptr;
}

}  // namespace

void* operator new(size_t size) {
  void* block = CountedAllocation(malloc(size == 0 ? 1 : size));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return CountedAllocation(malloc(size == 0 ? 1 : size));
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return CountedAllocation(malloc(size == 0 ? 1 : size));
}
void* operator new(size_t size, std::align_val_t alignment) {
  void* block = CountedAllocation(AlignedBlock(size, alignment));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
void operator delete(void* block) noexcept { CountedFree(block); }
void operator delete[](void* block) noexcept { CountedFree(block); }
void operator delete(void* block, size_t) noexcept { CountedFree(block); }
void operator delete[](void* block, size_t) noexcept { CountedFree(block); }
void operator delete(void* block, std::align_val_t) noexcept { CountedFree(block); }
void operator delete[](void* block, std::align_val_t) noexcept { CountedFree(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { CountedFree(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { CountedFree(block); }

namespace ombrel {
namespace {

using structured_log_test::NullBuffer;
using structured_log_test::WriteBusyLogSet;

TEST(StructuredLogMemoryTest, PrintingASetHoldsAFewTimesItsSize) {
  TempDirForTest dir;
  absl::FlagSaver flag_saver;
  const std::string path = dir.Join("structured_log_42");
  const int64_t set_bytes = WriteBusyLogSet(path, 256 << 10);
  NullBuffer discard;
  std::ostream output(&discard);

  const int64_t before = g_heap_bytes.load();
  g_heap_peak.store(before);
  CollateStructuredLogs(path, &output);
  const int64_t held = g_heap_peak.load() - before;
  EXPECT_LT(held, 3 * set_bytes) << "held " << held << " bytes for a set of " << set_bytes;
}

}  // namespace
}  // namespace ombrel
