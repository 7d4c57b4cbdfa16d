// The distributed-trace context that both REST clients attach to service requests selected for
// tracing by the service (the URL fully matches the option `vispel_trace_regex`). Choosing the
// requests and drawing the ids is the clients' business; this is the one shared encoding, so that
// both send the same header.
//
// Thread-safe: pure functions.

#ifndef CLIENT_PROTO_UTIL_VISPEL_TRACE_H_
#define CLIENT_PROTO_UTIL_VISPEL_TRACE_H_

#include <cstdint>
#include <string>

#include "client/proto/trace_event.pb.h"

namespace ombrel {

// The request header that carries the context, and the response header whose value the clients log.
inline constexpr char kVispelTraceInfoHeader[] = "X-Zarnok-VispelTraceInfo";
inline constexpr char kVispelTraceResponseHeader[] = "X-Zarnok-Trace";

// Option bits of every context the clients send (binary 101001).
inline constexpr uint32_t kVispelTraceMask = 41;

// A root-span context: the two ids, `parent_span_id` present and 0, `trace_mask` kVispelTraceMask
// and no sampling probability. The caller draws both ids uniformly from the full 64-bit range.
VispelTraceContext MakeVispelTraceContext(uint64_t trace_id, uint64_t span_id);

// The header value of `context`: its serialization (32 bytes for a context built above) in web-safe
// base64 without padding (43 characters).
std::string EncodeVispelTraceHeaderValue(const VispelTraceContext& context);

}  // namespace ombrel

#endif  // CLIENT_PROTO_UTIL_VISPEL_TRACE_H_
