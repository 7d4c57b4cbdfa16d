// The task base of the direct-JSON store and its single-request task.
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/store_tasks.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "absl/strings/match.h"
#include "client/base/logging.h"
#include "client/common/platform.h"
#include "client/plenko_api/log_redaction.h"
#include "client/plenko_api/plenko_util_no_combra/data_provider.h"
#include "client/plenko_api/plenko_util_no_combra/service_errors.h"
#include "client/plenko_api/plenko_util_redaction.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/chunked_buffer_adapter.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/content_range.h"

namespace ombrel {
namespace {

using no_combra::HttpRequest;
using no_combra::HttpResponse;

// Site codes of this file's checks.
constexpr uint32_t kStoreThreadCheck = 0x5A1C0101;
constexpr uint32_t kSingleBodyPartCheck = 0x5A1C0102;
constexpr uint32_t kNoBodyWithoutPayloadCheck = 0x5A1C0103;

// How much of a URL or body a dump shows, and the size of each further slice at the FINE level.
constexpr size_t kDumpPrefix = 200;
constexpr size_t kDumpSlice = 2048;

// The failure the client reads from a body source that could not give its bytes.
constexpr size_t kBodyFailure = std::numeric_limits<size_t>::max();

bool HasPayload(HttpMethod method) {
  return method == kPost || method == kPut || method == kPatch;
}

// One line of the request log at `level`; the decision to write it was taken by the caller.
LogMessage DumpLine(int level) {
  static const Location kLocation = OMBREL_LOCATION("DumpToLog");
  return LogMessage(&kLocation, static_cast<LogLevel>(level),
                    internal::CurrentLogSubsystem());
}

int FileLogThreshold() {
  static const int* const cell = GetLogLevelForFile(OMBREL_FILE_BASENAME);
  return internal::LoadThreshold(cell);
}

// A header value as the request log shows it.
std::string LoggedHeaderValue(const std::string& name, const std::string& value) {
  if (IsSecretHeader(name)) return std::string(kRedactedText);
  if (absl::EqualsIgnoreCase(name, "Location")) return RedactUrlQueryValues(value);
  return value;
}

std::string Prefix(const std::string& text, size_t length) { return text.substr(0, length); }

std::optional<int64_t> ContentLengthOf(const HttpResponse& response) {
  for (const auto& [name, value] : response.headers) {
    if (!absl::EqualsIgnoreCase(name, "Content-Length")) continue;
    int64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error != std::errc() || end != value.data() + value.size() || length < 0) return std::nullopt;
    return length;
  }
  return std::nullopt;
}

}  // namespace

// --- Task ---

PlenkoV2CloudStoreNoCombraImpl::Task::Task(std::shared_ptr<PlenkoV2CloudStoreNoCombraImpl> store,
                                           int attempt, int test_id)
    : store_(std::move(store)), attempt_(attempt), test_id_(test_id) {}

PlenkoV2CloudStoreNoCombraImpl::Task::~Task() = default;

int64_t PlenkoV2CloudStoreNoCombraImpl::Task::OnRequestDataRequested(char*, size_t) { return 0; }

void PlenkoV2CloudStoreNoCombraImpl::Task::FlushReceivedDataChunksAsync(
    std::function<void()> callback) {
  callback();
}

TokenBucket* PlenkoV2CloudStoreNoCombraImpl::Task::ChooseBucket(BucketKind kind) {
  bucket_kind_ = kind;
  switch (kind) {
    case BucketKind::kRead:
      return store_->read_bucket_.get();
    case BucketKind::kWrite:
      return store_->write_bucket_.get();
    case BucketKind::kThumbnail:
      return store_->thumbnail_bucket_.get();
  }
  return nullptr;
}

void PlenkoV2CloudStoreNoCombraImpl::Task::OnResponseComplete(plenko::ds::Status status) {
  if (!bucket_kind_.has_value()) return;
  // Looked up again: the buckets may be gone (shutdown) since the token was granted.
  TokenBucket* bucket = ChooseBucket(*bucket_kind_);
  if (bucket == nullptr || status == plenko::ds::UNAVAILABLE_WHILE_OFFLINE) return;
  if (status == plenko::ds::SUCCESS || status == plenko::ds::CANCELLED) {
    bucket->IncreaseCapacity();
  } else {
    bucket->DecreaseCapacity();
  }
}

