// Read-only bytes in several contiguous runs, handed from the network to a consumer without
// copying. The runs stay valid as long as the object lives.
#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_CHUNKED_IMMUTABLE_DATA_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_CHUNKED_IMMUTABLE_DATA_H_

#include <cstddef>
#include <functional>

#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ChunkedImmutableData {
 public:
  using Visitor = std::function<plenko::ds::Status(const char* bytes, size_t length)>;

  virtual ~ChunkedImmutableData() = default;
  // Visits each run in order; stops at the first answer other than SUCCESS and returns it, else
  // returns SUCCESS (also when there is no run).
  virtual plenko::ds::Status ForEachChunk(const Visitor& visitor) const = 0;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_CHUNKED_IMMUTABLE_DATA_H_
