// Web-safe base64 (the URL- and file-name-safe alphabet of RFC 4648 section 5: A-Z, a-z, 0-9, '-',
// '_') as the sync library writes it into continuation tokens and trace headers: no padding on
// output.
//
// The decoder is strict because its input comes from outside the library. It refuses any byte
// outside the alphabet (whitespace included), a length that no encoding produces, and non-canonical
// text whose unused trailing bits are not zero, so that every accepted text is the encoding of
// exactly one byte string. Trailing '=' padding is tolerated only as an encoder that pads would
// write it (to a multiple of four characters).
//
// Thread-safe: pure functions.

#ifndef CLIENT_PROTO_UTIL_WEB_SAFE_BASE64_H_
#define CLIENT_PROTO_UTIL_WEB_SAFE_BASE64_H_

#include <optional>
#include <string>
#include <string_view>

namespace ombrel {

// Encodes `bytes` without '=' padding.
std::string WebSafeBase64Encode(std::string_view bytes);

// Decodes `text`; std::nullopt when it is not a canonical encoding (see above).
std::optional<std::string> StrictWebSafeBase64Decode(std::string_view text);

}  // namespace ombrel

#endif  // CLIENT_PROTO_UTIL_WEB_SAFE_BASE64_H_
