// Construction and destruction of the direct-JSON store.
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"

#include <utility>

namespace ombrel {

PlenkoV2CloudStoreNoCombraImpl::PlenkoV2CloudStoreNoCombraImpl(Params params)
    : api_options_(*params.options),
      http_client_(params.client_factory->Create()),
      credential_(std::move(params.credential)),
      tracer_(params.tracer),
      disable_single_thread_checker_(params.disable_single_thread_checker) {}

PlenkoV2CloudStoreNoCombraImpl::~PlenkoV2CloudStoreNoCombraImpl() = default;

}  // namespace ombrel