bool PlenkoV2CloudStoreNoCombraImpl::Task::IsOnline() const {
  const Platform* platform = store_->platform_;
  if (platform == nullptr || platform->delegate == nullptr) return true;
  return platform->delegate->IsNetworkAvailable();
}

bool PlenkoV2CloudStoreNoCombraImpl::Task::SuppressRepeatedUnauthorized(
    int level, const HttpResponse& response) {
  if (level == 0 || response.http_code != 401) return false;
  const std::string sent = access_token_.empty() ? std::string() : "Bearer " + access_token_;
  if (sent == store_->last_unauthorized_token_) {
    ++store_->unauthorized_count_;
    return true;
  }
  store_->last_unauthorized_token_ = sent;
  if (store_->unauthorized_count_ >= 1 && level >= FileLogThreshold()) {
    DumpLine(level).stream() << store_->unauthorized_count_
                             << " more request(s) failed with the same access token";
  }
  store_->unauthorized_count_ = 0;
  return false;
}

void PlenkoV2CloudStoreNoCombraImpl::Task::DumpToLog(const HttpRequest& request,
                                                     const HttpResponse& response) {
  if (!store_->disable_single_thread_checker_) {
    OMBREL_CHECK_WITH_CODE(store_->metrics_delegate_, store_->OnStoreThread(), kStoreThreadCheck);
  }
  const int level =
      store_->http_logging_.load() ? 0 : std::min(FileLogThreshold(), request.dump_level());
  if (SuppressRepeatedUnauthorized(level, response)) return;
  const bool success = response.transport_status == plenko::ds::SUCCESS &&
                       *response.body_status == plenko::ds::SUCCESS &&
                       response.http_code >= 200 && response.http_code <= 299;
  if (level > 2 || (level == 2 && success)) return;
  const std::string url = RedactUrlForLog(request.url());
  const std::string statuses =
      " transport: Status::" + plenko::ds::Status_Name(response.transport_status) +
      " reader: Status::" + plenko::ds::Status_Name(*response.body_status);
  if (success && level >= 1) {
    DumpLine(level).stream() << "Request " << this << ": " << Prefix(url, kDumpPrefix)
                             << (url.size() >= kDumpPrefix ? "..." : "") << " ("
                             << response.http_code << ")" << statuses;
    return;
  }
  DumpLine(level).stream() << "Request " << this << ": " << response.http_code << " " << url
                           << statuses;
  for (const auto& [name, value] : request.headers()) {
    DumpLine(level).stream() << "req.hdr " << this << ": " << name << "="
                             << LoggedHeaderValue(name, value);
  }
  for (const auto& [name, value] : response.headers) {
    DumpLine(level).stream() << "resp.hdr " << this << ": " << name << "="
                             << LoggedHeaderValue(name, value);
  }
  const std::string body = no_combra::EscapeBinaryForLog(response.body);
  if (response.body.empty()) {
    DumpLine(level).stream() << "Response body " << this << ": "
                             << (request.data_consumer() != nullptr ? "(streamed data)"
                                                                     : "(no response body)");
    return;
  }
  DumpLine(level).stream() << "Response body " << this << ": " << Prefix(body, kDumpPrefix)
                           << (level >= 1 && body.size() > kDumpPrefix ? "..." : "");
  if (level != 0) return;
  for (size_t n = 0; kDumpPrefix + kDumpSlice * n < body.size(); ++n) {
    DumpLine(level).stream() << "Resp.part " << this << ": " << n << ":"
                             << body.substr(kDumpPrefix + kDumpSlice * n, kDumpSlice);
  }
}

// --- SingleTask ---

