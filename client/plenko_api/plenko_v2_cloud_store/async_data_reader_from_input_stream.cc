// The upload body over a content-cache stream; see the header.
#include "client/plenko_api/plenko_v2_cloud_store/async_data_reader_from_input_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "client/base/buffer.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"

namespace ombrel {

AsyncDataReaderFromInputStream::AsyncDataReaderFromInputStream(
    ContentCache* content_cache, CacheStream* stream,
    std::shared_ptr<plenko::ds::Status> content_status, int64_t offset, int64_t length)
    : content_cache_(content_cache),
      stream_(stream),
      content_status_(std::move(content_status)),
      offset_(offset),
      length_(std::max<int64_t>(length, 0)) {}

bool AsyncDataReaderFromInputStream::error() const { return state_->failed; }

void AsyncDataReaderFromInputStream::Rewind() {
  state_->position = 0;
  state_->failed = false;
  *content_status_ = plenko::ds::SUCCESS;
}

void AsyncDataReaderFromInputStream::ReadToBuffer(int64_t max_bytes, char* storage,
                                                  std::function<void(int64_t)> done) {
  if (state_->failed) {
    done(-1);
    return;
  }
  const int64_t wanted = std::min(max_bytes, length_ - state_->position);
  if (wanted <= 0) {
    done(0);
    return;
  }
  content_cache_->Read(
      offset_ + state_->position, wanted, ContentCache::kRespectHoles, stream_,
      [state = state_, content_status = content_status_, storage, wanted,
       done = std::move(done)](plenko::ds::Status status, Buffer buffer) {
        if (status == plenko::ds::SUCCESS &&
            (buffer.size() == 0 || buffer.size() > static_cast<uint64_t>(wanted))) {
          // Fewer bytes than the declared length would send a cut body as if it were whole.
          status = plenko::ds::READ_AFTER_EOF;
        }
        if (status != plenko::ds::SUCCESS) {
          OMBREL_LOG(ERROR) << "Reading upload content failed: Status::"
                            << plenko::ds::Status_Name(status);
          state->failed = true;
          *content_status = status;
          done(-1);
          return;
        }
        std::memcpy(storage, buffer.data(), buffer.size());
        state->position += static_cast<int64_t>(buffer.size());
        done(static_cast<int64_t>(buffer.size()));
      });
}

}  // namespace ombrel
