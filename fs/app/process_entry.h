// The entry of the `plenkodesk` program: parses the command line, sets the file-creation mask and
// runs the mode the command line asks for. Only the structured-log printing mode exists so far.

#ifndef FS_APP_PROCESS_ENTRY_H_
#define FS_APP_PROCESS_ENTRY_H_

namespace ombrel::fs {

// Exit codes of the entry (a subset of the application's return codes).
inline constexpr int kNoFailure = 0;
inline constexpr int kGenericError = 1;
inline constexpr int kInvalidCommandLine = 2;

// Runs the program and returns its exit status: kInvalidCommandLine when the command line does
// not parse; with --process_structured_logs the structured-log processor's result over the Logs
// folder of the configuration directory, or -1 when there is no configuration directory; otherwise
// kGenericError, because the application itself is not part of this build yet.
int PlenkoFSMain(int argc, char** argv);

}  // namespace ombrel::fs

#endif  // FS_APP_PROCESS_ENTRY_H_