PlenkoV2CloudStoreNoCombraImpl::SingleTask::SingleTask(
    std::shared_ptr<PlenkoV2CloudStoreNoCombraImpl> store, std::unique_ptr<HttpRequest> request,
    int attempt, int test_id)
    : Task(std::move(store), attempt, test_id), request_(std::move(request)) {}

PlenkoV2CloudStoreNoCombraImpl::SingleTask::~SingleTask() {
  if (request_ == nullptr || answered_) return;
  response_.transport_status = plenko::ds::CANCELLED;
  no_combra::FillResponseStatus(&response_, "Request dropped before its answer");
  Answer();
}

TokenBucket* PlenkoV2CloudStoreNoCombraImpl::SingleTask::GetTokenBucket() {
  if (request_->priority() != 1) return ChooseBucket(BucketKind::kThumbnail);
  const HttpMethod method = request_->method();
  return ChooseBucket(method == kGet || method == kHead ? BucketKind::kRead : BucketKind::kWrite);
}

void PlenkoV2CloudStoreNoCombraImpl::SingleTask::CreateContext(
    std::function<void(RequestContext)> done) {
  auto& parts = request_->body_parts();
  OMBREL_CHECK_WITH_CODE(store_->metrics_delegate_, parts.size() < 2, kSingleBodyPartCheck);
  if (parts.empty()) parts.push_back(std::make_unique<no_combra::EmptyProvider>());
  parts.front()->GetSize(
      [this, alive = alive_token(), done = std::move(done)](uint64_t size) {
        if (alive.expired()) return;
        ContinueCreateContext(size, done);
      });
}

void PlenkoV2CloudStoreNoCombraImpl::SingleTask::ContinueCreateContext(
    uint64_t size, const std::function<void(RequestContext)>& done) {
  RequestContext context;
  context.method = request_->method();
  context.url = request_->url();
  if (HasPayload(request_->method())) {
    context.has_async_body = true;
    context.content_length = static_cast<int64_t>(size);
    context.headers.emplace_back("Content-Length", std::to_string(size));
    body_size_ = size;
  } else {
    // A body on a method without one is dropped rather than sent.
    OMBREL_CHECK_WITH_CODE(store_->metrics_delegate_, size == 0, kNoBodyWithoutPayloadCheck);
    body_size_ = 0;
  }
  for (const auto& [name, value] : request_->headers()) context.headers.emplace_back(name, value);
  context.limit_download_rate = request_->priority() == 0;
  content_offset_ = -1;
  done(std::move(context));
}

void PlenkoV2CloudStoreNoCombraImpl::SingleTask::OnRequestDataRequestedAsync(
    char* buffer, size_t capacity, std::function<void(size_t)> callback) {
  const uint64_t left = body_size_ - std::min(body_size_, body_bytes_given_);
  const size_t asked = static_cast<size_t>(std::min<uint64_t>(capacity, left));
  if (asked == 0) {
    callback(0);
    return;
  }
  request_->body_parts().front()->GetData(
      body_bytes_given_, asked, buffer,
      [this, alive = alive_token(), asked, callback = std::move(callback),
       body_status = response_.body_status](plenko::ds::Status status, uint64_t count) {
        if (alive.expired()) return;
        if (status != plenko::ds::SUCCESS) {
          *body_status = status;
          callback(kBodyFailure);
          return;
        }
        const size_t given = static_cast<size_t>(std::min<uint64_t>(count, asked));
        body_bytes_given_ += given;
        callback(given);
      });
}

void PlenkoV2CloudStoreNoCombraImpl::SingleTask::OnResponseCodeReceived(int code) {
  if (code == 401 && request_->map_401_to_404()) {
    OMBREL_LOG(INFO) << "Map 401 (UNAUTHORIZED) to 404 (NOT_FOUND) for resumable upload";
    code = 404;
  }
  response_.http_code = code;
  response_.response_time = SteadyNow();
  response_.headers.clear();
  response_.body.clear();
  content_offset_ = -1;
  expected_stream_end_ = -1;
  success_code_ = code == 200 || code == 201 || code == 206;
}

