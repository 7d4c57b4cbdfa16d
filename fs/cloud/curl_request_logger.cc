// Structured-log entries of curl requests.
#include "fs/cloud/curl_request_logger.h"

#include <utility>

#include "absl/time/time.h"
#include "client/base/logging.h"
#include "client/common/structured_logger.h"
#include "client/plenko_api/log_redaction.h"
#include "client/proto/structured_log.pb.h"
#include "fs/cloud/murmur_hash3.h"

namespace ombrel::fs {
namespace {

// The structured logger keeps entries of this level when its own level is at least as high.
constexpr int64_t kRequestEntryLevel = 3;

}  // namespace

uint64_t UrlHash(std::string_view url) { return MurmurHash3X64Of128(url, 0).first; }

CurlRequestLogger::CurlRequestLogger(const Clock* clock, size_t recent_url_capacity)
    : clock_(clock), recent_url_capacity_(recent_url_capacity) {}

void CurlRequestLogger::Start(StructuredLogger* logger) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  logger_ = logger;
}

void CurlRequestLogger::WillStartRequest(int64_t request_id, const RequestContext& context) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  if (logger_ == nullptr) return;
  const uint64_t hash = UrlHash(context.url);
  pending_[request_id] = PendingRequest{clock_->SteadyNow(), hash};
  if (NoteUrlHash(hash)) {
    StructuredLogEntry discover;
    discover.set_type(StructuredLogEntry::DISCOVER_URL);
    discover.set_url(RedactUrlQueryValues(context.url));
    discover.set_hash(hash);
    logger_->LogLevel(kRequestEntryLevel, std::move(discover));
  }
  StructuredLogEntry begin;
  begin.set_type(StructuredLogEntry::BEGIN_HTTP_REQUEST);
  begin.set_hash(hash);
  begin.set_request_id(request_id);
  logger_->LogLevel(kRequestEntryLevel, std::move(begin));
}

void CurlRequestLogger::DidCompleteRequest(int64_t request_id, const ResponseInfo& info) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  if (logger_ == nullptr) return;
  auto it = pending_.find(request_id);
  if (it == pending_.end()) {
    OMBREL_LOG(ERROR) << "Unexpected request ID: " << request_id;
    return;
  }
  StructuredLogEntry end;
  end.set_type(StructuredLogEntry::END_HTTP_REQUEST);
  end.set_hash(it->second.url_hash);
  end.set_request_id(request_id);
  end.set_http_code(info.response_code);
  end.set_size(info.downloaded_bytes);
  end.set_duration_ms(absl::ToInt64Milliseconds(
      SteadyDurationBetween(clock_->SteadyNow(), it->second.start)));
  pending_.erase(it);
  logger_->LogLevel(kRequestEntryLevel, std::move(end));
}

bool CurlRequestLogger::NoteUrlHash(uint64_t hash) {
  auto it = recent_url_index_.find(hash);
  if (it != recent_url_index_.end()) {
    recent_urls_.splice(recent_urls_.begin(), recent_urls_, it->second);
    return false;
  }
  if (recent_urls_.size() >= recent_url_capacity_ && !recent_urls_.empty()) {
    recent_url_index_.erase(recent_urls_.back());
    recent_urls_.pop_back();
  }
  recent_urls_.push_front(hash);
  recent_url_index_[hash] = recent_urls_.begin();
  return true;
}

}  // namespace ombrel::fs
