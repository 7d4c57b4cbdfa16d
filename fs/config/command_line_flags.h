// The application's command-line flags and the parser of its command line.
//
// Flags are written --name=value (or --name / --noname for a boolean). Everything after a lone
// "--", and every argument that does not start with "--", is positional.

#ifndef FS_CONFIG_COMMAND_LINE_FLAGS_H_
#define FS_CONFIG_COMMAND_LINE_FLAGS_H_

#include <string>
#include <vector>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(bool, process_structured_logs);

namespace ombrel::fs {

// Sets the flags named on the command line (argv[1...]) and collects the positional arguments.
// Returns false, with a message in `*error`, on an unknown flag, a value that does not parse or a
// missing value; flags before the bad argument keep the values given to them.
bool ParseCommandLineFlags(int argc, char** argv, std::vector<std::string>* positional,
                           std::string* error);

}  // namespace ombrel::fs

#endif  // FS_CONFIG_COMMAND_LINE_FLAGS_H_
