// The service and request base classes of the API client library, on which the generated REST
// client is built.
//
// A `ClientService` holds the URL parts of one REST service and owns the transport its requests
// go through. A `ClientServiceRequest` owns one HTTP request made from a service, a credential, a
// method and a URL template; it fills in the URL by expanding the template (subclasses answer the
// template's variables and write their query parameters), runs the HTTP request synchronously or
// asynchronously, and lets its owner drop it while the HTTP request is in flight.
//
// Ownership protocol. A request is created, configured, run once and let go of through
// `DestroyWhenDone` (the deleter `CombraPtrDeleter` calls it): a request that was never started,
// or that has finished (after `Execute`, or once the callback of `ExecuteAsync` has returned), is
// deleted at once; a request in flight is only marked and deletes itself after its callback has
// run (also when it is let go of from inside that callback). A request is therefore started
// before it is let go of, never after.
// `ReleasePreparedHttpRequest` hands the HTTP request to a batch.
//
// Threads: a request and its uploader are used by one thread at a time, first the thread that
// builds and starts it, then the thread on which its HTTP request completes (which runs the
// callback and, through it, the deletion). A service is only read once set up.
#ifndef APICLIENT_TRANSPORT_CLIENT_SERVICE_H_
#define APICLIENT_TRANSPORT_CLIENT_SERVICE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "apiclient/transport/authorization_credential.h"
#include "apiclient/transport/http_request.h"
#include "apiclient/transport/http_transport.h"
#include "apiclient/util/uri_template.h"

namespace zarnokapis_client {

class JsonCppData;
class MediaUploader;

class ClientService {
 public:
  // Takes over `transport`; the URL parts are set as by `ResetServiceUrl`.
  ClientService(std::string_view url_root, std::string_view service_path,
                std::unique_ptr<HttpTransport> transport);
  ClientService(const ClientService&) = delete;
  ClientService& operator=(const ClientService&) = delete;
  virtual ~ClientService();

  // Service URL = root and path joined with exactly one '/' between them. The root view is the
  // service URL's first characters up to and including that '/', the path view what follows.
  // An empty root leaves no usable URL and is logged as an error.
  void ResetServiceUrl(std::string_view url_root, std::string_view service_path);

  const std::string& service_url() const { return service_url_; }
  // The API host's root URL, ending in '/' (unless the root was empty).
  std::string_view url_root() const;
  std::string_view service_path() const;
  // Empty here; a derived service sets it. Points at static text.
  std::string_view batch_path() const { return batch_path_; }
  HttpTransport* transport() const { return transport_.get(); }

 protected:
  // `path` must outlive the service (a literal).
  void set_batch_path(std::string_view path) { batch_path_ = path; }

 private:
  std::string service_url_;
  // The views are kept as lengths into `service_url_`, so they stay right when it reallocates.
  size_t root_length_ = 0;
  size_t path_length_ = 0;
  std::string_view batch_path_;
  std::unique_ptr<HttpTransport> transport_;
};

class ClientServiceRequest {
 public:
  using Callback = HttpRequest::NotifyCallback;
  // Writes the URL expanded from a template (with the query) into its second argument.
  using UrlBuilder = std::function<absl::Status(std::string_view url_template, std::string* url)>;

  // URL template = the service URL followed by `uri_template`. The HTTP request comes from the
  // service's transport, carries `credential` (not owned, may be null) and is owned by this
  // request, so its own option to delete itself when done is cleared.
  ClientServiceRequest(const ClientService* service, AuthorizationCredential* credential,
                       std::string_view http_method, std::string_view uri_template);
  ClientServiceRequest(const ClientServiceRequest&) = delete;
  ClientServiceRequest& operator=(const ClientServiceRequest&) = delete;
  // Deletes the media uploader, then the HTTP request if still owned.
  virtual ~ClientServiceRequest();

  // Runs the request to its end on this thread. A preparation failure ends the HTTP request
  // unsent and is returned.
  virtual absl::Status Execute();
  // Starts the request; `callback` (may be empty) runs once with the HTTP request when it has
  // finished or failed unsent. A request let go of during the run deletes itself after the
  // callback.
  virtual void ExecuteAsync(Callback callback);
  // Sets the HTTP request's URL (also when expansion failed) and lets the transport extend the
  // request; answers the expansion's result.
  virtual absl::Status PrepareHttpRequest();
  // Expands `url_template` into `url` through `AppendVariable`, then appends the query through
  // `WriteQueryParameters` (whatever the expansion gave). Answers the expansion's failure if
  // there was one, else the query's result.
  virtual absl::Status ExpandUrl(std::string_view url_template, std::string* url);
  // Appends the expansion of one template variable. The base has no variables: calling it is a
  // fatal error.
  virtual absl::Status AppendVariable(const std::string& variable_name,
                                      const UriTemplateConfig& config, std::string* target);
  // Appends the request's query parameters; nothing in the base.
  virtual absl::Status WriteQueryParameters(std::string* target);
  // Runs the request synchronously through its media uploader.
  virtual absl::Status ExecuteUpload();

  // The owner's way to let go of the request (see the header comment).
  void DestroyWhenDone();
  // Prepares the HTTP request and gives it up: a preparation failure (logged as a warning) is
  // stored as its transport status, so that it ends failed when it is run. Null when the HTTP
  // request was already given up. The service request is of no further use afterwards.
  std::unique_ptr<HttpRequest> ReleasePreparedHttpRequest();
  // Replaces the media uploader, deleting the previous one.
  void AttachMediaUploader(std::unique_ptr<MediaUploader> uploader);

  // Clears `data`; then answers the response's failure, or loads `data` from the response body.
  // A successful response without body answers INTERNAL "Response has no body to parse.".
  static absl::Status ParseResponseBody(HttpResponse* response, JsonCppData* data);

  // The HTTP request, or null once given up.
  HttpRequest* http_request() const { return http_request_.get(); }
  const std::string& url_template() const { return url_template_; }
  MediaUploader* media_uploader() const { return uploader_.get(); }

 private:
  // Runs `callback`, then, when the request was marked meanwhile, deletes it; the HTTP request
  // deletes itself once its processing has ended.
  void RunCallbackThenRelease(const Callback& callback, HttpRequest* request);
  absl::Status ExecutePlain();
  // Fills in the URL: through the media uploader when there is one.
  absl::Status Prepare();
  UrlBuilder ExpandingUrlBuilder();

  std::unique_ptr<HttpRequest> http_request_;
  // Set once `Execute` or `ExecuteAsync` has begun.
  bool started_ = false;
  // The callback may run on another thread than the owner's release: the decision whether the
  // run or the release deletes the request is taken under this lock.
  absl::Mutex release_mu_;
  // From `ExecuteAsync` until the callback has returned.
  bool awaiting_callback_ ABSL_GUARDED_BY(release_mu_) = false;
  bool destroy_when_done_ ABSL_GUARDED_BY(release_mu_) = false;
  std::string url_template_;
  std::unique_ptr<MediaUploader> uploader_;
};

// The deleter of a `std::unique_ptr` that holds a request: it lets go through `DestroyWhenDone`,
// so dropping a request in flight is safe.
struct CombraPtrDeleter {
  void operator()(ClientServiceRequest* request) const {
    if (request != nullptr) request->DestroyWhenDone();
  }
};

template <typename Request>
using CombraPtr = std::unique_ptr<Request, CombraPtrDeleter>;

}  // namespace zarnokapis_client

#endif  // APICLIENT_TRANSPORT_CLIENT_SERVICE_H_
