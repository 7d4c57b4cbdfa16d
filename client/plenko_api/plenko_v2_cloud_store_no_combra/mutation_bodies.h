// The JSON bodies and URL parameters that the direct-JSON store's mutations share: a file
// resource built from a mutate request, a shared-store resource, and the single-parent switch.
//
// Bodies leave absent fields out (ombrel::json::MakeObject) and are written compactly by the
// caller. Ids that exist only on this machine never reach the service as shortcut targets; a local
// parent id is reported (it is a broken invariant of the caller) and still sent.
//
// Threading: pure functions, any thread.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_MUTATION_BODIES_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_MUTATION_BODIES_H_

#include <json/value.h>

#include <functional>
#include <string>

#include "client/common/metrics_delegate.h"
#include "client/common/url_util.h"
#include "client/proto/mutation.pb.h"
#include "client/proto/plenko_api_options.pb.h"
#include "dataservice/proto/mutate.pb.h"

namespace ombrel::no_combra {

// The file resource of `request`: "id" = `id` when not empty, "editable" when `editable`, and the
// request's present fields. "labels" is always a member (null when neither starred nor trashed is
// present). Failed checks go to `metrics_delegate` (may be null).
Json::Value MakeFileFromMutateRequest(const MutateItemRequest& request, const std::string& id,
                                      bool editable, MetricsDelegate* metrics_delegate);

// The shared-store resource of `request`: its name (always), theme and restrictions.
Json::Value MakeTeamPlenkoFromMutateRequest(const MutateItemRequest& request);

// When `id` cannot stand as a path segment (empty, "." or ".."), answers `callback` INVALID_ARGUMENT
// and returns true: the request must not be sent, or it would act on another resource.
bool AnswerIfUnsendable(const std::string& id,
                        const std::function<void(const plenko::ds::MutateItemResponse&)>& callback);

// The multi-line text forms of a request and of an item for the log, with the resource keys (which
// grant access to items) replaced by "<Redacted>".
std::string RequestTextForLog(const MutateItemRequest& request);
std::string ItemTextForLog(const plenko::ds::Item& item);

// "enforceSingleParent" when the options hold that switch.
UrlBuilder& AddEnforceSingleParent(UrlBuilder& url, const PlenkoApiOptions& options);

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_MUTATION_BODIES_H_
