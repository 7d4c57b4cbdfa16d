// A received ChunkedBuffer handed to a consumer as read-only chunked bytes, without copying: the
// adapter owns the buffers, so their bytes stay valid as long as the consumer keeps the adapter.
//
// Threading: used by one thread at a time.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_CHUNKED_BUFFER_ADAPTER_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_CHUNKED_BUFFER_ADAPTER_H_

#include <utility>

#include "client/base/buffer.h"
#include "client/plenko_api/plenko_util_no_combra/chunked_immutable_data.h"

namespace ombrel::no_combra {

class ChunkedBufferAdapter : public ChunkedImmutableData {
 public:
  explicit ChunkedBufferAdapter(ChunkedBuffer buffers) : buffers_(std::move(buffers)) {}

  plenko::ds::Status ForEachChunk(const Visitor& visitor) const override {
    for (const Buffer& buffer : buffers_) {
      if (buffer.empty()) continue;
      const plenko::ds::Status status =
          visitor(reinterpret_cast<const char*>(buffer.data()), buffer.size());
      if (status != plenko::ds::SUCCESS) return status;
    }
    return plenko::ds::SUCCESS;
  }

 private:
  const ChunkedBuffer buffers_;
};

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_CHUNKED_BUFFER_ADAPTER_H_
