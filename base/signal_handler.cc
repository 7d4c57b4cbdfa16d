#include "base/signal_handler.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "absl/flags/flag.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"

ABSL_FLAG(bool, install_signal_handlers, false, "Should we install signal handlers?");
ABSL_FLAG(std::string, install_named_signal_handlers, "failure,profiling,tarvinloop,stackdump",
          "Comma-separated list of signal numbers or handler groups to install; a leading '-' "
          "negates an item, and the last matching item applies");
ABSL_FLAG(bool, use_alternate_stack_for_signal_handlers, true,
          "Run signal handlers on a separate stack.");

namespace base {
namespace {

std::atomic<bool> process_is_dying{false};

bool SignalHasDefaultOrIgnoredDisposition(int signo) {
  struct sigaction current;
  if (sigaction(signo, nullptr, &current) != 0) return true;
  if ((current.sa_flags & SA_SIGINFO) != 0) return false;
  return current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN;
}

}  // namespace

bool ShouldInstallDefaultSignalHandler(const char* handler_name, int signo) {
  if (!absl::GetFlag(FLAGS_install_signal_handlers)) return false;
  const std::string list = absl::GetFlag(FLAGS_install_named_signal_handlers);
  const std::string number = std::to_string(signo);
  bool answer = false;
  for (absl::string_view item : absl::StrSplit(list, ',')) {
    bool positive = true;
    if (!item.empty() && item[0] == '-') {
      positive = false;
      item.remove_prefix(1);
    }
    if (item == handler_name || item == number) answer = positive;
  }
  return answer && SignalHasDefaultOrIgnoredDisposition(signo);
}

bool UseAlternateStackForSignal(int signo) {
  if (!absl::GetFlag(FLAGS_use_alternate_stack_for_signal_handlers)) return false;
  switch (signo) {
    case SIGILL:
    case SIGTRAP:
    case SIGABRT:
    case SIGFPE:
    case SIGBUS:
    case SIGSEGV:
    case SIGTERM:
      return true;
    default:
      return false;
  }
}

bool UseAlternateSignalStacks() {
  return absl::GetFlag(FLAGS_install_signal_handlers) &&
         !absl::GetFlag(FLAGS_install_named_signal_handlers).empty() &&
         absl::GetFlag(FLAGS_use_alternate_stack_for_signal_handlers);
}

size_t AlternateSignalStackSize() {
  constexpr size_t kBaseSize = 131072;
  constexpr size_t kStackSizeMultiplier = 1;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (kBaseSize + page - 1) / page * page * kStackSizeMultiplier;
}

bool ProcessIsDying() { return process_is_dying.load(std::memory_order_relaxed); }

void SignalThatProcessIsDying() { process_is_dying.store(true, std::memory_order_relaxed); }

}  // namespace base
