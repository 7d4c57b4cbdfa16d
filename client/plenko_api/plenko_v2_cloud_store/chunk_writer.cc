// The download body sink: range check, delivery to the chunk sink, error body and back-pressure.
#include "client/plenko_api/plenko_v2_cloud_store/chunk_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "client/common/content_cache.h"
#include "client/plenko_api/plenko_util_errors.h"

namespace ombrel {
namespace {

constexpr int kHttpPartialContent = 206;

// The first byte of a "Content-Range" value "bytes START-END/TOTAL"; -1 when it does not parse.
int64_t ContentRangeStart(const std::string& value) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.compare(0, kUnit.size(), kUnit) != 0) return -1;
  const char* digits = value.c_str() + kUnit.size();
  if (*digits < '0' || *digits > '9') return -1;
  char* end = nullptr;
  errno = 0;
  const long long start = std::strtoll(digits, &end, 10);
  if (errno != 0 || *end != '-') return -1;
  return start;
}

absl::Status ChunkStatusToWriteStatus(plenko::ds::Status status) {
  switch (status) {
    case plenko::ds::SUCCESS:
      return absl::OkStatus();
    case plenko::ds::DOWNLOAD_PAUSED:
      return absl::UnavailableError("Background syncing of downloads is paused");
    case plenko::ds::CANCELLED:
      return absl::CancelledError("Data transfer cancellation requested");
    default:
      return absl::AbortedError("Error writing data chunk: " + plenko::ds::Status_Name(status));
  }
}

}  // namespace

plenko::ds::Status CheckAnswerRange(const DownloadRange& range, int http_code,
                                    const std::string* content_range) {
  if (range.length < 0) return plenko::ds::SUCCESS;
  if (http_code != kHttpPartialContent) {
    // A whole body starts at byte 0: usable only when that is what was asked for.
    return range.offset == 0 ? plenko::ds::SUCCESS : plenko::ds::UNAVAILABLE_RANGE;
  }
  if (content_range == nullptr) return plenko::ds::SUCCESS;
  return ContentRangeStart(*content_range) == range.offset ? plenko::ds::SUCCESS
                                                           : plenko::ds::UNAVAILABLE_RANGE;
}

ChunkWriter::ChunkWriter(ContentCache* content_cache, ChunkSink chunk_sink,
                         zarnokapis_client::HttpRequest* request, DownloadRange range)
    : content_cache_(content_cache),
      chunk_sink_(std::move(chunk_sink)),
      request_(request),
      range_(range) {}

void ChunkWriter::FlushAsync(std::function<void()> callback) {
  if (content_cache_ == nullptr) {
    callback();
    return;
  }
  content_cache_->WaitForPendingWrites(std::move(callback));
}

absl::Status ChunkWriter::DoWrite(int64_t size, const char* data) {
  const zarnokapis_client::HttpResponse& response = *request_->response();
  const int http_code = response.state()->http_code();
  if (!IsHttpSuccess(http_code)) {
    error_body_.append(data, static_cast<size_t>(size));
    return absl::OkStatus();
  }
  if (!range_checked_) {
    range_checked_ = true;
    chunk_status_ = CheckAnswerRange(range_, http_code, response.FindHeader("Content-Range"));
    range_refused_ = chunk_status_ != plenko::ds::SUCCESS;
  }
  if (chunk_status_ == plenko::ds::SUCCESS) Deliver(size, data);
  return ChunkStatusToWriteStatus(chunk_status_);
}

void ChunkWriter::Deliver(int64_t size, const char* data) {
  if (range_.length >= 0) size = std::min(size, range_.length - bytes_delivered_);
  // Bytes past the asked range are dropped: the transfer runs on to its end untouched.
  if (size <= 0) return;
  bytes_delivered_ += size;
  Buffer buffer;
  buffer.Append(data, static_cast<uint64_t>(size));
  chunk_status_ = chunk_sink_(std::move(buffer));
}

zarnokapis_client::DataReader* ChunkWriter::DoNewDataReader(std::function<void()> deleter) {
  if (deleter) deleter();
  return nullptr;
}

}  // namespace ombrel
