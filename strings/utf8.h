// Well-formedness of UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF).
#ifndef STRINGS_UTF8_H_
#define STRINGS_UTF8_H_

#include <cstddef>

namespace strings {

// Length of the longest prefix of `bytes` that is well-formed UTF-8.
size_t Utf8WellFormedPrefixLength(const char* bytes, size_t length);

}  // namespace strings

#endif  // STRINGS_UTF8_H_
