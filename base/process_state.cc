// Settings of the crash-time process state writer. They are accepted on the command line and read
// by nothing in this program; `debugger_command` in particular stays inert.
#include "absl/flags/flag.h"
#include "base/commandlineflags.h"

ABSL_FLAG(int32_t, coredump_timeout, 300,
          "Max number of secs we expect to take while writing a core dump");
ABSL_FLAG(bool, alarm_on_failure, true,
          "Set an alarm in the crash handler to avoid infinite loops");
ABSL_RETIRED_FLAG(bool, tracer_debug_refcounts, false, "retired");

DEFINE_V1_bool(infinite_loop_on_signal, false,
               "Go into an infinite loop on SEGV and some other signals");
DEFINE_V1_bool(suppress_failure_output, false,
               "Do not log messages about stack traces or register state if a crash occurs.");
DEFINE_V1_string(debugger_command, "",
                 "Shell command to run when a debugger is requested or a fatal signal arrives");
DEFINE_V1_int32(stacktrace_timeout, 300,
                "Max number of seconds we expect to take while writing the stack trace");
DEFINE_V1_bool(test_indicate_sighandler_done, false,
               "Print a message when signal handler processing is successfully completed (for "
               "testing)");

namespace base::internal {
// Referenced from base logging so that a static link keeps these registrations.
void LinkProcessStateFlags() {}
}  // namespace base::internal
