#include "base/examine_stack.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <execinfo.h>

#include "absl/debugging/symbolize.h"
#include "absl/flags/flag.h"

ABSL_FLAG(bool, dump_all_maps_on_failure, false,
          "Include all memory mappings in a failure dump");
ABSL_FLAG(bool, skip_address_map, false, "Skip the address map in the tombstone");

namespace base {
namespace {

// Cached by the flag's on-change callback so that signal handlers read a plain atomic.
std::atomic<bool> symbolize_cached{true};

constexpr char kFramePrefix[] = "    ";
constexpr int kAddressWidth = 18;

void WriteFrameLine(const char* prefix, void* pc, bool symbolize, DebugWriter* writer, void* arg) {
  if (symbolize) {
    char symbol[1024];
    const char* name = "(unknown)";
    // A return address points after the call; the address minus one lies inside the caller's line.
    if (absl::Symbolize(static_cast<char*>(pc) - 1, symbol, sizeof(symbol)) ||
        absl::Symbolize(pc, symbol, sizeof(symbol))) {
      name = symbol;
    }
    char line[1024];
    std::snprintf(line, sizeof(line), "%s@ %*p  %s\n", prefix, kAddressWidth, pc, name);
    writer(line, arg);
  } else {
    char line[100];
    std::snprintf(line, sizeof(line), "%s@ %*p\n", prefix, kAddressWidth, pc);
    writer(line, arg);
  }
}

// The first call of backtrace() loads the unwinder library, which may allocate: do it before any
// signal handler or fatal path needs it.
[[maybe_unused]] const bool unwinder_loaded = [] {
  void* frame;
  backtrace(&frame, 1);
  return true;
}();

}  // namespace
}  // namespace base

ABSL_FLAG(bool, symbolize_stacktrace, true, "Symbolize the stack trace in the tombstone")
    .OnUpdate([] {
      base::symbolize_cached.store(absl::GetFlag(FLAGS_symbolize_stacktrace),
                                   std::memory_order_relaxed);
    });

namespace base {

void DebugWriteToStderr(const char* text, void*) {
  const int saved_errno = errno;
  [[maybe_unused]] ssize_t ignored = write(2, text, std::strlen(text));
  errno = saved_errno;
}

void DebugWriteToStream(const char* text, void* arg) { *static_cast<std::ostream*>(arg) << text; }

void DebugWriteToString(const char* text, void* arg) {
  static_cast<std::string*>(arg)->append(text);
}

// Abseil's x86-64 unwinder follows frame pointers, which code built with optimisation does not
// keep; glibc's backtrace() unwinds from the call-frame information instead.
ABSL_ATTRIBUTE_NOINLINE int GetStackFrames(void** frames, int max_depth, int skip_count) {
  void* all[kMaxStackFrames + 64];
  const int wanted = std::min(max_depth + skip_count + 1, static_cast<int>(std::size(all)));
  const int depth = backtrace(all, wanted);
  int count = 0;
  for (int i = skip_count + 1; i < depth && count < max_depth; ++i) frames[count++] = all[i];
  return count;
}

ABSL_ATTRIBUTE_NOINLINE void DumpStackTrace(int skip_count, DebugWriter* writer, void* arg) {
  void* stack[kMaxStackFrames];
  const int depth = GetStackFrames(stack, kMaxStackFrames, skip_count + 1);
  const bool symbolize = symbolize_cached.load(std::memory_order_relaxed);
  for (int i = 0; i < depth; ++i) WriteFrameLine(kFramePrefix, stack[i], symbolize, writer, arg);
}

void DumpPCAndStackTrace(void* pc, void* const stack[], int depth, DebugWriter* writer,
                         void* arg) {
  if (pc != nullptr) {
    WriteFrameLine("PC: ", pc, symbolize_cached.load(std::memory_order_relaxed), writer, arg);
  }
  for (int i = 0; i < depth; ++i) {
    WriteFrameLine(kFramePrefix, stack[i], symbolize_cached.load(std::memory_order_relaxed),
                   writer, arg);
  }
}

ABSL_ATTRIBUTE_NOINLINE std::string CurrentStackTrace() {
  std::string result = "Stack trace:\n";
  DumpStackTrace(1, DebugWriteToString, &result);
  return result;
}

void DumpAddressMap(DebugWriter*, void*) {}

}  // namespace base
