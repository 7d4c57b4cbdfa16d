// What every single mutation of the REST cloud store shares: the File body built from a mutation,
// the shared-store bodies, the resource-key header of linked items, and the query parameters that
// come from a request descriptor or from the store's options.
//
// A date that stands for "no date" (-1, or the whole second before the epoch) is never written into
// a body: the service would store that instant over the real date.
//
// Thread-safe: pure functions; the metrics delegate (not owned, may be null) hears failed checks.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_MUTATION_REQUEST_BODIES_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_MUTATION_REQUEST_BODIES_H_

#include <set>
#include <string>

#include "apiclient/transport/http_request.h"
#include "client/base/clock.h"
#include "client/plenko_api/plenko_util_query.h"
#include "client/plenko_api/v2/file.h"
#include "client/plenko_api/v2/shared_store.h"
#include "client/proto/mutation.pb.h"
#include "client/proto/options.pb.h"
#include "client/proto/plenko_api_options.pb.h"
#include "dataservice/proto/dataservice_request_descriptor.pb.h"

namespace ombrel {

class MetricsDelegate;

// The header that carries the resource keys of linked items.
inline constexpr char kResourceKeysHeader[] = "X-Zarn-Plenko-Resource-Keys";

// Fills `file` (a mutable view) from the mutation for a create or an update. Local parent or
// shortcut-target ids and more than one content restriction are reported as failed checks and
// sent anyway.
void FillFileFromMutateRequest(const MutateItemRequest& request, MetricsDelegate* metrics_delegate,
                               zarnok_plenko_api::File* file);

// The shared-store bodies of the current and the older resource.
void FillPlenkoFromMutateRequest(const MutateItemRequest& request, zarnok_plenko_api::Plenko* body);
void FillTeamPlenkoFromMutateRequest(const MutateItemRequest& request,
                                     zarnok_plenko_api::TeamPlenko* body);

// "id/key;" for every linked item that has both a non-empty id and a non-empty key, in order;
// empty when there is none. The value is a secret: it is never logged.
std::string GenerateResourceKeyHeaderValue(const MutateItemRequest& request);

// Adds the resource-key header to `http_request` unless sending keys is disabled or there are no
// keys. A value the header could not carry is refused by the request (and logged there).
void AddResourceKeyHeader(const MutateItemRequest& request, const options::InitializeOptions& options,
                          zarnokapis_client::HttpRequest* http_request);

// Sets the query parameters of the descriptor's present fields on `request`; absent fields leave
// their parameters unset. `msSinceLastAttempt` is measured on `clock`'s wall time.
template <typename Request>
void ApplyRequestDescriptor(const plenko::ds::DataserviceRequestDescriptor& descriptor,
                            Request* request, const Clock* clock = RealClock()) {
  if (descriptor.has_reason()) request->set_reason(std::to_string(static_cast<int>(descriptor.reason())));
  if (descriptor.has_sync_type()) request->set_sync_type(descriptor.sync_type());
  if (descriptor.has_open_plenko()) request->set_open_plenko(descriptor.open_plenko());
  if (descriptor.has_error_recovery()) request->set_error_recovery(descriptor.error_recovery());
  if (descriptor.has_retry_count()) request->set_retry_count(descriptor.retry_count());
  if (descriptor.has_last_attempt_time_ms()) {
    request->set_ms_since_last_attempt(
        MillisecondsToTimeoutInt(descriptor.last_attempt_time_ms(), clock));
  }
}

// The parameters a mutation takes from the store's options.
struct CommonParameters {
  // The partial-response selector ("fields").
  std::string fields;
  bool use_shared_plenkos_api = false;
  const PlenkoApiOptions* api_options = nullptr;
  // Empty when the start-up option is unset.
  std::string feature_label;
};

// Sets, of the common parameters, those that `Request` has: "fields", the supports flag of the API
// generation, "useLegacyDomainPermissionBehavior" and "enforceSingleParent" when the API options
// set them, and "featureLabel" when given.
template <typename Request>
void ApplyCommonParameters(const CommonParameters& parameters, Request* request) {
  if constexpr (requires { request->set_fields(std::string()); }) {
    request->set_fields(parameters.fields);
  }
  if constexpr (requires { request->set_supports_all_plenkos(true); }) {
    if (parameters.use_shared_plenkos_api) request->set_supports_all_plenkos(true);
  }
  if constexpr (requires { request->set_supports_team_plenkos(true); }) {
    if (!parameters.use_shared_plenkos_api) request->set_supports_team_plenkos(true);
  }
  const PlenkoApiOptions* api = parameters.api_options;
  if constexpr (requires { request->set_use_legacy_domain_permission_behavior(true); }) {
    if (api != nullptr && api->has_use_legacy_domain_permission_behavior()) {
      request->set_use_legacy_domain_permission_behavior(
          api->use_legacy_domain_permission_behavior());
    }
  }
  if constexpr (requires { request->set_enforce_single_parent(true); }) {
    if (api != nullptr && api->has_enforce_single_parent()) {
      request->set_enforce_single_parent(api->enforce_single_parent());
    }
  }
  if constexpr (requires { request->set_feature_label(std::string()); }) {
    if (!parameters.feature_label.empty()) request->set_feature_label(parameters.feature_label);
  }
}

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_MUTATION_REQUEST_BODIES_H_
