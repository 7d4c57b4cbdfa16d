// The consumer of a streamed download: it hands the caller exactly the bytes of the asked range,
// in order and each at most once, whatever part of the resource the server actually sent (the
// whole file for a server that ignored the range, or a partial answer).
//
// Sound delivery is checked as the bytes arrive: bytes that start beyond the next byte still owed
// mean the server skipped part of the range, which fails the transfer instead of shifting the
// content; the download's completion compares what was delivered with what was asked.
//
// Threading: the store thread; the progress record is shared with the download's completion.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_CHUNK_LISTENER_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_CHUNK_LISTENER_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "client/base/buffer.h"
#include "client/base/clock.h"
#include "client/plenko_api/plenko_util_no_combra/http_request.h"

namespace ombrel::no_combra {

// What a download has delivered so far.
struct DownloadProgress {
  explicit DownloadProgress(int64_t start) : next(start) {}
  // The first resource position not yet handed to the consumer.
  int64_t next;
  // When the first bytes arrived; the minimum time point until then.
  SteadyTimePoint first_data = SteadyInfinitePast();
};

class ChunkListener : public DataConsumer {
 public:
  using Consumer = std::function<plenko::ds::Status(Buffer)>;

  // Delivers the bytes of [progress->next, end) to `consumer`.
  ChunkListener(Consumer consumer, std::shared_ptr<DownloadProgress> progress, int64_t end);

  void OnContentLength(int64_t /*length*/) override {}
  // Copies the part of `data` that lies in the range into one Buffer per received run and hands
  // each to the consumer; `done` gets the first failure of the consumer, PLENKO_CLOUD_STORE_ERROR
  // when the data start beyond the next byte owed, or SUCCESS.
  void AcceptData(uint64_t position, std::unique_ptr<ChunkedImmutableData> data,
                  std::function<void(plenko::ds::Status)> done) override;

 private:
  plenko::ds::Status Deliver(int64_t position, const char* bytes, size_t length);

  Consumer consumer_;
  std::shared_ptr<DownloadProgress> progress_;
  const int64_t end_;
};

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_CHUNK_LISTENER_H_
