// The response-body sink of the store's content and thumbnail downloads: hands each piece of a
// successful body to the caller's chunk sink, keeps the body of a failed answer for its error
// report, and holds the transfer back while the content cache has too much data left to write.
//
// A ranged download is refused (UNAVAILABLE_RANGE, nothing handed on) when the answer does not
// start at the asked offset: past offset 0 only a 206 is accepted, and a "Content-Range" start,
// when present, must equal the offset. A full-body 200 past offset 0 would otherwise be written
// at the offset and corrupt the cached file. No more than the asked length is ever handed on.
//
// Created with `new` and handed to the request's response, which owns it; the HTTP client calls
// its hooks one at a time, in body order.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_CHUNK_WRITER_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_CHUNK_WRITER_H_

#include <cstdint>
#include <functional>
#include <string>

#include "absl/status/status.h"
#include "apiclient/data/data_writer.h"
#include "apiclient/transport/http_request.h"
#include "client/base/buffer.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ContentCache;

// The part of a file a download asks for. A negative length asks for the whole body (thumbnails):
// no range check and no cap.
struct DownloadRange {
  int64_t offset = 0;
  int64_t length = -1;
};

// Whether an answer with `http_code` and "Content-Range" value `content_range` (null when absent)
// serves `range`: SUCCESS or UNAVAILABLE_RANGE.
plenko::ds::Status CheckAnswerRange(const DownloadRange& range, int http_code,
                                    const std::string* content_range);

class ChunkWriter : public zarnokapis_client::DataWriter {
 public:
  using ChunkSink = std::function<plenko::ds::Status(Buffer)>;

  // `content_cache` may be null; it and `request` must outlive the writer.
  ChunkWriter(ContentCache* content_cache, ChunkSink chunk_sink,
              zarnokapis_client::HttpRequest* request, DownloadRange range = {});

  // Runs `callback` at once without a content cache, else once the cache has less than 64 MiB
  // of accepted data left to write.
  void FlushAsync(std::function<void()> callback) override;

  // The status the sink (or the range check) gave last; SUCCESS until then.
  plenko::ds::Status chunk_status() const { return chunk_status_; }
  // Whether `chunk_status` comes from the range check rather than from the sink.
  bool range_refused() const { return range_refused_; }
  int64_t bytes_delivered() const { return bytes_delivered_; }
  const std::string& error_body() const { return error_body_; }

 protected:
  absl::Status DoWrite(int64_t size, const char* data) override;
  // Keeps no copy of the body: runs `deleter` (when given) and gives no reader.
  zarnokapis_client::DataReader* DoNewDataReader(std::function<void()> deleter) override;

 private:
  // Hands `size` bytes (cut to what the range still asks for) to the sink.
  void Deliver(int64_t size, const char* data);

  ContentCache* const content_cache_;
  const ChunkSink chunk_sink_;
  std::string error_body_;
  zarnokapis_client::HttpRequest* const request_;
  const DownloadRange range_;
  plenko::ds::Status chunk_status_ = plenko::ds::SUCCESS;
  int64_t bytes_delivered_ = 0;
  bool range_checked_ = false;
  bool range_refused_ = false;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_CHUNK_WRITER_H_
