// The library's transports over the curl client, the one-shot sender, and the service's
// transport error handler (a 500 whose first error reason is "authError" is handled as a 401).
#include "client/plenko_api/combra_transport.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "absl/base/call_once.h"
#include "apiclient/transport/http_request.h"
#include "base/logging.h"
#include "client/base/blocking_queue.h"
#include "client/base/logging.h"
#include "client/base/task_executor.h"
#include "client/plenko_api/http_request_extender.h"
#include "thread/executor.h"

namespace ombrel {

// The library transport over one curl client. Lives on the client's delegate executor (see
// `CombraTransportFactory`).
class HttpTransportAdapter : public zarnokapis_client::HttpTransport {
 public:
  HttpTransportAdapter(const zarnokapis_client::HttpTransportOptions& options,
                       std::unique_ptr<CurlApi> client, TaskExecutor* delegate_executor,
                       std::function<bool()> is_online, HttpRequestExtender* extender,
                       CombraTransportFactory* factory);
  ~HttpTransportAdapter() override;

  // Destroys the curl client; later attempts complete at once as CANCELLED. May be repeated.
  void Shutdown() override;
  zarnokapis_client::HttpRequest* NewHttpRequest(std::string_view http_method) override;
  // Lets the request extender, when there is one, add its trace parameters and header.
  void ExtendRequest(zarnokapis_client::HttpRequest* request) override;

  // Runs one attempt of `request` into `response` and calls `done` when it has ended.
  void ScheduleRequest(zarnokapis_client::HttpRequest* request,
                       zarnokapis_client::HttpResponse* response, std::function<void()> done);
  // Runs one attempt on the delegate executor and waits for its end. Never on that executor.
  void ScheduleRequestAndWait(zarnokapis_client::HttpRequest* request,
                              zarnokapis_client::HttpResponse* response);
  bool IsValid() const { return client_ != nullptr && client_->IsValid(); }
  void ForgetFactory() { factory_ = nullptr; }

 private:
  void StartTransfer(std::unique_ptr<HttpDelegate> delegate, RequestContext context,
                     int64_t content_length);

  std::unique_ptr<CurlApi> client_;
  TaskExecutor* const delegate_executor_;
  const std::function<bool()> is_online_;
  HttpRequestExtender* const extender_;
  CombraTransportFactory* factory_;
};

namespace {

// The first string "reason" of the body's error.errors list, or empty. A body that is not JSON
// or lacks that shape has none.
std::string FirstErrorReason(const std::string& body) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors)) return "";
  if (!root.isObject() || !root["error"].isObject()) return "";
  const Json::Value& list = root["error"]["errors"];
  if (!list.isArray()) return "";
  for (const Json::Value& error : list) {
    if (error.isObject() && error["reason"].isString()) return error["reason"].asString();
  }
  return "";
}

// The body's bytes from the reader's position; the reader is set back to its first byte so that
// the processor and the caller can read the whole body again.
std::string ReadBodyAndRewind(zarnokapis_client::DataReader* reader) {
  std::string body;
  reader->ReadToString(std::numeric_limits<int64_t>::max(), &body);
  reader->SetOffset(0);
  return body;
}

// The curl method for the library's method text; false for a method the client cannot send.
bool CurlMethodFor(const std::string& text, int* method) {
  static constexpr std::pair<const char*, HttpMethod> kMethods[] = {
      {"GET", kGet}, {"POST", kPost}, {"PUT", kPut},
      {"HEAD", kHead}, {"DELETE", kDelete}, {"PATCH", kPatch}};
  for (const auto& [name, value] : kMethods) {
    if (text == name) {
      *method = value;
      return true;
    }
  }
  return false;
}

// The library's transport status for a curl completion status; OK for SUCCESS.
absl::Status TransportStatusFor(plenko::ds::Status status) {
  switch (status) {
    case plenko::ds::SUCCESS:
      return absl::OkStatus();
    case plenko::ds::UNAVAILABLE_WHILE_OFFLINE:
      return absl::Status(absl::StatusCode::kDeadlineExceeded, "");
    case plenko::ds::AUTH_ERROR:
    case plenko::ds::INVALID_ARGUMENT:
      return absl::Status(absl::StatusCode::kInvalidArgument, "");
    case plenko::ds::CANCELLED:
      return absl::Status(absl::StatusCode::kCancelled, "");
    default:
      return absl::Status(absl::StatusCode::kUnknown, "");
  }
}

