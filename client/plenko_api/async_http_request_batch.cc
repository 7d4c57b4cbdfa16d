// Multipart batches: building the mixed and upload bodies, splitting the multipart answer among
// the parts, the one credential refresh after a 401, and the asynchronous composite reader.
#include "client/plenko_api/async_http_request_batch.h"

#include <initializer_list>
#include <limits>
#include <map>

#include "apiclient/data/composite_data_reader.h"
#include "apiclient/data/data_writer.h"
#include "apiclient/transport/http_message_text.h"
#include "apiclient/transport/http_transport.h"
#include "client/base/callbacks.h"
#include "client/base/logging.h"
#include "client/common/platform.h"
#include "client/plenko_api/http_request_extender.h"

namespace zarnokapis_client {
namespace {

constexpr std::string_view kCrlf = "\r\n";

// The pieces joined with nothing between them.
std::string BatchText(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}
constexpr std::string_view kUploadContentIdPrefix = "lj12zto05kr2_";

// A request inside a batch: it travels only as text in the batch body.
class IndividualRequest : public HttpRequest {
 public:
  IndividualRequest(std::string_view method, HttpTransport* transport)
      : HttpRequest(method, transport) {}

 protected:
  void DoExecute(HttpResponse* response) override {
    response->state()->set_transport_status(
        absl::InternalError("Elements in batch requests should not be executed individually"));
  }
};

std::string BatchContentType() {
  return BatchText({"multipart/mixed; boundary=\"", AsyncHttpRequestBatch::kBoundary, "\""});
}

// An owned in-memory reader over a copy of `text`.
DataReader* NewTextReader(std::string text) {
  return NewInMemoryDataReader(new std::string(std::move(text)));
}

std::unique_ptr<AsyncDataReader> NewAsyncTextReader(std::string text) {
  return std::make_unique<AsyncDataReaderAdapter<std::unique_ptr<DataReader>>>(
      std::unique_ptr<DataReader>(NewTextReader(std::move(text))));
}

}  // namespace

AsyncCompositeDataReader::AsyncCompositeDataReader(
    std::vector<AsyncDataReader*> readers, std::vector<std::unique_ptr<AsyncDataReader>> owned,
    const ombrel::SafeCallbackFactory* callback_factory)
    : readers_(std::move(readers)),
      owned_(std::move(owned)),
      cancelled_(callback_factory->flag()) {}

bool AsyncCompositeDataReader::error() const {
  for (AsyncDataReader* reader : readers_) {
    if (reader->error()) return true;
  }
  return false;
}

void AsyncCompositeDataReader::ReadToBuffer(int64_t max_bytes, char* storage,
                                            std::function<void(int64_t)> done) {
  ReadNext(std::make_shared<ReadContext>(ReadContext{max_bytes, storage, 0, std::move(done)}));
}

void AsyncCompositeDataReader::ReadNext(std::shared_ptr<ReadContext> context) {
  if (current_ >= readers_.size() || context->bytes_read == context->max_bytes) {
    context->done(context->bytes_read);
    return;
  }
  readers_[current_]->ReadToBuffer(
      context->max_bytes - context->bytes_read, context->storage + context->bytes_read,
      ombrel::MakeConditionalCallback(cancelled_, [this, context](int64_t count) {
        OnRead(context, count);
      }));
}

void AsyncCompositeDataReader::OnRead(std::shared_ptr<ReadContext> context, int64_t count) {
  if (count < 0) {
    context->done(count);
    return;
  }
  if (count == 0) {
    if (current_ < readers_.size()) ++current_;
  } else {
    context->bytes_read += count;
  }
  ReadNext(std::move(context));
}

void AsyncCompositeDataReader::TotalLengthIfKnown(std::function<void(int64_t)> done) {
  ombrel::PromiseAll<int64_t> lengths;
  std::vector<std::function<void(int64_t)>> inputs;
  for (size_t i = 0; i < readers_.size(); ++i) inputs.push_back(lengths.GetNext());
  for (size_t i = 0; i < readers_.size(); ++i) readers_[i]->TotalLengthIfKnown(inputs[i]);
  lengths.Then([done = std::move(done)](ombrel::PromiseAll<int64_t>::Results results) {
    int64_t total = 0;
    for (const auto& [length] : results) {
      if (length < 0) {
        done(length);
        return;
      }
      total += length;
    }
    done(total);
  });
}

void AsyncCompositeDataReader::Rewind() {
  current_ = 0;
  for (AsyncDataReader* reader : readers_) reader->Rewind();
}

AsyncHttpRequestBatch::AsyncHttpRequestBatch(int kind, ClientService* service,
                                             ombrel::Platform* platform,
                                             ombrel::HttpRequestExtender* extender,
                                             const ombrel::SafeCallbackFactory* callback_factory)
    : kind_(kind),
      service_root_(service->url_root()),
      platform_(platform),
      extender_(extender),
      callback_factory_(callback_factory) {
  if (!service_root_.empty() && service_root_.back() == '/') service_root_.pop_back();
  secure_root_ = service_root_.find("https://") == std::string::npos
                     ? BatchText({"https://", service_root_})
                     : service_root_;
  batch_request_.reset(
      service->transport()->NewHttpRequest(kind_ == kMixedBatch ? "POST" : "PUT"));
  batch_request_->set_url(BatchText({secure_root_, "/upload/plenko"}));
  if (extender_ != nullptr) extender_->ExtendRequest(batch_request_.get());
}

AsyncHttpRequestBatch::~AsyncHttpRequestBatch() {
  // While its own callback runs the outer request must outlive it; DestroyWhenDone waits for that.
  if (batch_request_->mutable_state()->done()) batch_request_.release()->DestroyWhenDone();
}

HttpRequest* AsyncHttpRequestBatch::NewPartRequest(std::string_view method,
                                                   HttpRequest::NotifyCallback callback) {
  return AddPart(nullptr, method, std::move(callback));
}

HttpRequest* AsyncHttpRequestBatch::AddPart(std::unique_ptr<HttpRequest> request,
                                            std::string_view method,
                                            HttpRequest::NotifyCallback callback) {
  auto part = std::make_unique<IndividualRequest>(method, batch_request_->transport());
  if (request != nullptr) request.release()->HandOverTo(part.get());
  if (callback) {
    part->mutable_state()->TakeNotifyCallback();
    part->set_notify_callback(std::move(callback));
  }
  parts_.push_back(std::move(part));
  return parts_.back().get();
}

void AsyncHttpRequestBatch::AddHttpRequest(std::unique_ptr<HttpRequest> request,
                                           HttpRequest::NotifyCallback callback) {
  const std::string method = request->http_method();
  HttpRequest* part = AddPart(std::move(request), method, std::move(callback));
  if (extender_ != nullptr) extender_->ExtendRequest(part);
}

void AsyncHttpRequestBatch::AddServiceRequest(std::unique_ptr<ClientServiceRequest> request,
                                              HttpRequest::NotifyCallback callback) {
  const std::string noted_url =
      request->http_request() != nullptr ? request->http_request()->url() : std::string();
  std::unique_ptr<HttpRequest> prepared = request->ReleasePreparedHttpRequest();
  request.reset();
  HttpRequest* part;
  if (prepared == nullptr) {
    // Nothing to send; the part still answers its caller, as a failure.
    part = AddPart(nullptr, "GET", std::move(callback));
    part->mutable_state()->set_transport_status(
        absl::InternalError("Service request holds no HTTP request"));
  } else {
    const std::string method = prepared->http_method();
    part = AddPart(std::move(prepared), method, std::move(callback));
  }
  if (!noted_url.empty()) part->set_url(noted_url);
  if (extender_ != nullptr) extender_->ExtendRequest(part);
}

void AsyncHttpRequestBatch::SetBatchUrl(std::string url) {
  batch_request_->set_url(std::move(url));
  if (extender_ != nullptr) extender_->ExtendRequest(batch_request_.get());
}

void AsyncHttpRequestBatch::ExecuteAsync(std::function<void(HttpRequest*)> callback) {
  if (kind_ == kMixedBatch) {
    PrepareRequest();
  } else {
    PrepareFinalContentHttpRequest();
  }
  batch_request_->ExecuteAsync(callback_factory_->Wrap(
      [this, callback = std::move(callback)](HttpRequest* request) {
        ProcessHttpResponse(callback, request);
      }));
}

// The body streams from per-part strings and the parts' own body readers, which are read in place
// and stay theirs.
void AsyncHttpRequestBatch::PrepareRequest() {
  auto* owned = new std::vector<DataReader*>;
  std::vector<DataReader*> readers;
  auto append_owned = [&](DataReader* reader) {
    owned->push_back(reader);
    readers.push_back(reader);
  };
  for (const std::unique_ptr<HttpRequest>& part : parts_) {
    append_owned(NewTextReader(BatchText({"--", kBoundary, kCrlf,
                                            "Content-Type: application/http", kCrlf,
                                            "Content-Transfer-Encoding: binary", kCrlf, kCrlf})));
    if (AuthorizationCredential* credential = part->credential()) {
      const absl::Status authorized = credential->AuthorizeRequest(part.get());
      if (!authorized.ok()) {
        OMBREL_LOG(ERROR) << "Failed to authorize batched request: " << authorized.message();
        part->mutable_state()->set_transport_status(authorized);
        continue;
      }
    }
    DataWriter* head = NewStringDataWriter();
    WriteRequestHead(*part, head);
    append_owned(head->NewDataReader([head] { delete head; }));
    if (DataReader* body = part->content_reader()) readers.push_back(body);
  }
  append_owned(NewTextReader(BatchText({"--", kBoundary, "--", kCrlf})));
  batch_request_->AddHeader("Content-Type", BatchContentType());
  batch_request_->set_content_reader(
      NewCompositeDataReader(readers, MakeReaderVectorDeleter(owned)));
}

void AsyncHttpRequestBatch::PrepareFinalContentHttpRequest() {
  HttpRequest* first = parts_.front().get();
  if (AuthorizationCredential* credential = first->credential()) {
    const absl::Status authorized = credential->AuthorizeRequest(first);
    if (!authorized.ok()) {
      OMBREL_LOG(ERROR) << "Failed to authorize batched request: " << authorized.message();
      batch_request_->mutable_state()->set_transport_status(authorized);
      return;
    }
    if (const std::string* authorization = first->FindHeader("Authorization")) {
      batch_request_->AddHeader("Authorization", *authorization);
    }
  }
  batch_request_->AddHeader("Content-Type", BatchContentType());
  batch_request_->AddHeader("x-zarn-authuser", "0");
  batch_request_->AddHeader("x-zarn-upload-protocol", "batch");
  std::string_view host = secure_root_;
  if (host.size() >= 8 && host.substr(0, 8) == "https://") host.remove_prefix(8);

  std::vector<AsyncDataReader*> readers;
  std::vector<std::unique_ptr<AsyncDataReader>> owned;
  auto append_owned = [&](std::unique_ptr<AsyncDataReader> reader) {
    readers.push_back(reader.get());
    owned.push_back(std::move(reader));
  };
  for (size_t i = 0; i < parts_.size(); ++i) {
    HttpRequest* part = parts_[i].get();
    if (part->url().compare(0, service_root_.size(), service_root_) == 0) {
      part->set_url(part->url().substr(service_root_.size()));
    }
    const std::string content_id = BatchText({kUploadContentIdPrefix, std::to_string(i)});
    append_owned(NewAsyncTextReader(BatchText({kCrlf, "--", kBoundary, kCrlf})));
    append_owned(NewAsyncTextReader(BatchText({
        "content-type: application/http", kCrlf, kCrlf, part->http_method(), " ", part->url(),
        " HTTP/1.1", kCrlf, "content-type: multipart/related; boundary=", content_id, kCrlf,
        "host: ", host, kCrlf, kCrlf})));
    append_owned(NewAsyncTextReader(BatchText({"--", content_id, kCrlf,
                                                 "content-type: application/json; charset=UTF-8",
                                                 kCrlf, kCrlf})));
    if (DataReader* metadata = part->content_reader()) {
      if (metadata->TotalLengthIfKnown() == 0) {
        append_owned(NewAsyncTextReader("{}"));
      } else {
        append_owned(std::make_unique<AsyncDataReaderAdapter<DataReader*>>(metadata));
      }
    }
    append_owned(NewAsyncTextReader(BatchText({kCrlf, "--", content_id, kCrlf,
                                                 "content-transfer-encoding: binary", kCrlf,
                                                 kCrlf})));
    if (AsyncDataReader* media = part->async_content_reader()) readers.push_back(media);
    append_owned(NewAsyncTextReader(BatchText({kCrlf, "--", content_id, "--", kCrlf})));
  }
  append_owned(NewAsyncTextReader(BatchText({"--", kBoundary, "--", kCrlf})));
  batch_request_->set_content_reader(nullptr);
  batch_request_->set_async_content_reader(
      new AsyncCompositeDataReader(std::move(readers), std::move(owned), callback_factory_));
}

void AsyncHttpRequestBatch::ProcessHttpResponse(const BatchCallback& callback,
                                                HttpRequest* request) {
  const absl::Status transport = request->mutable_state()->transport_status();
  if (!transport.ok()) {
    OMBREL_LOG(ERROR) << "Batch request failed due to response transport failure,error code: "
                      << static_cast<int>(transport.code())
                      << ", error message: " << transport.message();
    FinishWithoutParts(callback);
    return;
  }
  const std::string* content_type = request->response()->FindHeader("Content-Type");
  if (content_type == nullptr) {
    OMBREL_LOG(ERROR) << "Expected multipart response content type.";
    FinishWithoutParts(callback);
    return;
  }
  const size_t marker = content_type->find("boundary=");
  if (marker == std::string::npos) {
    OMBREL_LOG(ERROR) << "Expected multipart response boundary marker.";
    FinishWithoutParts(callback);
    return;
  }
  const std::string boundary = content_type->substr(marker + 9);
  const absl::Status result = ResolveResponses(boundary, request->response()->body_reader());
  if (!result.ok()) {
    OMBREL_LOG(ERROR) << "Responses from server were not as expected: " << result.message();
  }
  HandleAuthError(callback);
}

absl::Status AsyncHttpRequestBatch::ResolveResponses(std::string_view boundary, DataReader* body) {
  std::string text;
  if (body != nullptr) body->ReadToString(std::numeric_limits<int64_t>::max(), &text);
  const std::string delimiter = BatchText({"--", boundary, kCrlf});
  const std::string closing = BatchText({"--", boundary, "--"});
  absl::Status result;
  if (text.compare(0, delimiter.size(), delimiter) != 0) {
    result = absl::UnknownError("Response does not begin with boundary marker");
    OMBREL_LOG(ERROR) << result.message();
    for (const auto& part : parts_) part->mutable_state()->set_transport_status(result);
  }
  constexpr std::string_view kPartType = "Content-Type: application/http\r\n\r\n";
  size_t index = 0;
  size_t position = 0;
  while (position < text.size()) {
    size_t found = text.find(delimiter, position);
    if (found == std::string::npos) return absl::UnknownError("1) Expected boundary marker line");
    position = found + delimiter.size();
    found = text.find(kPartType, position);
    if (found == std::string::npos) return absl::UnknownError("Expected Content-Type response header");
    position = found + kPartType.size();
    const size_t start = text.size() - position < 5 ? std::string::npos : text.find("HTTP/", position);
    if (start == std::string::npos) return absl::UnknownError("Expected HTTP/1.1 response code");
    size_t end = text.find(delimiter, start);
    if (end != std::string::npos) {
      position = start;
    } else {
      end = text.find(closing, start);
      if (end == std::string::npos) return absl::UnknownError("Expected boundary marker line");
      const std::string_view rest = std::string_view(text).substr(end + closing.size());
      if (!rest.empty() && rest != kCrlf) return absl::UnknownError("Unexpected end of response");
      position = text.size();
    }
    const absl::Status matched =
        MatchResponsePart(std::string_view(text).substr(start, end - start), &index);
    if (!matched.ok()) result = matched;
  }
  return result;
}

absl::Status AsyncHttpRequestBatch::MatchResponsePart(std::string_view text, size_t* index) {
  const size_t k = (*index)++;
  if (k >= parts_.size()) return absl::UnknownError("Received more response parts than request parts");
  HttpResponse* response = parts_[k]->response();
  std::unique_ptr<DataReader> reader(
      NewInMemoryDataReader(text.data(), static_cast<int64_t>(text.size())));
  ParseResponseText(reader.get(), response);
  response->set_body_reader(response->body_writer()->NewDataReader(nullptr));
  return absl::OkStatus();
}

void AsyncHttpRequestBatch::HandleAuthError(const BatchCallback& callback) {
  for (const std::unique_ptr<HttpRequest>& part : parts_) {
    if (part->mutable_state()->http_code() != 401) continue;
    AuthorizationCredential* credential = part->credential();
    if (credential == nullptr) {
      OMBREL_LOG(ERROR) << "Missing credential on individual request.";
      break;
    }
    credential->RefreshAsync(callback_factory_->Wrap(
        [this, callback](absl::Status status) { OnCredentialRefreshed(callback, status); }));
    return;
  }
  FinishWithParts(callback);
}

void AsyncHttpRequestBatch::OnCredentialRefreshed(const BatchCallback& callback,
                                                  const absl::Status& status) {
  if (!status.ok()) {
    OMBREL_LOG(ERROR) << "Failed to refresh credential, error code: "
                      << static_cast<int>(status.code()) << ", error message: " << status.message();
  }
  if (status.code() == absl::StatusCode::kInvalidArgument) {
    if (status.message() == "WrongAccount") {
      for (const auto& part : parts_) part->response()->AddHeader(kWrongAccountHeader, "");
    }
  } else if (status.code() != absl::StatusCode::kPermissionDenied) {
    bool remapped = false;
    for (const auto& part : parts_) {
      if (part->mutable_state()->http_code() != 401) continue;
      part->mutable_state()->set_http_code(500);
      remapped = true;
    }
    if (remapped) {
      OMBREL_LOG(INFO) << "Remapped HTTP 401 response to HTTP 500";
    }
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : batch_request_->response()->headers()) {
      headers.emplace(name, value);
    }
    OMBREL_LOG(INFO) << "Notifying client of invalid credentials in batch response.";
    if (platform_ != nullptr && platform_->delegate != nullptr) {
      platform_->delegate->NotifyInvalidCredentials(headers);
    }
  }
  FinishWithParts(callback);
}

void AsyncHttpRequestBatch::FinishWithParts(const BatchCallback& callback) {
  for (const auto& part : parts_) part->mutable_state()->SettleState().IgnoreError();
  FinishWithoutParts(callback);
}

// A part's callback may run later, from the transport's callback executor: its request keeps its
// answer (or ends failed when it got none) instead of being cleared under it.
void AsyncHttpRequestBatch::FinishWithoutParts(const BatchCallback& callback) {
  for (const auto& part : parts_) {
    HttpRequestState* state = part->mutable_state();
    if (state->transport_status().ok() && state->http_code() == 0) {
      state->set_transport_status(absl::AbortedError("Cleared request"));
    }
    state->SettleState().IgnoreError();
  }
  callback(batch_request_.get());
}

}  // namespace zarnokapis_client
