// The body of a content upload, read on demand from a content-cache stream: the bytes from a start
// offset for a fixed length, handed to the HTTP layer piece by piece as it asks for them, so that
// no upload is ever held whole in memory.
//
// A read that the cache refuses, or that finds fewer bytes than promised (a hole or the end of the
// entry), fails the body: the reader answers a negative count, which stops the transfer, and
// writes the cause into the shared content status, so that the upload's completion reports the
// stream's failure rather than whatever the service answered to a cut body.
//
// Reads may complete on the cache's thread; the reader's state lives in a shared cell, so a read
// that completes after the reader was deleted touches nothing freed. One read at a time.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_ASYNC_DATA_READER_FROM_INPUT_STREAM_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_ASYNC_DATA_READER_FROM_INPUT_STREAM_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "apiclient/transport/http_request.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class CacheStream;
class ContentCache;

class AsyncDataReaderFromInputStream : public zarnokapis_client::AsyncDataReader {
 public:
  // Reads `length` bytes of `stream` (neither owned; both must outlive the reader) from `offset`.
  // `content_status` holds SUCCESS until a read fails.
  AsyncDataReaderFromInputStream(ContentCache* content_cache, CacheStream* stream,
                                 std::shared_ptr<plenko::ds::Status> content_status,
                                 int64_t offset, int64_t length);

  bool error() const override;
  void ReadToBuffer(int64_t max_bytes, char* storage, std::function<void(int64_t)> done) override;
  void TotalLengthIfKnown(std::function<void(int64_t)> done) override { done(length_); }
  void Rewind() override;

 private:
  struct State {
    // Bytes handed on so far, from `offset_`.
    int64_t position = 0;
    bool failed = false;
  };

  ContentCache* const content_cache_;
  CacheStream* const stream_;
  const std::shared_ptr<plenko::ds::Status> content_status_;
  const int64_t offset_;
  const int64_t length_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_ASYNC_DATA_READER_FROM_INPUT_STREAM_H_
