// A 64-bit fingerprint of a byte string that never changes across builds, platforms or releases,
// for values that are stored (the identity of a stored query in the metadata store). It is the
// "na" variant of the FarmHash family's 64-bit hash; no installed library provides it.

#ifndef DATASERVICE_UTIL_FINGERPRINT_H_
#define DATASERVICE_UTIL_FINGERPRINT_H_

#include <cstdint>
#include <string_view>

namespace plenko::ds {

// Pure function of the bytes; safe on any thread.
uint64_t Fingerprint64(std::string_view bytes);

}  // namespace plenko::ds

#endif  // DATASERVICE_UTIL_FINGERPRINT_H_
