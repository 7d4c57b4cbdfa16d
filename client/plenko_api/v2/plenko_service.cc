// The service object of the REST API.
#include "client/plenko_api/v2/plenko_service.h"

#include <utility>

namespace zarnok_plenko_api {

PlenkoService::PlenkoService(std::unique_ptr<zarnokapis_client::HttpTransport> transport)
    : ClientService(kDefaultRootUrl, kServicePath, std::move(transport)) {
  set_batch_path(kBatchPath);
}

}  // namespace zarnok_plenko_api
