// Id checks, refusal answers and field-event spans of the direct-JSON store's read operations.
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/side_operation_support.h"

#include "absl/strings/str_cat.h"
#include "client/base/logging.h"

namespace ombrel::no_combra {

bool IsUsablePathId(absl::string_view id) { return !id.empty() && id != "." && id != ".."; }

std::string RefusedIdMessage(const std::string& id) {
  std::string message = absl::StrCat("Refused id \"", id, "\": it does not name one resource");
  OMBREL_LOG(ERROR) << message;
  return message;
}

plenko::ds::ExtendedStatus RefusedIdStatus(const std::string& id) {
  plenko::ds::ExtendedStatus status;
  status.set_status(plenko::ds::INVALID_ARGUMENT);
  status.set_message(RefusedIdMessage(id));
  return status;
}

Trace FieldEventSpan(Tracer* tracer, FieldEvent event, const Location& location) {
  if (tracer == nullptr) return Trace();
  return tracer->StartFieldEventTrace(event, {}, location);
}

}  // namespace ombrel::no_combra
