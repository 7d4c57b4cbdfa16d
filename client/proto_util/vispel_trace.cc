#include "client/proto_util/vispel_trace.h"

#include "client/proto_util/web_safe_base64.h"

namespace ombrel {

VispelTraceContext MakeVispelTraceContext(uint64_t trace_id, uint64_t span_id) {
  VispelTraceContext context;
  context.set_trace_id(trace_id);
  context.set_span_id(span_id);
  context.set_trace_mask(kVispelTraceMask);
  // Set although it equals the default: a root span sends its parent 0 on the wire.
  context.set_parent_span_id(0);
  return context;
}

std::string EncodeVispelTraceHeaderValue(const VispelTraceContext& context) {
  return WebSafeBase64Encode(context.SerializePartialAsString());
}

}  // namespace ombrel
