// Sources of a request body of the direct-JSON store: a request sends its body parts in order,
// asking each for its size and then for its bytes piece by piece. The two sources here hold their
// bytes in memory and answer at once, before returning; a source over the content cache may answer
// later.
//
// Callbacks must be non-empty. A provider is used by one request on one thread at a time.

#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_DATA_PROVIDER_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_DATA_PROVIDER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "dataservice/proto/status.pb.h"

namespace ombrel {
namespace no_combra {

class DataProvider {
 public:
  using SizeCallback = std::function<void(uint64_t size)>;
  using DataCallback = std::function<void(plenko::ds::Status status, uint64_t copied)>;

  virtual ~DataProvider() = default;

  // Reports the total size of the body part.
  virtual void GetSize(SizeCallback callback) = 0;
  // Copies up to `length` bytes starting at `offset` into `destination` and reports the outcome
  // and the number of bytes copied; fewer than `length` only at the end of the part.
  virtual void GetData(uint64_t offset, size_t length, char* destination,
                       DataCallback callback) = 0;
};

// A body part of size 0.
class EmptyProvider : public DataProvider {
 public:
  void GetSize(SizeCallback callback) override;
  void GetData(uint64_t offset, size_t length, char* destination, DataCallback callback) override;
};

// A body part over a string that the provider owns.
class StringProvider : public DataProvider {
 public:
  explicit StringProvider(std::string data) : data_(std::move(data)) {}

  void GetSize(SizeCallback callback) override;
  void GetData(uint64_t offset, size_t length, char* destination, DataCallback callback) override;

 private:
  const std::string data_;
};

}  // namespace no_combra
}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_DATA_PROVIDER_H_
