#include "fs/app/process_entry.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/synchronization/mutex.h"
#include "client/base/logging.h"
#include "client/common/structured_log_processing.h"
#include "dataservice/proto/status.pb.h"
#include "fs/common/log_files.h"
#include "fs/common/user_dirs.h"
#include "fs/config/command_line_flags.h"
#include "fs/proto/options.pb.h"

namespace ombrel::fs {
namespace {

void IgnoreSignal(int) {}

int ProcessStructuredLogs() {
  std::string config_directory;
  if (GetConfigDirectory(&config_directory) != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to read config dir";
    return -1;
  }
  return StructuredLogProcessorMain(GetLogsDirectory(config_directory), nullptr);
}

}  // namespace

int PlenkoFSMain(int argc, char** argv) {
  // A stray SIGUSR1 (other tools of the desktop send it) must neither stop nor kill the program.
  signal(SIGUSR1, IgnoreSignal);
#ifdef NDEBUG
  // The distribution's mutex library keeps lock-order (deadlock) detection on, which costs a
  // global graph update on every lock; release builds turn it off before any thread starts.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
#endif

  // The start-up options keep their defaults until the command-line translation fills them.
  Options options;
  std::vector<std::string> positional;
  std::string error;
  if (!ParseCommandLineFlags(argc, argv, &positional, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return kInvalidCommandLine;
  }
  umask(static_cast<mode_t>(options.umask()));

  if (absl::GetFlag(FLAGS_process_structured_logs)) return ProcessStructuredLogs();

  fprintf(stderr,
          "plenkodesk: this build can only print structured event logs "
          "(--process_structured_logs); the file system and its accounts are not built yet.\n");
  return kGenericError;
}

}  // namespace ombrel::fs
