// Service URL parts, URL expansion, synchronous and asynchronous runs and the ownership protocol
// of service requests.
#include "apiclient/transport/client_service.h"

#include <algorithm>
#include <utility>

#include "apiclient/data/jsoncpp_data.h"
#include "apiclient/transport/media_uploader.h"
#include "apiclient/util/url.h"
#include "base/logging.h"

namespace zarnokapis_client {

ClientService::ClientService(std::string_view url_root, std::string_view service_path,
                             std::unique_ptr<HttpTransport> transport)
    : transport_(std::move(transport)) {
  ResetServiceUrl(url_root, service_path);
}

ClientService::~ClientService() = default;

void ClientService::ResetServiceUrl(std::string_view url_root, std::string_view service_path) {
  if (url_root.empty()) LOG(ERROR) << "Empty URL root for service path " << service_path;
  service_url_ = JoinPath(url_root, service_path);
  const size_t wanted_root =
      url_root.empty() || url_root.back() != '/' ? url_root.size() + 1 : url_root.size();
  root_length_ = std::min(wanted_root, service_url_.size());
  const size_t wanted_path = !service_path.empty() && service_path.front() == '/'
                                 ? service_path.size() - 1
                                 : service_path.size();
  path_length_ = std::min(wanted_path, service_url_.size() - root_length_);
}

std::string_view ClientService::url_root() const {
  return std::string_view(service_url_).substr(0, root_length_);
}

std::string_view ClientService::service_path() const {
  return std::string_view(service_url_).substr(root_length_, path_length_);
}

ClientServiceRequest::ClientServiceRequest(const ClientService* service,
                                           AuthorizationCredential* credential,
                                           std::string_view http_method,
                                           std::string_view uri_template)
    : http_request_(service->transport()->NewHttpRequest(http_method)),
      url_template_(service->service_url() + std::string(uri_template)) {
  http_request_->set_credential(credential);
  http_request_->mutable_options()->destroy_when_done = false;
}

ClientServiceRequest::~ClientServiceRequest() {
  uploader_.reset();
  http_request_.reset();
}

absl::Status ClientServiceRequest::Execute() {
  started_ = true;
  return uploader_ != nullptr ? ExecuteUpload() : ExecutePlain();
}

absl::Status ClientServiceRequest::ExecutePlain() {
  absl::Status prepared = PrepareHttpRequest();
  if (!prepared.ok()) {
    http_request_->FinishWithoutExecuting(prepared);
    return prepared;
  }
  return http_request_->Execute();
}

void ClientServiceRequest::ExecuteAsync(Callback callback) {
  started_ = true;
  {
    absl::MutexLock lock(&release_mu_);
    awaiting_callback_ = true;
  }
  // The callback is always intercepted: the owner may let go of the request while it is in
  // flight, and only the end of the run can then delete it.
  http_request_->set_notify_callback([this, callback = std::move(callback)](HttpRequest* request) {
    RunCallbackThenRelease(callback, request);
  });
  absl::Status prepared = Prepare();
  if (!prepared.ok()) {
    http_request_->FinishWithoutExecuting(prepared);
    return;
  }
  if (uploader_ != nullptr) {
    uploader_->StartUpload(http_request_.get(), nullptr);
  } else {
    http_request_->ExecuteAsync(nullptr);
  }
}

void ClientServiceRequest::RunCallbackThenRelease(const Callback& callback, HttpRequest* request) {
  if (callback) callback(request);
  {
    absl::MutexLock lock(&release_mu_);
    awaiting_callback_ = false;
    if (!destroy_when_done_) return;
  }
  VLOG(1) << "Auto-deleting request because it is done.";
  http_request_.release()->DestroyWhenDone();
  delete this;
}

absl::Status ClientServiceRequest::Prepare() {
  if (uploader_ == nullptr) return PrepareHttpRequest();
  return uploader_->BuildRequest(http_request_.get(), ExpandingUrlBuilder());
}

ClientServiceRequest::UrlBuilder ClientServiceRequest::ExpandingUrlBuilder() {
  return [this](std::string_view url_template, std::string* url) {
    return ExpandUrl(url_template, url);
  };
}

absl::Status ClientServiceRequest::PrepareHttpRequest() {
  std::string url;
  absl::Status expanded = ExpandUrl(url_template_, &url);
  VLOG(1) << "Prepared url:" << url;
  http_request_->set_url(std::move(url));
  http_request_->transport()->ExtendRequest(http_request_.get());
  return expanded;
}

absl::Status ClientServiceRequest::ExpandUrl(std::string_view url_template, std::string* url) {
  auto append = [this](std::string_view name, const UriTemplateConfig& config,
                       std::string* target) {
    absl::Status appended = AppendVariable(std::string(name), config, target);
    if (!appended.ok()) {
      VLOG(1) << "Failed appending variable_name='" << name << "'";
    }
    return appended;
  };
  absl::Status expanded = UriTemplate::Expand(url_template, append, url, nullptr);
  absl::Status query = WriteQueryParameters(url);
  return expanded.ok() ? query : expanded;
}

absl::Status ClientServiceRequest::AppendVariable(const std::string& variable_name,
                                                  const UriTemplateConfig&, std::string*) {
  LOG(FATAL) << "Either override AppendVariable or PrepareHttpRequest (variable " << variable_name
             << ")";
  return absl::InternalError("unreachable");
}

absl::Status ClientServiceRequest::WriteQueryParameters(std::string*) { return absl::OkStatus(); }

absl::Status ClientServiceRequest::ExecuteUpload() {
  absl::Status built = uploader_->BuildRequest(http_request_.get(), ExpandingUrlBuilder());
  if (!built.ok()) return built;
  return uploader_->Upload(http_request_.get());
}

void ClientServiceRequest::DestroyWhenDone() {
  // Nothing but this call could delete a request that was never started: its HTTP request goes
  // with it.
  if (!started_ || http_request_ == nullptr) {
    delete this;
    return;
  }
  // The HTTP request may already count as done while its callback, which runs through this
  // request, is still queued or running: until it has returned, only mark the request.
  {
    absl::MutexLock lock(&release_mu_);
    if (awaiting_callback_) {
      destroy_when_done_ = true;
      return;
    }
  }
  http_request_.release()->DestroyWhenDone();
  delete this;
}

std::unique_ptr<HttpRequest> ClientServiceRequest::ReleasePreparedHttpRequest() {
  if (http_request_ == nullptr) return nullptr;
  absl::Status prepared = PrepareHttpRequest();
  if (!prepared.ok()) {
    LOG(WARNING) << "Error preparing request: " << prepared.message();
    http_request_->mutable_state()->set_transport_status(prepared);
  }
  return std::move(http_request_);
}

absl::Status ClientServiceRequest::ParseResponseBody(HttpResponse* response, JsonCppData* data) {
  data->ClearValue();
  absl::Status status = response->state()->status();
  if (!status.ok()) return status;
  DataReader* body = response->body_reader();
  if (body == nullptr) return absl::InternalError("Response has no body to parse.");
  if (body->offset() != 0 && body->SetOffset(0) != 0) return body->status();
  return data->ParseFromReader(body);
}

void ClientServiceRequest::AttachMediaUploader(std::unique_ptr<MediaUploader> uploader) {
  uploader_ = std::move(uploader);
}

}  // namespace zarnokapis_client
