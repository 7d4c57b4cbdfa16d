// The download consumer: range clipping, the gap check and the first-data time.
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/chunk_listener.h"

#include <algorithm>
#include <utility>

#include "client/base/logging.h"
#include "client/plenko_api/plenko_util_no_combra/chunked_immutable_data.h"

namespace ombrel::no_combra {

ChunkListener::ChunkListener(Consumer consumer, std::shared_ptr<DownloadProgress> progress,
                             int64_t end)
    : consumer_(std::move(consumer)), progress_(std::move(progress)), end_(end) {}

void ChunkListener::AcceptData(uint64_t position, std::unique_ptr<ChunkedImmutableData> data,
                               std::function<void(plenko::ds::Status)> done) {
  if (progress_->first_data == SteadyInfinitePast()) progress_->first_data = SteadyNow();
  int64_t at = static_cast<int64_t>(std::min<uint64_t>(position, INT64_MAX));
  const plenko::ds::Status status = data->ForEachChunk([&](const char* bytes, size_t length) {
    const plenko::ds::Status delivered = Deliver(at, bytes, length);
    at += static_cast<int64_t>(length);
    return delivered;
  });
  done(status);
}

plenko::ds::Status ChunkListener::Deliver(int64_t position, const char* bytes, size_t length) {
  const int64_t next = progress_->next;
  if (next >= end_) return plenko::ds::SUCCESS;
  if (position > next) {
    OMBREL_LOG(ERROR) << "Download skipped bytes: expected position " << next << ", got "
                      << position;
    return plenko::ds::PLENKO_CLOUD_STORE_ERROR;
  }
  const int64_t chunk_end = position + static_cast<int64_t>(length);
  const int64_t hi = std::min(chunk_end, end_);
  if (next >= hi) return plenko::ds::SUCCESS;
  Buffer buffer;
  buffer.Append(bytes + (next - position), static_cast<uint64_t>(hi - next));
  progress_->next = hi;
  return consumer_(std::move(buffer));
}

}  // namespace ombrel::no_combra
