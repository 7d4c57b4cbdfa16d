// Where in the source a task was posted or a line was logged.
//
// A Location is built inline at every post and log site from string literals (or `__func__`), so it
// owns nothing and is copied freely. The helper macros build one for the current line:
// OMBREL_FROM_HERE names the enclosing function, OMBREL_LOCATION names the function given (inside
// a lambda, whose own name is "operator()", or to keep a name when code moves into helpers), and
// OMBREL_LOCATION_IN also names the file (a file split off another that keeps reporting as it).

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

// The Location of the line where the macro is written, in function `function` of file `file`
// (both of static storage: string literals, `__func__` or constant arrays).
#define OMBREL_LOCATION_IN(function, file) \
  (::ombrel::Location{(function), (file), static_cast<int32_t>(__LINE__)})
// The Location of the line where the macro is written, in function `function` of this file.
#define OMBREL_LOCATION(function) OMBREL_LOCATION_IN(function, OMBREL_FILE_BASENAME)
// The Location of the line where the macro is written, in the enclosing function.
#define OMBREL_FROM_HERE OMBREL_LOCATION(__func__)

#endif  // CLIENT_BASE_LOCATION_H_
