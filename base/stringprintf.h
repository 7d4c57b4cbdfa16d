// printf-style formatting into std::string.
#ifndef BASE_STRINGPRINTF_H_
#define BASE_STRINGPRINTF_H_

#include <cstdarg>
#include <string>

#include "absl/base/attributes.h"

namespace base {

std::string StringPrintf(const char* format, ...) ABSL_PRINTF_ATTRIBUTE(1, 2);
void StringAppendF(std::string* dst, const char* format, ...) ABSL_PRINTF_ATTRIBUTE(2, 3);
// Appends to `dst`; a formatting error appends nothing.
void StringAppendV(std::string* dst, const char* format, va_list ap);

}  // namespace base

#endif  // BASE_STRINGPRINTF_H_
