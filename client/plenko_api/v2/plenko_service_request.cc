// The request base of the REST API and the wire forms of query parameters.
#include "client/plenko_api/v2/plenko_service_request.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "apiclient/util/url.h"
#include "client/plenko_api/v2/plenko_service.h"

namespace zarnok_plenko_api {
namespace {

void AppendName(std::string_view name, QuerySeparator* separator, std::string* url) {
  separator->AppendTo(url);
  url->append(name);
  url->push_back('=');
}

void AppendPair(std::string_view name, std::string_view wire_value, QuerySeparator* separator,
                std::string* url) {
  AppendName(name, separator, url);
  url->append(wire_value);
}

}  // namespace

void AppendQueryParameter(std::string_view name, bool value, QuerySeparator* separator,
                          std::string* url) {
  AppendPair(name, value ? "true" : "false", separator, url);
}

void AppendQueryParameter(std::string_view name, int32_t value, QuerySeparator* separator,
                          std::string* url) {
  AppendPair(name, absl::StrCat(value), separator, url);
}

void AppendQueryParameter(std::string_view name, int64_t value, QuerySeparator* separator,
                          std::string* url) {
  AppendPair(name, absl::StrCat(value), separator, url);
}

void AppendQueryParameter(std::string_view name, const std::string& value,
                          QuerySeparator* separator, std::string* url) {
  AppendName(name, separator, url);
  zarnokapis_client::AppendEscapedForUrl(value, url);
}

void AppendQueryParameter(std::string_view name, const StringListParameter& value,
                          QuerySeparator* separator, std::string* url) {
  for (const std::string& element : value) AppendQueryParameter(name, element, separator, url);
}

PlenkoServiceBaseRequest::PlenkoServiceBaseRequest(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view http_method, std::string_view path_template)
    : ClientServiceRequest(service, credential, http_method, path_template) {}

absl::Status PlenkoServiceBaseRequest::AppendVariable(const std::string& variable_name,
                                                      const zarnokapis_client::UriTemplateConfig&,
                                                      std::string*) {
  return absl::InvalidArgumentError(absl::StrCat("Unknown url variable='", variable_name, "'"));
}

void PlenkoServiceBaseRequest::SetJsonBody(const zarnokapis_client::JsonCppData& body) {
  http_request()->AddHeader("Content-Type", "application/json");
  http_request()->set_content_reader(body.NewCompactJsonReader());
}

void PlenkoServiceBaseRequest::SetMetadataAndMedia(
    const PlenkoService* service, const zarnokapis_client::MediaUploadSpec& description,
    std::string_view path_template, const zarnokapis_client::JsonCppData& metadata,
    std::string_view media_content_type,
    std::unique_ptr<zarnokapis_client::DataReader> media_content_reader) {
  if (media_content_reader == nullptr) {
    SetJsonBody(metadata);
    return;
  }
  auto uploader = std::make_unique<zarnokapis_client::MediaUploader>(
      &description, service->url_root(),
      zarnokapis_client::JoinPath(service->service_path(), path_template));
  uploader->PutMetadata(metadata);
  uploader->PutMediaContent(media_content_type, media_content_reader.release());
  AttachMediaUploader(std::move(uploader));
}

}  // namespace zarnok_plenko_api
