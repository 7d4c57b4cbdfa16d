// The base of every request class of the service's REST API: a client-service request whose URL
// template is the service URL followed by the method's path template, carrying the seven standard
// query parameters that every call may send after its own.
//
// Request classes (files_requests.h, resource_requests.h) are pure data: verb, path template,
// path values and optional query parameters; the URL is assembled by the client-service request
// (template expansion through `AppendVariable`, then `WriteQueryParameters`). A request is used
// by one thread at a time and released through `zarnokapis_client::CombraPtrDeleter`.
#ifndef CLIENT_PLENKO_API_V2_PLENKO_SERVICE_REQUEST_H_
#define CLIENT_PLENKO_API_V2_PLENKO_SERVICE_REQUEST_H_

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "apiclient/data/data_reader.h"
#include "apiclient/data/jsoncpp_data.h"
#include "apiclient/transport/client_service.h"
#include "apiclient/transport/media_uploader.h"
#include "client/plenko_api/v2/request_parameter_lists.h"
#include "client/plenko_api/v2/request_parameters.h"

namespace zarnok_plenko_api {

class PlenkoService;

class PlenkoServiceBaseRequest : public zarnokapis_client::ClientServiceRequest {
 public:
  // `http_method` is "DELETE", "GET", "POST" or "PUT"; `path_template` is relative to the
  // service URL ("files/{fileId}").
  PlenkoServiceBaseRequest(const PlenkoService* service,
                           zarnokapis_client::AuthorizationCredential* credential,
                           std::string_view http_method, std::string_view path_template);

  // No variable is known here: INVALID_ARGUMENT "Unknown url variable='<name>'".
  absl::Status AppendVariable(const std::string& variable_name,
                              const zarnokapis_client::UriTemplateConfig& config,
                              std::string* target) override;

  ZPA_REQUEST_PARAMETERS(ZPA_REQUEST_PARAMETERS_STANDARD, ClientServiceRequest)

 protected:
  // Sends the compact JSON text of `body` as taken now, as "application/json".
  void SetJsonBody(const zarnokapis_client::JsonCppData& body);
  // With a media reader, uploads `metadata` and the media through a media uploader of `description`
  // whose plain path is the service path joined with `path_template`; without one, sends the
  // metadata as a JSON body.
  void SetMetadataAndMedia(const PlenkoService* service,
                           const zarnokapis_client::MediaUploadSpec& description,
                           std::string_view path_template,
                           const zarnokapis_client::JsonCppData& metadata,
                           std::string_view media_content_type,
                           std::unique_ptr<zarnokapis_client::DataReader> media_content_reader);
};

}  // namespace zarnok_plenko_api

#endif  // CLIENT_PLENKO_API_V2_PLENKO_SERVICE_REQUEST_H_
