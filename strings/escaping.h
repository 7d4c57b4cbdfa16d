// Decoding of C-style escape sequences (\n, \x41, \101, \u00e9, \U0001F600, ...).
//
// Faulty escapes are logged at ERROR through base logging and decoding continues after them,
// except for a trailing lone backslash, which ends the output.
#ifndef STRINGS_ESCAPING_H_
#define STRINGS_ESCAPING_H_

#include <string>

namespace strings {

// Decodes `source` into `dest` (which may be `source` itself, and must hold strlen(source) + 1
// bytes), writes a terminating NUL and returns the number of bytes written without it.
int UnescapeCEscapes(const char* source, char* dest);

// The decoded bytes of `text`.
std::string UnescapeCEscapeString(const std::string& text);

}  // namespace strings

#endif  // STRINGS_ESCAPING_H_
