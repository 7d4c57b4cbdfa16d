// The completion of a shared-store get: the answer of either generation becomes the store's root
// item.
#include <memory>
#include <utility>

#include "apiclient/transport/client_service.h"
#include "client/base/location.h"
#include "client/plenko_api/plenko_util_errors.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store/shared_store_conversion.h"
#include "client/plenko_api/v2/shared_store.h"

namespace ombrel {

template <typename Resource>
void PlenkoV2CloudStoreImpl::OnGetPlenkoComplete(Trace trace, const PlenkoItemCallback& callback,
                                                 zarnokapis_client::HttpRequest* http_request) {
  auto item = std::make_unique<plenko::ds::Item>();
  const zarnokapis_client::HttpResponse& response = *http_request->response();
  LogHttpResponse(OMBREL_LOCATION("OnGetPlenkoComplete"), response, http_request->url());
  plenko::ds::ExtendedStatus status = GetErrorComponents(response, read_bucket());
  if (status.status() != plenko::ds::SUCCESS) {
    trace.SetSuccess(false);
    callback(std::move(item), status);
    return;
  }
  std::unique_ptr<Resource> resource = Resource::NewCapsule();
  const absl::Status parsed =
      zarnokapis_client::ClientServiceRequest::ParseResponseBody(http_request->response(),
                                                                 resource.get());
  if (parsed.ok()) {
    ConvertPlenkoToItem(*resource, metrics_delegate_, item.get());
  } else if (!absl::IsNotFound(parsed)) {
    status.set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    status.set_message("Couldn't parse shared plenko response.");
  }
  callback(std::move(item), status);
}

template void PlenkoV2CloudStoreImpl::OnGetPlenkoComplete<zarnok_plenko_api::Plenko>(
    Trace, const PlenkoItemCallback&, zarnokapis_client::HttpRequest*);
template void PlenkoV2CloudStoreImpl::OnGetPlenkoComplete<zarnok_plenko_api::TeamPlenko>(
    Trace, const PlenkoItemCallback&, zarnokapis_client::HttpRequest*);

}  // namespace ombrel
