// Continuation tokens of paged item queries. The library keeps nothing between two pages: the
// position of a query travels with the caller as a token, the text form of one of the three
// query-state records (the item query handler's, a cloud store's or the SQLite store's).
//
// Format, one for all three records: the record's standard binary serialization, encoded in
// web-safe base64 without '=' padding. The token carries no version, signature or expiry; callers
// treat it as opaque. An empty token asks for the first page and is never decoded.
//
// A token is caller input. Decoding refuses, with INVALID_ARGUMENT and
// kInvalidContinuationTokenMessage, text that is not strict web-safe base64 (see web_safe_base64.h),
// text longer than kMaxContinuationTokenLength, bytes that do not parse as the expected record or
// leave a required field of an embedded message unset, and a record whose page size is below 1 (a
// page size the library never writes, and with which paging could not advance). Nothing of a refused
// token is kept: the output record is cleared.
//
// Thread-safe: pure functions; records are passed by the caller and not retained.

#ifndef CLIENT_PROTO_UTIL_CONTINUATION_TOKEN_H_
#define CLIENT_PROTO_UTIL_CONTINUATION_TOKEN_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "client/proto/paged_query_state.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

inline constexpr char kInvalidContinuationTokenMessage[] = "Invalid continuation token.";

// Far above any record the library writes (a query and at most one item), low enough that a
// hostile token cannot make the decoder allocate without bound.
inline constexpr size_t kMaxContinuationTokenLength = 8 * 1024 * 1024;

// The token of `state`. Serialization is deterministic, so one record always gives one token.
std::string EncodeContinuationToken(const OmbrelQueryState& state);
std::string EncodeContinuationToken(const CloudQueryState& state);
std::string EncodeContinuationToken(const SqliteQueryState& state);

// Decodes `token` into `state`: SUCCESS, or INVALID_ARGUMENT with `state` cleared. The page size
// checked is `query_options.page_size` (read with its default when unset) for the handler's record
// and `page_size` for the stores' records.
plenko::ds::Status DecodeContinuationToken(std::string_view token, OmbrelQueryState* state);
plenko::ds::Status DecodeContinuationToken(std::string_view token, CloudQueryState* state);
plenko::ds::Status DecodeContinuationToken(std::string_view token, SqliteQueryState* state);

}  // namespace ombrel

#endif  // CLIENT_PROTO_UTIL_CONTINUATION_TOKEN_H_
