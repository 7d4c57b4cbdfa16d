// The multipart batch task of the direct-JSON store: the request body, written as text segments
// with the requests' body parts read between them, and the streamed parsing of the answer.
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/batch_task.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/strip.h"
#include "client/base/logging.h"
#include "client/plenko_api/log_redaction.h"
#include "client/plenko_api/plenko_util_no_combra/request_helpers.h"
#include "client/plenko_api/plenko_util_redaction.h"
#include "client/plenko_api/plenko_util_no_combra/service_errors.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/content_range.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/request_guards.h"

namespace ombrel {
namespace {

using no_combra::HttpRequest;
using no_combra::HttpResponse;

constexpr char kCrlf[] = "\r\n";
constexpr char kContentIdPrefix[] = "Content-ID: response-";
constexpr size_t kBatchBodyFailure = std::numeric_limits<size_t>::max();

// A decimal number that fills `text` whole and fits T; nullopt otherwise.
template <typename T>
std::optional<T> WholeNumber(absl::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The boundary of a "multipart/mixed" Content-Type value, without one pair of quotes; nullopt
// when the value names another type or no boundary.
std::optional<std::string> MixedBoundary(const std::string& value) {
  const std::string lower = absl::AsciiStrToLower(value);
  if (!absl::StartsWith(absl::StripLeadingAsciiWhitespace(lower), "multipart/mixed")) {
    return std::nullopt;
  }
  const size_t marker = lower.find("boundary=");
  if (marker == std::string::npos) return std::nullopt;
  absl::string_view boundary = absl::string_view(value).substr(marker + 9);
  boundary = boundary.substr(0, boundary.find_first_of("; \t"));
  if (boundary.size() >= 2 && absl::ConsumePrefix(&boundary, "\"")) {
    if (!absl::ConsumeSuffix(&boundary, "\"")) return std::nullopt;
  }
  if (boundary.empty()) return std::nullopt;
  return std::string(boundary);
}

// What follows the scheme and authority of `url`: its path and query (the whole URL when it has
// no http or https origin).
std::string PathAndQuery(const std::string& url) {
  const std::optional<std::string> origin = no_combra::UrlOrigin(url);
  return origin.has_value() ? url.substr(origin->size()) : url;
}

std::optional<std::string> HeaderIgnoringCase(const HttpResponse& response, absl::string_view name) {
  for (const auto& [header, value] : response.headers) {
    if (absl::EqualsIgnoreCase(header, name)) return value;
  }
  return std::nullopt;
}

// Whether a request travels in an upload batch without losing anything: that form writes no
// header of the request, only a JSON content type for its first body part.
bool FitsUploadForm(const HttpRequest& request) {
  if (request.body_parts().size() >= 2) return true;
  for (const auto& [name, value] : request.headers()) {
    if (!absl::EqualsIgnoreCase(name, "Content-Type")) return false;
    if (!absl::StartsWith(absl::AsciiStrToLower(value), "application/json")) return false;
  }
  return true;
}

}  // namespace

PlenkoV2CloudStoreNoCombraImpl::BatchTask::BatchTask(
    std::shared_ptr<PlenkoV2CloudStoreNoCombraImpl> store, int attempt, int test_id)
    : Task(std::move(store), attempt, test_id) {}

PlenkoV2CloudStoreNoCombraImpl::BatchTask::~BatchTask() {
  HttpResponse dropped;
  dropped.transport_status = plenko::ds::CANCELLED;
  no_combra::FillResponseStatus(&dropped, "Request dropped before its answer");
  for (std::unique_ptr<HttpRequest>& slot : requests_) {
    std::unique_ptr<HttpRequest> request = std::move(slot);
    if (request != nullptr && request->callback()) request->callback()(dropped);
  }
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::AddRequest(std::unique_ptr<HttpRequest> request) {
  requests_.push_back(std::move(request));
}

bool PlenkoV2CloudStoreNoCombraImpl::BatchTask::IsUploadForm() const {
  return std::any_of(requests_.begin(), requests_.end(), [](const auto& request) {
    return request != nullptr && request->body_parts().size() >= 2;
  });
}

std::vector<std::unique_ptr<HttpRequest>>
PlenkoV2CloudStoreNoCombraImpl::BatchTask::TakeUnsuitableRequests() {
  std::vector<std::unique_ptr<HttpRequest>> taken;
  if (!IsUploadForm()) return taken;
  std::vector<std::unique_ptr<HttpRequest>> kept;
  for (std::unique_ptr<HttpRequest>& request : requests_) {
    (FitsUploadForm(*request) ? kept : taken).push_back(std::move(request));
  }
  requests_ = std::move(kept);
  return taken;
}

std::unique_ptr<HttpRequest> PlenkoV2CloudStoreNoCombraImpl::BatchTask::TakeRequest(size_t index) {
  std::unique_ptr<HttpRequest> request = std::move(requests_[index]);
  requests_.erase(requests_.begin() + static_cast<std::ptrdiff_t>(index));
  return request;
}

TokenBucket* PlenkoV2CloudStoreNoCombraImpl::BatchTask::GetTokenBucket() {
  has_priority_request_ = std::any_of(requests_.begin(), requests_.end(),
                                      [](const auto& request) { return request->priority() == 1; });
  if (!has_priority_request_) return ChooseBucket(BucketKind::kThumbnail);
  const bool reads = std::all_of(requests_.begin(), requests_.end(), [](const auto& request) {
    return request->method() == kGet || request->method() == kHead;
  });
  return ChooseBucket(reads ? BucketKind::kRead : BucketKind::kWrite);
}

// --- Request body ---

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::CreateContext(
    std::function<void(RequestContext)> done) {
  providers_.clear();
  for (std::unique_ptr<HttpRequest>& request : requests_) {
    if (request->body_parts().empty()) {
      request->body_parts().push_back(std::make_unique<no_combra::EmptyProvider>());
    }
    for (const auto& part : request->body_parts()) providers_.push_back(part.get());
  }
  struct Sizes {
    std::vector<uint64_t> values;
    size_t missing = 0;
  };
  auto sizes = std::make_shared<Sizes>();
  sizes->values.resize(providers_.size());
  sizes->missing = providers_.size();
  if (providers_.empty()) {
    OnSizesKnown({}, done);
    return;
  }
  // Copied first: a size may arrive after the task is gone, or while the loop still runs.
  const std::vector<no_combra::DataProvider*> providers = providers_;
  for (size_t i = 0; i < providers.size(); ++i) {
    providers[i]->GetSize([this, alive = alive_token(), sizes, i, done](uint64_t size) {
      if (alive.expired()) return;
      sizes->values[i] = size;
      if (--sizes->missing == 0) OnSizesKnown(sizes->values, done);
    });
  }
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::OnSizesKnown(
    const std::vector<uint64_t>& sizes, const std::function<void(RequestContext)>& done) {
  part_sizes_ = sizes;
  part_sizes_.push_back(0);
  body_text_.clear();
  text_sizes_.clear();
  text_mark_ = 0;
  const bool upload = IsUploadForm();
  const std::string boundary = store_->NewBatchBoundary();
  if (upload) {
    WriteUploadBody(boundary);
  } else {
    WritePlainBody(boundary);
  }
  body_left_ = body_text_.size();
  for (uint64_t size : sizes) body_left_ += size;
  start_time_ = SteadyNow();
  started_ = false;
  text_pos_ = 0;
  text_left_ = 0;
  part_left_ = 0;
  aborted_ = false;
  body_failure_ = plenko::ds::SUCCESS;
  LogRawRequest();

  RequestContext context;
  context.method = upload ? kPut : kPost;
  context.url = upload ? store_->upload_root_url_ : store_->batch_url_;
  context.has_async_body = true;
  context.content_length = static_cast<int64_t>(body_left_);
  context.headers.emplace_back("Content-Length", std::to_string(body_left_));
  if (upload) {
    context.headers.emplace_back("x-zarn-authuser", "0");
    context.headers.emplace_back("x-zarn-upload-protocol", "batch");
  }
  context.headers.emplace_back("Content-Type",
                               absl::StrCat("multipart/mixed; boundary=\"", boundary, "\""));
  context.limit_download_rate = !has_priority_request_;
  done(std::move(context));
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::CutText() {
  text_sizes_.push_back(body_text_.size() - text_mark_);
  text_mark_ = body_text_.size();
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::WritePlainBody(const std::string& boundary) {
  // Every delimiter after a part starts with its own line break, which the receiver takes away
  // with it: a body that ends in a line break keeps it.
  const char* before_delimiter = "";
  for (const std::unique_ptr<HttpRequest>& request : requests_) {
    absl::StrAppend(&body_text_, before_delimiter, "--", boundary, kCrlf,
                    "Content-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n",
                    no_combra::ToString(request->method()), " ", request->url(), " HTTP/1.1\r\n");
    if (!access_token_.empty()) absl::StrAppend(&body_text_, "Authorization: Bearer ", access_token_, kCrlf);
    for (const auto& [name, value] : request->headers()) {
      absl::StrAppend(&body_text_, name, ": ", value, kCrlf);
    }
    body_text_ += kCrlf;
    CutText();
    before_delimiter = kCrlf;
  }
  absl::StrAppend(&body_text_, before_delimiter, "--", boundary, "--\r\n");
  CutText();
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::WriteUploadBody(const std::string& boundary) {
  // Independent of the outer boundary, so that neither delimiter holds the other.
  const std::string inner_stem = store_->NewBatchBoundary();
  for (size_t i = 0; i < requests_.size(); ++i) {
    const HttpRequest& request = *requests_[i];
    const std::string inner = absl::StrCat(inner_stem, "_", i);
    absl::StrAppend(&body_text_, "\r\n--", boundary, "\r\ncontent-type: application/http\r\n\r\n",
                    no_combra::ToString(request.method()), " ", PathAndQuery(request.url()),
                    " HTTP/1.1\r\n", "content-type: multipart/related; boundary=", inner, kCrlf,
                    "host: ", no_combra::GetHost(request.url()), kCrlf);
    for (size_t j = 0; j < request.body_parts().size(); ++j) {
      absl::StrAppend(&body_text_, "\r\n--", inner, kCrlf,
                      j == 0 ? "content-type: application/json; charset=UTF-8"
                             : "content-transfer-encoding: binary",
                      "\r\n\r\n");
      CutText();
    }
    absl::StrAppend(&body_text_, "\r\n--", inner, "--\r\n");
  }
  absl::StrAppend(&body_text_, "--", boundary, "--\r\n");
  CutText();
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::LogRawRequest() const {
  if (!OMBREL_LOG_IS_ON(FINE)) return;
  // Only the text segments, never file content, with the token, secret header values (resource
  // keys) and the secrets of part URLs (upload sessions) taken out.
  std::vector<std::pair<std::string, std::string>> secrets;
  if (!access_token_.empty()) secrets.emplace_back(access_token_, std::string(kRedactedText));
  for (const std::unique_ptr<HttpRequest>& request : requests_) {
    const std::string redacted_url = RedactUrlForLog(request->url());
    if (redacted_url != request->url()) secrets.emplace_back(request->url(), redacted_url);
    for (const auto& [name, value] : request->headers()) {
      if (IsSecretHeader(name) && !value.empty()) {
        secrets.emplace_back(value, std::string(kRedactedText));
      }
    }
  }
  OMBREL_LOG(FINE) << "Raw batch request " << this << ": "
                   << no_combra::EscapeBinaryForLog(absl::StrReplaceAll(body_text_, secrets));
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::OnRequestDataRequestedAsync(
    char* buffer, size_t capacity, std::function<void(size_t)> callback) {
  out_pos_ = buffer;
  out_start_ = buffer;
  out_room_ = capacity;
  body_done_ = std::move(callback);
  FillBody();
}

bool PlenkoV2CloudStoreNoCombraImpl::BatchTask::NextSegment() {
  const size_t next = started_ ? segment_ + 1 : 0;
  if (next >= text_sizes_.size()) return false;
  started_ = true;
  segment_ = next;
  text_left_ = text_sizes_[next];
  part_left_ = next < providers_.size() ? part_sizes_[next] : 0;
  return true;
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::FillBody() {
  while (out_room_ > 0 && !aborted_) {
    if (text_left_ > 0) {
      const size_t n = std::min(out_room_, text_left_);
      std::memcpy(out_pos_, body_text_.data() + text_pos_, n);
      out_pos_ += n;
      out_room_ -= n;
      text_pos_ += n;
      text_left_ -= n;
      continue;
    }
    if (part_left_ > 0) {
      const size_t asked = static_cast<size_t>(std::min<uint64_t>(out_room_, part_left_));
      waiting_ = true;
      providers_[segment_]->GetData(
          part_sizes_[segment_] - part_left_, asked, out_pos_,
          [this, alive = alive_token(), asked](plenko::ds::Status status, uint64_t count) {
            if (!alive.expired()) OnPartData(status, count, asked);
          });
      if (waiting_) {
        // The part answers later and resumes the filling then.
        waiting_ = false;
        return;
      }
      continue;
    }
    if (!NextSegment()) break;
  }
  FinishBodyPiece();
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::OnPartData(plenko::ds::Status status,
                                                           uint64_t count, size_t asked) {
  if (status != plenko::ds::SUCCESS) {
    aborted_ = true;
    body_failure_ = status;
    part_left_ = 0;
  } else {
    // Never more than asked: a source that grew must not push the body past its announced length.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, asked));
    out_pos_ += n;
    out_room_ -= n;
    part_left_ = n == 0 ? 0 : part_left_ - n;
  }
  if (waiting_) {
    waiting_ = false;
    return;
  }
  FillBody();
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::FinishBodyPiece() {
  const size_t written = static_cast<size_t>(out_pos_ - out_start_);
  if (written == 0 && body_left_ > 0 && !aborted_) {
    OMBREL_LOG(ERROR) << "Incomplete request body " << this << ": " << body_left_
                      << " bytes not provided";
    aborted_ = true;
    body_failure_ = plenko::ds::TEMPORARILY_UNAVAILABLE;
  }
  body_left_ -= std::min<uint64_t>(written, body_left_);
  std::function<void(size_t)> done = std::move(body_done_);
  body_done_ = nullptr;
  done(aborted_ ? kBatchBodyFailure : written);
}

// --- Answer ---

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::OnResponseCodeReceived(int code) {
  part_counter_ = 0;
  if (code == 200) {
    final_code_ = 0;
    parser_.SetScanningMode(&boundary_scanner_, [this] { ParseSection(); }, nullptr, nullptr,
                            nullptr);
    return;
  }
  final_code_ = code;
  // The transfer is stopped only when the requests went to a retry: otherwise the 401 answer
  // itself must reach them as an authentication failure, not as a cancellation.
  if (code == 401 && MaybeRetryAfter401()) {
    Cancel();
    return;
  }
  CollectAsText();
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::OnResponseHeaderReceived(const std::string& name,
                                                                        const std::string& value) {
  OMBREL_LOG(FINE) << "Raw batch header " << this << ": " << name << " = " << value;
  if (!absl::EqualsIgnoreCase(name, "Content-Type") || final_code_ != 0) return;
  const std::optional<std::string> boundary = MixedBoundary(value);
  if (!boundary.has_value()) {
    OMBREL_LOG(ERROR) << "Multipart request hasn't been responded with multipart message " << this
                      << ": " << value;
    CollectAsText();
    return;
  }
  boundary_known_ = true;
  boundary_scanner_.SetPattern("--" + *boundary);
  body_end_scanner_.SetPattern("\r\n--" + *boundary);
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::OnResponseDataChunkReceived(ChunkedBuffer chunk) {
  if (OMBREL_LOG_IS_ON(FINE)) {
    for (const Buffer& block : chunk) {
      OMBREL_LOG(FINE) << "Raw batch response " << this << ": "
                       << no_combra::EscapeBinaryForLog(std::string(block.AsStringView()));
    }
  }
  if (final_code_ == 0 && !boundary_known_) {
    OMBREL_LOG(ERROR) << "Multipart request hasn't been responded with multipart message " << this
                      << ": no boundary";
    CollectAsText();
    boundary_known_ = true;
  }
  // Requests that the answered callbacks queue travel together in one new batch.
  store_->BeginBatch(0);
  parser_.ParseSequence(std::make_shared<ChunkedBuffer>(std::move(chunk)));
  store_->FlushBatch();
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::CollectAsText() {
  parser_.SetScanningMode(&greedy_scanner_, nullptr, nullptr, nullptr, nullptr);
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::ParseSection() {
  parser_.SetScanningMode(&line_scanner_, [this] { OnDelimiterTail(); }, nullptr, nullptr,
                          nullptr);
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::OnDelimiterTail() {
  const std::string text = parser_.TakeText();
  const absl::string_view tail = absl::StripTrailingAsciiWhitespace(text);
  if (absl::StartsWith(tail, "--")) {
    parser_.SetSkippingMode(&greedy_scanner_, nullptr);
    return;
  }
  if (!tail.empty()) {
    RegisterError(absl::StrCat("unexpected separator tail=", tail));
    return;
  }
  part_index_ = -1;
  parser_.SetScanningMode(&line_scanner_, [this] { OnPartHeaderLine(); }, nullptr, nullptr,
                          nullptr);
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::OnPartHeaderLine() {
  const std::string line = parser_.TakeText();
  if (!line.empty()) {
    absl::string_view rest = line;
    if (absl::ConsumePrefix(&rest, kContentIdPrefix)) {
      if (std::optional<int> index = WholeNumber<int>(absl::StripTrailingAsciiWhitespace(rest))) {
        part_index_ = *index;
      }
    }
    if (part_index_ != -1) part_counter_ = -1;
    return;
  }
  if (part_index_ == -1 && part_counter_ != -1) part_index_ = part_counter_++;
  if (part_index_ < 0 || static_cast<size_t>(part_index_) >= requests_.size()) {
    RegisterError(part_index_ < 0 ? std::string("no Content-ID: response-NNN in header")
                                  : absl::StrCat(kContentIdPrefix, part_index_, " is out of bounds"));
    return;
  }
  response_ = HttpResponse();
  parser_.SetScanningMode(&line_scanner_, [this] { OnStatusLine(); }, nullptr, nullptr, nullptr);
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::OnStatusLine() {
  const std::string line = parser_.TakeText();
  absl::string_view rest = line;
  std::optional<int> code;
  if (absl::ConsumePrefix(&rest, "HTTP/")) {
    rest = rest.substr(std::min(rest.find(' '), rest.size()));
    rest = absl::StripLeadingAsciiWhitespace(rest);
    code = WholeNumber<int>(rest.substr(0, rest.find(' ')));
  }
  if (!code.has_value()) {
    RegisterError("Bad http response:" + line);
    return;
  }
  // An embedded 401 is answered as a server error, which the caller retries later; the token that
  // earned it is dropped so that the retry signs with a fresh one.
  if (*code == 401) store_->credential_->InvalidateAccessToken(access_token_);
  response_.http_code = *code == 401 ? 500 : *code;
  response_.request_time = start_time_;
  response_.response_time = SteadyNow();
  parser_.SetScanningMode(&line_scanner_, [this] { OnPartResponseHeaderLine(); }, nullptr,
                          nullptr, nullptr);
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::OnPartResponseHeaderLine() {
  const std::string line = parser_.TakeText();
  if (line.empty()) {
    StartPartBody();
    return;
  }
  const absl::string_view text = absl::StripLeadingAsciiWhitespace(line);
  const size_t colon = text.find(':');
  if (colon == absl::string_view::npos || colon == 0) return;
  response_.headers[std::string(text.substr(0, colon))] =
      std::string(absl::StripLeadingAsciiWhitespace(text.substr(colon + 1)));
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::StartPartBody() {
  HttpRequest* request = requests_[part_index_].get();
  const int code = response_.http_code;
  bool streamed = request != nullptr && request->data_consumer() != nullptr &&
                  (code == 200 || code == 201 || code == 206);
  std::optional<int64_t> length;
  if (std::optional<std::string> header = HeaderIgnoringCase(response_, "Content-Length")) {
    length = WholeNumber<int64_t>(absl::StripAsciiWhitespace(*header));
    if (!length.has_value() || *length < 0) {
      RegisterError("unreadable Content-Length of part " + std::to_string(part_index_));
      return;
    }
  }
  int64_t offset = 0;
  if (streamed && code == 206) {
    const std::optional<std::string> range = no_combra::FindContentRangeHeader(response_.headers);
    const std::optional<no_combra::ContentRange> parsed =
        range.has_value() ? no_combra::ParseContentRange(*range) : std::nullopt;
    if (parsed.has_value()) {
      offset = parsed->first;
    } else {
      // Bytes without a known place must not be written anywhere.
      *response_.body_status = plenko::ds::PLENKO_CLOUD_STORE_ERROR;
      streamed = false;
    }
  }
  if (streamed && length.has_value()) request->data_consumer()->OnContentLength(*length);
  part_has_length_ = length.has_value();
  if (part_has_length_ && *length == 0) {
    OnPartDone();
    return;
  }
  Scanner* body_scanner = &body_end_scanner_;
  if (part_has_length_) {
    size_scanner_.remaining = static_cast<size_t>(*length);
    body_scanner = &size_scanner_;
  }
  if (!streamed) {
    parser_.SetScanningMode(body_scanner, [this] { OnTextBodyDone(); }, nullptr, nullptr, nullptr);
    return;
  }
  StreamPartBody(body_scanner, offset);
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::StreamPartBody(Scanner* body_scanner,
                                                               int64_t offset) {
  stream_offset_ = offset;
  parser_.SetScanningMode(
      body_scanner, [this] { OnPartDone(); },
      [this](std::shared_ptr<ChunkedBuffer> buffer) {
        partial_ = std::make_unique<PartialChunkedBuffer>(std::move(buffer));
        partial_count_ = 0;
      },
      [this](MultiblockScanner::Position position, const char* bytes, size_t count) {
        if (partial_ == nullptr) return;
        partial_->Append(position, bytes, count);
        partial_count_ += count;
      },
      [this] { HandOver(); });
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::HandOver() {
  if (partial_ == nullptr || partial_count_ == 0) return;
  std::unique_ptr<PartialChunkedBuffer> piece = std::move(partial_);
  const int64_t position = stream_offset_;
  stream_offset_ += static_cast<int64_t>(partial_count_);
  partial_count_ = 0;
  HttpRequest* request = requests_[part_index_].get();
  if (request == nullptr) return;
  request->data_consumer()->AcceptData(
      static_cast<uint64_t>(position), std::move(piece),
      [body_status = response_.body_status](plenko::ds::Status status) {
        if (status != plenko::ds::SUCCESS) *body_status = status;
      });
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::OnTextBodyDone() {
  response_.body = parser_.TakeText();
  OnPartDone();
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::OnPartDone() {
  std::unique_ptr<HttpRequest> request = std::move(requests_[part_index_]);
  if (request != nullptr) {
    DumpToLog(*request, response_);
    no_combra::FillResponseStatus(&response_, "");
    if (request->callback()) request->callback()(response_);
  } else {
    OMBREL_LOG(ERROR) << "Batch part " << part_index_ << " responded twice";
  }
  if (part_has_length_) {
    parser_.SetSkippingMode(&boundary_scanner_, [this] { ParseSection(); });
  } else {
    ParseSection();
  }
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::RegisterError(const std::string& message) {
  OMBREL_LOG(ERROR) << "Error while parsing batched response " << this << ": " << message;
  parser_.SetSkippingMode(&greedy_scanner_, nullptr);
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::OnResponseComplete(plenko::ds::Status status) {
  Task::OnResponseComplete(status);
  HttpResponse answer;
  answer.http_code = final_code_;
  answer.transport_status = status;
  answer.body = parser_.TakeText();
  *answer.body_status = body_failure_;
  answer.request_time = start_time_;
  answer.response_time = SteadyNow();
  no_combra::FillResponseStatus(&answer, "");
  if (no_combra::DetectAuthError(&answer) && MaybeRetryAfter401()) return;
  AnswerHeldRequests(answer);
}

void PlenkoV2CloudStoreNoCombraImpl::BatchTask::AnswerHeldRequests(const HttpResponse& response) {
  store_->BeginBatch(0);
  for (std::unique_ptr<HttpRequest>& slot : requests_) {
    std::unique_ptr<HttpRequest> request = std::move(slot);
    if (request == nullptr) continue;
    DumpToLog(*request, response);
    if (request->callback()) request->callback()(response);
  }
  store_->FlushBatch();
}

bool PlenkoV2CloudStoreNoCombraImpl::BatchTask::MaybeRetryAfter401() {
  store_->credential_->InvalidateAccessToken(access_token_);
  if (attempt() >= 2 || requests_.empty()) return false;
  if (std::any_of(requests_.begin(), requests_.end(),
                  [](const auto& request) { return request == nullptr; })) {
    OMBREL_LOG(ERROR) << "Partially responded batch " << this << " cannot be retried";
    return false;
  }
  auto retry = std::make_unique<BatchTask>(store_, attempt() + 1, test_id());
  retry->requests_ = std::move(requests_);
  requests_.clear();
  store_->ProcessTask(std::move(retry));
  RegisterError("retrying unauthorized batch request");
  return true;
}

}  // namespace ombrel