void PlenkoV2CloudStoreNoCombraImpl::SingleTask::OnResponseHeaderReceived(
    const std::string& name, const std::string& value) {
  response_.headers[name] = value;
}

void PlenkoV2CloudStoreNoCombraImpl::SingleTask::OnResponseDataChunkReceived(ChunkedBuffer chunk) {
  if (request_->data_consumer() == nullptr || !success_code_) {
    for (const Buffer& block : chunk) response_.AppendBody(absl::string_view(block.AsStringView().data(), block.size()));
    return;
  }
  if (*response_.body_status != plenko::ds::SUCCESS) return;
  if (content_offset_ == -1 && !StartStream()) return;
  const uint64_t size = TotalSize(chunk);
  request_->data_consumer()->AcceptData(
      static_cast<uint64_t>(content_offset_),
      std::make_unique<no_combra::ChunkedBufferAdapter>(std::move(chunk)),
      [body_status = response_.body_status,
       abort = cancellation_flag()](plenko::ds::Status status) {
        if (status == plenko::ds::SUCCESS) return;
        *body_status = status;
        abort->store(true);
      });
  content_offset_ += static_cast<int64_t>(size);
}

bool PlenkoV2CloudStoreNoCombraImpl::SingleTask::StartStream() {
  content_offset_ = 0;
  if (response_.http_code == 206) {
    const std::optional<std::string> header = no_combra::FindContentRangeHeader(response_.headers);
    const std::optional<no_combra::ContentRange> range =
        header.has_value() ? no_combra::ParseContentRange(*header) : std::nullopt;
    if (!range.has_value()) {
      FailStream(plenko::ds::PLENKO_CLOUD_STORE_ERROR, "a partial answer without a readable range");
      return false;
    }
    content_offset_ = range->first;
    expected_stream_end_ = range->last + 1;
  }
  const std::optional<int64_t> length = ContentLengthOf(response_);
  if (length.has_value()) request_->data_consumer()->OnContentLength(*length);
  return true;
}

void PlenkoV2CloudStoreNoCombraImpl::SingleTask::FailStream(plenko::ds::Status status,
                                                            const char* reason) {
  OMBREL_LOG(ERROR) << "Streamed answer refused: " << reason;
  *response_.body_status = status;
  Cancel();
}

bool PlenkoV2CloudStoreNoCombraImpl::SingleTask::EndedShort() const {
  return expected_stream_end_ >= 0 && content_offset_ < expected_stream_end_;
}

void PlenkoV2CloudStoreNoCombraImpl::SingleTask::OnResponseComplete(plenko::ds::Status status) {
  Task::OnResponseComplete(status);
  std::string message;
  if (status == plenko::ds::NETWORK_TRANSPORT_ERROR && response_.http_code == 0) {
    status = plenko::ds::TEMPORARILY_UNAVAILABLE;
    message = "Transport error: UNKNOWN: ";
  } else if (status == plenko::ds::SUCCESS && *response_.body_status == plenko::ds::SUCCESS &&
             EndedShort()) {
    // The bytes that did arrive were delivered; the caller must not take the range as complete.
    status = plenko::ds::TEMPORARILY_UNAVAILABLE;
    message = "Ranged answer ended before its last byte";
  }
  response_.transport_status = status;
  DumpToLog(*request_, response_);
  no_combra::FillResponseStatus(&response_, message);
  if (no_combra::DetectAuthError(&response_)) {
    if (store_->credential_ != nullptr) store_->credential_->InvalidateAccessToken(access_token_);
    if (attempt() < 2) {
      store_->ProcessTask(
          std::make_unique<SingleTask>(store_, std::move(request_), attempt() + 1, test_id()));
      return;
    }
  }
  Answer();
}

void PlenkoV2CloudStoreNoCombraImpl::SingleTask::Answer() {
  answered_ = true;
  if (request_->callback()) request_->callback()(response_);
  Trace trace = request_->trace();
  request_->set_trace(Trace());
  trace.SetSuccess(response_.transport_status == plenko::ds::SUCCESS);
}

}  // namespace ombrel
