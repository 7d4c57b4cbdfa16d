// Several requests of the API client library carried to the service in one HTTP request with a
// MIME multipart body, each enclosed request getting its own answer back.
//
// A mixed batch is a POST of "multipart/mixed" with one "application/http" part per request (its
// request line, headers and body). An upload batch, used when a request uploads content through an
// asynchronous reader, is a PUT to the upload endpoint whose parts each hold a request line and a
// "multipart/related" document of JSON metadata and media. The answer is split by position: the
// k-th part of the response belongs to the k-th request. A 401 among the parts makes the batch
// refresh the credential once; resending is left to the parts' owners.
//
// The formats are the service's and are kept byte for byte, oddities included (no line break
// between a part's body and the next delimiter; the response boundary taken as written).
//
// Threading: a batch is used on its owner's thread. Its continuations run wherever the request
// machinery, the credential and the readers deliver them, each guarded by the owner's
// SafeCallbackFactory, so nothing runs once the owner is gone. Parts' callbacks run while the
// batch finishes, on the transport's callback executor, which must run them at once (the inline
// executor that transports use by default).
#ifndef CLIENT_PLENKO_API_ASYNC_HTTP_REQUEST_BATCH_H_
#define CLIENT_PLENKO_API_ASYNC_HTTP_REQUEST_BATCH_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "apiclient/data/data_reader.h"
#include "apiclient/transport/client_service.h"
#include "apiclient/transport/http_request.h"

namespace ombrel {
class HttpRequestExtender;
class SafeCallbackFactory;
struct Platform;
}  // namespace ombrel

namespace zarnokapis_client {

// A synchronous reader presented as an asynchronous one; `Holder` is how it holds the reader
// (`std::unique_ptr<DataReader>` owns it, `DataReader*` does not). Every call answers at once.
template <typename Holder>
class AsyncDataReaderAdapter : public AsyncDataReader {
 public:
  explicit AsyncDataReaderAdapter(Holder reader) : reader_(std::move(reader)) {}

  bool error() const override { return !reader_->ok(); }
  // A failure of the reader is answered as a negative count: its 0 would read as the end of the
  // data and send a cut body as if it were whole.
  void ReadToBuffer(int64_t max_bytes, char* storage,
                    std::function<void(int64_t)> done) override {
    const int64_t count = reader_->ReadToBuffer(max_bytes, storage);
    done(reader_->ok() ? count : -1);
  }
  void TotalLengthIfKnown(std::function<void(int64_t)> done) override {
    done(reader_->TotalLengthIfKnown());
  }
  void Rewind() override { reader_->SetOffset(0); }

 private:
  Holder reader_;
};

// Concatenates asynchronous readers. A read fills as much of the buffer as the readers give,
// moving to the next reader when one ends, and the next read goes on where it stopped.
class AsyncCompositeDataReader : public AsyncDataReader {
 public:
  // `readers` in reading order; `owned` the subset this reader deletes. Continuations are guarded
  // by `callback_factory` (not owned; its flag is kept).
  AsyncCompositeDataReader(std::vector<AsyncDataReader*> readers,
                           std::vector<std::unique_ptr<AsyncDataReader>> owned,
                           const ombrel::SafeCallbackFactory* callback_factory);

  bool error() const override;
  // A failure is passed on at once as a negative count; bytes already read in the call are not
  // reported.
  void ReadToBuffer(int64_t max_bytes, char* storage, std::function<void(int64_t)> done) override;
  // The first unknown (negative) length in reader order, else the sum.
  void TotalLengthIfKnown(std::function<void(int64_t)> done) override;
  void Rewind() override;

 private:
  struct ReadContext {
    int64_t max_bytes;
    char* storage;
    int64_t bytes_read;
    std::function<void(int64_t)> done;
  };
  void ReadNext(std::shared_ptr<ReadContext> context);
  void OnRead(std::shared_ptr<ReadContext> context, int64_t count);

  std::vector<AsyncDataReader*> readers_;
  std::vector<std::unique_ptr<AsyncDataReader>> owned_;
  size_t current_ = 0;
  std::shared_ptr<bool> cancelled_;
};

class AsyncHttpRequestBatch {
 public:
  enum Kind { kMixedBatch = 0, kUploadBatch = 1 };
  // The boundary of every batch body.
  static constexpr std::string_view kBoundary = "===============u93dnx15ro1p==";

  // Makes the outer request through the service's transport: POST for a mixed batch, PUT for an
  // upload batch, to the secure root followed by "/upload/plenko". None of the pointers is owned;
  // `platform` and `extender` may be null.
  AsyncHttpRequestBatch(int kind, ClientService* service, ombrel::Platform* platform,
                        ombrel::HttpRequestExtender* extender,
                        const ombrel::SafeCallbackFactory* callback_factory);
  ~AsyncHttpRequestBatch();

  AsyncHttpRequestBatch(const AsyncHttpRequestBatch&) = delete;
  AsyncHttpRequestBatch& operator=(const AsyncHttpRequestBatch&) = delete;

  // A new part with `method` and the batch's transport; the batch keeps it. `callback` (may be
  // empty) runs when the part is settled.
  HttpRequest* NewPartRequest(std::string_view method, HttpRequest::NotifyCallback callback);
  // Moves everything of `request` (which is destroyed) into a new part.
  void AddHttpRequest(std::unique_ptr<HttpRequest> request, HttpRequest::NotifyCallback callback);
  // Prepares the service request's HTTP request and adds it as a part, keeping the URL it held.
  void AddServiceRequest(std::unique_ptr<ClientServiceRequest> request,
                         HttpRequest::NotifyCallback callback);
  void SetBatchUrl(std::string url);
  // Builds the body and sends the batch; `callback` (required) receives the outer request after
  // every part's callback has run. Once, after the last part is added.
  void ExecuteAsync(std::function<void(HttpRequest*)> callback);

  HttpRequest* batch_request() const { return batch_request_.get(); }
  const std::vector<std::unique_ptr<HttpRequest>>& parts() const { return parts_; }

 private:
  using BatchCallback = std::function<void(HttpRequest*)>;

  HttpRequest* AddPart(std::unique_ptr<HttpRequest> request, std::string_view method,
                       HttpRequest::NotifyCallback callback);
  void PrepareRequest();
  void PrepareFinalContentHttpRequest();
  void ProcessHttpResponse(const BatchCallback& callback, HttpRequest* request);
  absl::Status ResolveResponses(std::string_view boundary, DataReader* body);
  absl::Status MatchResponsePart(std::string_view text, size_t* index);
  void HandleAuthError(const BatchCallback& callback);
  void OnCredentialRefreshed(const BatchCallback& callback, const absl::Status& status);
  void FinishWithParts(const BatchCallback& callback);
  void FinishWithoutParts(const BatchCallback& callback);

  const int kind_;
  std::string service_root_;
  std::string secure_root_;
  std::unique_ptr<HttpRequest> batch_request_;
  std::vector<std::unique_ptr<HttpRequest>> parts_;
  ombrel::Platform* const platform_;
  ombrel::HttpRequestExtender* const extender_;
  const ombrel::SafeCallbackFactory* const callback_factory_;
};

}  // namespace zarnokapis_client

#endif  // CLIENT_PLENKO_API_ASYNC_HTTP_REQUEST_BATCH_H_