// The curl delegate of one library attempt: feeds the request's body readers to the client and
// writes code, headers and body into the library response. The request and its response outlive
// the delegate's completion (the attempt's `done` runs last).
class HttpDelegateAdapter : public HttpDelegate {
 public:
  HttpDelegateAdapter(zarnokapis_client::HttpRequest* request,
                      zarnokapis_client::HttpResponse* response, HttpRequestExtender* extender,
                      std::function<bool()> is_online, std::function<void()> done)
      : request_(request),
        response_(response),
        extender_(extender),
        is_online_(std::move(is_online)),
        done_(std::move(done)) {}

  int64_t OnRequestDataRequested(char* buffer, size_t capacity) override {
    zarnokapis_client::DataReader* reader = request_->content_reader();
    if (reader == nullptr) return 0;
    const int64_t count = reader->ReadToBuffer(static_cast<int64_t>(capacity), buffer);
    if (!reader->status().ok()) {
      OMBREL_LOG(ERROR) << "Failed preparing content to send. Error code: "
                        << static_cast<int>(reader->status().code())
                        << ", error response: " << reader->status().message();
      return -1;
    }
    return count;
  }

  void OnRequestDataRequestedAsync(char* buffer, size_t capacity,
                                   std::function<void(size_t)> callback) override {
    zarnokapis_client::AsyncDataReader* reader = request_->async_content_reader();
    if (reader == nullptr) {
      callback(0);
      return;
    }
    reader->ReadToBuffer(static_cast<int64_t>(capacity), buffer,
                         [reader, callback = std::move(callback)](int64_t count) {
                           if (reader->error()) {
                             OMBREL_LOG(ERROR) << "Failed preparing content to send async.";
                             callback(static_cast<size_t>(-1));
                             return;
                           }
                           callback(static_cast<size_t>(count));
                         });
  }

  void OnResponseCodeReceived(int code) override { response_->state()->set_http_code(code); }

  void OnResponseHeaderReceived(const std::string& name, const std::string& value) override {
    response_->AddHeader(name, value);
    if (extender_ != nullptr) extender_->OnResponseHeaderReceived(*request_, name, value);
  }

  void OnResponseDataChunkReceived(ChunkedBuffer chunks) override {
    // Blocks the worker read before it saw the cancellation still arrive; they are dropped.
    if (write_failed_) return;
    zarnokapis_client::DataWriter* writer = response_->body_writer();
    if (writer->size() == 0 && !chunks.empty()) writer->Begin();
    for (const Buffer& chunk : chunks) {
      const absl::Status status = writer->Write(chunk.AsStringView());
      if (status.ok()) continue;
      // The caller's own cancellation or a writer that went away is no fault of the transfer.
      if (status.code() != absl::StatusCode::kCancelled &&
          status.code() != absl::StatusCode::kUnavailable) {
        OMBREL_LOG(ERROR) << "Failed to write data to response. Error code: "
                          << static_cast<int>(status.code())
                          << ", error response: " << status.message();
      }
      write_failed_ = true;
      Cancel();
      return;
    }
  }

  void FlushReceivedDataChunksAsync(std::function<void()> callback) override {
    response_->body_writer()->FlushAsync(std::move(callback));
  }

  void OnResponseComplete(plenko::ds::Status status) override {
    if (status != plenko::ds::SUCCESS) {
      response_->state()->set_transport_status(TransportStatusFor(status));
    }
    zarnokapis_client::DataWriter* writer = response_->body_writer();
    if (writer->size() == 0) writer->Begin();
    writer->End();
    done_();
  }

  bool IsOnline() const override { return is_online_(); }

 private:
  zarnokapis_client::HttpRequest* const request_;
  zarnokapis_client::HttpResponse* const response_;
  HttpRequestExtender* const extender_;
  const std::function<bool()> is_online_;
  const std::function<void()> done_;
  bool write_failed_ = false;
};

// The library request of an `HttpTransportAdapter`: its attempts go to the adapter.
class HttpRequestAdapter : public zarnokapis_client::HttpRequest {
 public:
  HttpRequestAdapter(std::string_view http_method, HttpTransportAdapter* transport)
      : HttpRequest(http_method, transport), adapter_(transport) {}

 protected:
  // The library reads the response as soon as this returns, so the attempt must have ended.
  void DoExecute(zarnokapis_client::HttpResponse* response) override {
    adapter_->ScheduleRequestAndWait(this, response);
  }
  void DoExecuteAsync(zarnokapis_client::HttpResponse* response,
                      std::function<void()> done) override {
    adapter_->ScheduleRequest(this, response, std::move(done));
  }

 private:
  HttpTransportAdapter* const adapter_;
};

