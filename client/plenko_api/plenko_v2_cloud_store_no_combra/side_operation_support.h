// Small pieces shared by the direct-JSON store's read operations: the check of an id before it
// becomes a path segment, the answer to a refused id, and the trace span of a field event.
//
// An id goes into the URL as one escaped path segment, but "." and ".." survive escaping and the
// HTTP client resolves them as dot segments, which would send the request to another resource; an
// empty id would address the whole collection. Such ids are refused before anything is sent.
//
// Stateless; any thread.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_SIDE_OPERATION_SUPPORT_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_SIDE_OPERATION_SUPPORT_H_

#include <string>

#include "absl/strings/string_view.h"
#include "client/base/location.h"
#include "client/base/tracing.h"
#include "client/proto/field_event.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel::no_combra {

// False for "", "." and "..": ids that do not name one resource once used as a path segment.
bool IsUsablePathId(absl::string_view id);

// Logs the refusal of `id` (quoted, since it is the caller's, not a secret) and gives a response
// R holding INVALID_ARGUMENT and a message saying why.
template <typename R>
R RefusedIdAnswer(const std::string& id);

// A span for `event` when `tracer` is set and recording; an empty handle otherwise.
Trace FieldEventSpan(Tracer* tracer, FieldEvent event, const Location& location);

// The message of a refused id.
std::string RefusedIdMessage(const std::string& id);

// The outcome of a refused id, for handlers that gather several answers.
plenko::ds::ExtendedStatus RefusedIdStatus(const std::string& id);

template <typename R>
R RefusedIdAnswer(const std::string& id) {
  R response;
  response.set_status(plenko::ds::INVALID_ARGUMENT);
  response.set_error_message(RefusedIdMessage(id));
  return response;
}

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_SIDE_OPERATION_SUPPORT_H_
