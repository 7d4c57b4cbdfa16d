// Text of an errno value. Errors 0 to 134 come from a cache built once on first use; other numbers
// are computed on each call. Thread-safe; errno is left as it was.
#ifndef BASE_STRERROR_H_
#define BASE_STRERROR_H_

#include <string>

namespace base {

std::string StrError(int errnum);

}  // namespace base

#endif  // BASE_STRERROR_H_
