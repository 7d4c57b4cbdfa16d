// MurmurHash3, the 128-bit variant for 64-bit machines: a fast, well-mixed, non-cryptographic
// hash whose values are stable across runs and machines, so they can be stored in logs and
// compared later.
#ifndef FS_CLOUD_MURMUR_HASH3_H_
#define FS_CLOUD_MURMUR_HASH3_H_

#include <cstdint>
#include <string_view>
#include <utility>

namespace ombrel::fs {

// The two 64-bit words of the x64 128-bit hash of `data` with `seed`, first word first (the byte
// order of the reference implementation's output on a little-endian machine).
std::pair<uint64_t, uint64_t> MurmurHash3X64Of128(std::string_view data, uint32_t seed);

}  // namespace ombrel::fs

#endif  // FS_CLOUD_MURMUR_HASH3_H_
