// printf-style formatting into std::string.
#pragma once

#include <cstdarg>
#include <string>

#include "absl/base/attributes.h"

namespace base {

std::string StringPrintf(const char* format, ...) ABSL_PRINTF_ATTRIBUTE(1, 2);
void StringAppendF(std::string* dst, const char* format, ...) ABSL_PRINTF_ATTRIBUTE(2, 3);
// Appends to `dst`; a formatting error appends nothing.
void StringAppendV(std::string* dst, const char* format, va_list ap);

}  // namespace base