// The one-shot sender's delegate: sends an in-memory body and collects the whole answer.
class HttpDelegateImpl : public HttpDelegate {
 public:
  HttpDelegateImpl(std::function<bool()> is_online, std::string body,
                   std::function<void(HttpResponse)> callback)
      : is_online_(std::move(is_online)), body_(std::move(body)), callback_(std::move(callback)) {}

  int64_t OnRequestDataRequested(char* buffer, size_t capacity) override {
    const size_t count = std::min(capacity, body_.size() - read_position_);
    std::memcpy(buffer, body_.data() + read_position_, count);
    read_position_ += count;
    return static_cast<int64_t>(count);
  }
  // Answered from the same body, so that a caller who asks for an asynchronous body still gets
  // one instead of a transfer that waits forever.
  void OnRequestDataRequestedAsync(char* buffer, size_t capacity,
                                   std::function<void(size_t)> callback) override {
    callback(static_cast<size_t>(OnRequestDataRequested(buffer, capacity)));
  }
  void OnResponseCodeReceived(int code) override { response_.http_code = code; }
  void OnResponseHeaderReceived(const std::string&, const std::string&) override {}
  void OnResponseDataChunkReceived(ChunkedBuffer chunks) override {
    size_t total = response_.body.size();
    for (const Buffer& chunk : chunks) total += chunk.size();
    response_.body.reserve(total);
    for (const Buffer& chunk : chunks) response_.body.append(chunk.AsStringView());
  }
  void FlushReceivedDataChunksAsync(std::function<void()> callback) override { callback(); }
  void OnResponseComplete(plenko::ds::Status status) override {
    response_.status = status;
    callback_(response_);
  }
  bool IsOnline() const override { return is_online_(); }

 private:
  const std::function<bool()> is_online_;
  const std::string body_;
  const std::function<void(HttpResponse)> callback_;
  size_t read_position_ = 0;
  HttpResponse response_;
};

bool HasMethodBody(int method) { return method == kPost || method == kPut || method == kPatch; }

bool HasExactHeader(const RequestContext& context, const std::string& name) {
  return std::any_of(context.headers.begin(), context.headers.end(),
                     [&](const auto& header) { return header.first == name; });
}

absl::once_flag default_executor_once;

}  // namespace

SimpleHttpClient::SimpleHttpClient(std::function<bool()> is_online,
                                   HttpClientFactory* client_factory)
    : is_online_(std::move(is_online)), client_(client_factory->Create()) {}

void SimpleHttpClient::Send(SimpleHttpRequest request,
                            std::function<void(const HttpResponse&)> callback) {
  RequestContext& context = request.context;
  if (HasMethodBody(context.method) && !HasExactHeader(context, "Content-Length")) {
    context.headers.emplace_back("Content-Length", std::to_string(request.body.size()));
  }
  auto delegate = std::make_unique<HttpDelegateImpl>(
      is_online_, std::move(request.body),
      [callback = std::move(callback)](HttpResponse response) { callback(response); });
  client_->Execute(std::move(context), std::move(delegate));
}

HttpTransportAdapter::HttpTransportAdapter(const zarnokapis_client::HttpTransportOptions& options,
                                           std::unique_ptr<CurlApi> client,
                                           TaskExecutor* delegate_executor,
                                           std::function<bool()> is_online,
                                           HttpRequestExtender* extender,
                                           CombraTransportFactory* factory)
    : HttpTransport(options),
      client_(std::move(client)),
      delegate_executor_(delegate_executor),
      is_online_(std::move(is_online)),
      extender_(extender),
      factory_(factory) {
  set_id("HttpTransportAdapter");
}

HttpTransportAdapter::~HttpTransportAdapter() {
  if (factory_ != nullptr) factory_->Forget(this);
}

void HttpTransportAdapter::Shutdown() {
  HttpTransport::Shutdown();
  client_.reset();
}

zarnokapis_client::HttpRequest* HttpTransportAdapter::NewHttpRequest(
    std::string_view http_method) {
  return new HttpRequestAdapter(http_method, this);
}

void HttpTransportAdapter::ExtendRequest(zarnokapis_client::HttpRequest* request) {
  if (extender_ != nullptr) extender_->ExtendRequest(request);
}

void HttpTransportAdapter::ScheduleRequestAndWait(zarnokapis_client::HttpRequest* request,
                                                  zarnokapis_client::HttpResponse* response) {
  BlockingQueue<bool> ended;
  delegate_executor_->PostTask(OMBREL_FROM_HERE, [this, request, response, &ended] {
    ScheduleRequest(request, response, [&ended] { ended.Push(true); });
  });
  ended.PopInternal(absl::InfiniteDuration());
}

