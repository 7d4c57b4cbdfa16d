// Folder colours held as integers and their text form, "#" followed by six hexadecimal digits, as
// the service's JSON carries them.

#ifndef CLIENT_BASE_HEX_COLOR_H_
#define CLIENT_BASE_HEX_COLOR_H_

#include <cstdint>
#include <string>

namespace ombrel {

// Parses a base-16 signed 64-bit number, with one optional leading '#', surrounding ASCII white
// space, one optional sign and an optional "0x"/"0X" prefix. `*value` is 0 when parsing fails.
// A null text counts as empty.
bool ParseHexNumber(const char* text, int64_t* value);

// "#rrggbb" in lower case for 0 to 0xFFFFFF; the empty string for anything larger (so for every
// negative value too, compared as unsigned).
std::string FormatHexColor(uint64_t value);

}  // namespace ombrel

#endif  // CLIENT_BASE_HEX_COLOR_H_
