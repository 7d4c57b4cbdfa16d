// Where in the source a task was posted or a line was logged.
//
// A Location is built inline at every post and log site from string literals (or `__func__`), so it
// owns nothing and is copied freely. The helper macro OMBREL_FROM_HERE builds one for the current
// line.

#ifndef CLIENT_BASE_LOCATION_H_
#define CLIENT_BASE_LOCATION_H_

#include <cstdint>
#include <string>

namespace ombrel {

namespace internal {

// Base name of a path at compile time ("a/b/c.cc" -> "c.cc"). Used with __FILE__ where the
// compiler offers no __FILE_NAME__.
constexpr const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') base = p + 1;
  }
  return base;
}

}  // namespace internal

struct Location {
  // Unqualified name of the posting or logging function ("Run", "operator()" for a lambda). Static
  // storage; may be null.
  const char* function_name = nullptr;
  // Base name of the source file, without directories. Static storage; may be null.
  const char* file_name = nullptr;
  // Source line; 0 when there is none.
  int32_t line = 0;

  // "file:line:function"; the function part is empty when `function_name` is null, and the whole
  // result is empty when `file_name` is null.
  std::string ToString() const;
};

}  // namespace ombrel

#if defined(__FILE_NAME__)
#define OMBREL_FILE_BASENAME __FILE_NAME__
#else
#define OMBREL_FILE_BASENAME (::ombrel::internal::BaseName(__FILE__))
#endif

// The Location of the line where the macro is written.
#define OMBREL_FROM_HERE \
  (::ombrel::Location{__func__, OMBREL_FILE_BASENAME, static_cast<int32_t>(__LINE__)})

#endif  // CLIENT_BASE_LOCATION_H_
