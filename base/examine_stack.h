// Text forms of call stacks: the current stack or one captured earlier, one line per frame, handed to
// a writer one finished line at a time. Used by the fatal path of base logging, the raw-logging abort
// hook and the thread library's stack dumps.
//
// The frame-line functions use only stack buffers and may run in signal handlers and on the fatal
// path; `DebugWriteToStderr` is async-signal-safe.
#ifndef BASE_EXAMINE_STACK_H_
#define BASE_EXAMINE_STACK_H_

#include <ostream>
#include <string>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(bool, symbolize_stacktrace);
ABSL_DECLARE_FLAG(bool, skip_address_map);

namespace base {

// Receives one finished line; `arg` is passed through unchanged.
using DebugWriter = void(const char* text, void* arg);

// Writes the text with one write(2) to descriptor 2; errno is left as it was. `arg` is ignored.
void DebugWriteToStderr(const char* text, void* arg);
// `arg` is a std::ostream*.
void DebugWriteToStream(const char* text, void* arg);
// `arg` is a std::string* that grows.
void DebugWriteToString(const char* text, void* arg);

inline constexpr int kMaxStackFrames = 32;

// Captures up to `max_depth` return addresses of the calling thread, leaving out this function's
// frame and `skip_count` further frames; returns the number captured. Works in signal handlers
// (the unwinder walks through the signal frame) and in code built without frame pointers.
int GetStackFrames(void** frames, int max_depth, int skip_count);

// Dumps the current stack, leaving out this function's frame and `skip_count` further frames.
void DumpStackTrace(int skip_count, DebugWriter* writer, void* arg);

// Dumps a captured stack; a non-null `pc` gets its own first line with the prefix "PC: ".
void DumpPCAndStackTrace(void* pc, void* const stack[], int depth, DebugWriter* writer, void* arg);

// "Stack trace:\n" followed by the lines of the caller's stack.
std::string CurrentStackTrace();

// Memory mappings after a stack: this platform writes none.
void DumpAddressMap(DebugWriter* writer, void* arg);

}  // namespace base

#endif  // BASE_EXAMINE_STACK_H_
