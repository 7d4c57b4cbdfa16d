// Signal-handler settings of the base library and the process-dying mark.
//
// The base library installs no handler itself: modules that own a handler (the thread library's
// "stackdump" handler) ask these settings whether they may install it, whether it runs on an
// alternate stack, and whether threads get alternate signal stacks. All functions read flags and may
// be called from any thread.
#ifndef BASE_SIGNAL_HANDLER_H_
#define BASE_SIGNAL_HANDLER_H_

#include <cstddef>
#include <string>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(bool, install_signal_handlers);
ABSL_DECLARE_FLAG(std::string, install_named_signal_handlers);
ABSL_DECLARE_FLAG(bool, use_alternate_stack_for_signal_handlers);

namespace base {

// Whether the module's handler `handler_name` may be installed for `signo`: only when
// `install_signal_handlers` is set, the last item of `install_named_signal_handlers` that names the
// handler or the signal number is positive (a leading '-' negates), and nobody else already handles
// the signal.
bool ShouldInstallDefaultSignalHandler(const char* handler_name, int signo);

// Whether a handler for `signo` runs on the alternate stack: only for the synchronous failure signals
// SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV and SIGTERM.
bool UseAlternateStackForSignal(int signo);

// Whether each thread should get an alternate signal stack (false with the default flags).
bool UseAlternateSignalStacks();

// Bytes of one alternate signal stack: 128 KiB rounded up to whole pages.
size_t AlternateSignalStackSize();

// The process-dying mark: set by a FATAL log message and when the process starts to exit, never
// cleared. Async-signal-safe.
bool ProcessIsDying();
void SignalThatProcessIsDying();

}  // namespace base

#endif  // BASE_SIGNAL_HANDLER_H_