void HttpTransportAdapter::ScheduleRequest(zarnokapis_client::HttpRequest* request,
                                           zarnokapis_client::HttpResponse* response,
                                           std::function<void()> done) {
  response->Clear();
  auto delegate = std::make_unique<HttpDelegateAdapter>(request, response, extender_, is_online_,
                                                        std::move(done));
  RequestContext context;
  context.progress_timeout = true;
  context.low_speed_time = -absl::InfiniteDuration();
  if (!CurlMethodFor(request->http_method(), &context.method)) {
    // Sending another method than the one asked for could pass for the answer to it.
    OMBREL_LOG(ERROR) << "Unsupported HTTP method: " << request->http_method() << "\n";
    delegate->OnResponseComplete(plenko::ds::INVALID_ARGUMENT);
    return;
  }
  context.url = request->url();
  for (const auto& [name, value] : request->headers()) context.headers.emplace_back(name, value);
  context.limit_download_rate = request->options().limit_download_rate != 0;
  if (zarnokapis_client::DataReader* reader = request->content_reader()) {
    context.has_body = true;
    context.content_length = reader->TotalLengthIfKnown();
  }
  zarnokapis_client::AsyncDataReader* async_reader = request->async_content_reader();
  if (async_reader == nullptr) {
    StartTransfer(std::move(delegate), std::move(context), -1);
    return;
  }
  context.has_async_body = true;
  // The reader may answer later; the attempt's request keeps it alive until `done` has run.
  auto pending = std::make_shared<std::pair<std::unique_ptr<HttpDelegate>, RequestContext>>(
      std::move(delegate), std::move(context));
  async_reader->TotalLengthIfKnown([this, pending](int64_t length) {
    StartTransfer(std::move(pending->first), std::move(pending->second), length);
  });
}

void HttpTransportAdapter::StartTransfer(std::unique_ptr<HttpDelegate> delegate,
                                         RequestContext context, int64_t content_length) {
  if (content_length >= 0) context.content_length = content_length;
  if (client_ == nullptr) {
    delegate->OnResponseComplete(plenko::ds::CANCELLED);
    return;
  }
  client_->Execute(std::move(context), std::move(delegate));
}

CombraTransportFactory::CombraTransportFactory(
    zarnokapis_client::HttpTransportLayerConfig* config, HttpClientFactory* client_factory,
    TaskExecutor* delegate_executor, std::function<bool()> is_online,
    HttpRequestExtender* extender)
    : HttpTransportFactory(config),
      client_factory_(client_factory),
      delegate_executor_(delegate_executor),
      is_online_(std::move(is_online)),
      extender_(extender) {
  // Attempts that name no executor start on the thread that queues them, which is the delegate
  // executor the curl client requires, instead of on the library's own thread pool.
  absl::call_once(default_executor_once,
                  [] { thread::SetDefaultExecutor(new thread::InlineExecutor()); });
}

CombraTransportFactory::~CombraTransportFactory() {
  for (HttpTransportAdapter* adapter : adapters_) adapter->ForgetFactory();
}

zarnokapis_client::HttpTransport* CombraTransportFactory::NewTransport(
    const zarnokapis_client::HttpTransportOptions& options) {
  auto adapter = std::make_unique<HttpTransportAdapter>(
      options, client_factory_->Create(), delegate_executor_, is_online_, extender_, this);
  if (!adapter->IsValid()) {
    adapter->ForgetFactory();
    return nullptr;
  }
  adapters_.push_back(adapter.get());
  return adapter.release();
}

void CombraTransportFactory::ShutdownTransports() {
  for (HttpTransportAdapter* adapter : adapters_) adapter->Shutdown();
}

void CombraTransportFactory::Forget(HttpTransportAdapter* adapter) {
  adapters_.erase(std::remove(adapters_.begin(), adapters_.end(), adapter), adapters_.end());
}

void OmbrelHttpTransportErrorHandler::HandleHttpErrorAsync(
    int retry_count, zarnokapis_client::HttpRequest* request, Decision decision) {
  zarnokapis_client::HttpRequestState* state = request->mutable_state();
  zarnokapis_client::DataReader* body = request->response()->body_reader();
  if (state->http_code() == 500 && body != nullptr &&
      FirstErrorReason(ReadBodyAndRewind(body)) == "authError") {
    LOG(INFO) << "Found a 500 with an embedded AuthError, changing http code to 401";
    state->set_http_code(401);
  }
  HttpTransportErrorHandler::HandleHttpErrorAsync(retry_count, request, std::move(decision));
}

}  // namespace ombrel
