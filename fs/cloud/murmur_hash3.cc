// MurmurHash3 x64 128-bit, as published by its author (public domain).
#include "fs/cloud/murmur_hash3.h"

#include <cstddef>

namespace ombrel::fs {
namespace {

constexpr uint64_t kMurmurC1 = 0x87c37b91114253d5ULL;
constexpr uint64_t kMurmurC2 = 0x4cf5ad432745937fULL;

inline uint64_t RotateLeft64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

inline uint64_t FinalMix64(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

inline uint64_t LoadLittleEndian64(const unsigned char* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

inline uint64_t MixK1(uint64_t k1) { return RotateLeft64(k1 * kMurmurC1, 31) * kMurmurC2; }
inline uint64_t MixK2(uint64_t k2) { return RotateLeft64(k2 * kMurmurC2, 33) * kMurmurC1; }

// The tail bytes [from, to) of one half, little-endian, as the reference's fall-through switch
// gathers them.
uint64_t GatherTail(const unsigned char* tail, size_t from, size_t to) {
  uint64_t k = 0;
  for (size_t i = to; i > from; --i) k = (k << 8) | tail[i - 1];
  return k;
}

}  // namespace

std::pair<uint64_t, uint64_t> MurmurHash3X64Of128(std::string_view data, uint32_t seed) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const size_t length = data.size();
  const size_t block_count = length / 16;
  uint64_t h1 = seed;
  uint64_t h2 = seed;
  for (size_t i = 0; i < block_count; ++i) {
    const uint64_t k1 = LoadLittleEndian64(bytes + i * 16);
    const uint64_t k2 = LoadLittleEndian64(bytes + i * 16 + 8);
    h1 ^= MixK1(k1);
    h1 = RotateLeft64(h1, 27) + h2;
    h1 = h1 * 5 + 0x52dce729;
    h2 ^= MixK2(k2);
    h2 = RotateLeft64(h2, 31) + h1;
    h2 = h2 * 5 + 0x38495ab5;
  }
  const unsigned char* tail = bytes + block_count * 16;
  const size_t rest = length & 15;
  if (rest > 8) h2 ^= MixK2(GatherTail(tail, 8, rest));
  if (rest > 0) h1 ^= MixK1(GatherTail(tail, 0, rest < 8 ? rest : 8));
  h1 ^= static_cast<uint64_t>(length);
  h2 ^= static_cast<uint64_t>(length);
  h1 += h2;
  h2 += h1;
  h1 = FinalMix64(h1);
  h2 = FinalMix64(h2);
  h1 += h2;
  h2 += h1;
  return {h1, h2};
}

}  // namespace ombrel::fs
