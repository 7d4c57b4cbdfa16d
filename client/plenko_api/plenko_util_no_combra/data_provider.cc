#include "client/plenko_api/plenko_util_no_combra/data_provider.h"

#include <algorithm>
#include <cstring>

namespace ombrel {
namespace no_combra {

void EmptyProvider::GetSize(SizeCallback callback) { callback(0); }

void EmptyProvider::GetData(uint64_t, size_t, char*, DataCallback callback) {
  callback(plenko::ds::SUCCESS, 0);
}

void StringProvider::GetSize(SizeCallback callback) { callback(data_.size()); }

void StringProvider::GetData(uint64_t offset, size_t length, char* destination,
                             DataCallback callback) {
  size_t copied = 0;
  if (offset < data_.size()) {
    copied = std::min<uint64_t>(length, data_.size() - offset);
    std::memcpy(destination, data_.data() + offset, copied);
  }
  callback(plenko::ds::SUCCESS, copied);
}

}  // namespace no_combra
}  // namespace ombrel
