#include "fs/config/command_line_flags.h"

#include "absl/strings/string_view.h"

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"

ABSL_FLAG(bool, process_structured_logs, false,
          "Run structured logs processing. If only this flag is provided, we will select the most "
          "recent set of logs to process. Use --structured_log_file=<filename> to select a specific "
          "set of logs.");

namespace ombrel::fs {
namespace {

// Sets one flag from "name=value", "name" or "noname" (booleans only for the last two).
bool SetFlag(absl::string_view argument, std::string* error) {
  absl::string_view name = argument;
  std::string value;
  bool has_value = false;
  if (const size_t equals = argument.find('='); equals != absl::string_view::npos) {
    name = argument.substr(0, equals);
    value = std::string(argument.substr(equals + 1));
    has_value = true;
  }
  absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
  if (flag == nullptr && !has_value && absl::StartsWith(name, "no")) {
    flag = absl::FindCommandLineFlag(name.substr(2));
    if (flag != nullptr && flag->IsOfType<bool>()) {
      value = "false";
      has_value = true;
    } else {
      flag = nullptr;
    }
  }
  if (flag == nullptr) {
    *error = absl::StrCat("Unknown command line flag '", name, "'");
    return false;
  }
  if (!has_value) {
    if (!flag->IsOfType<bool>()) {
      *error = absl::StrCat("Missing the value of flag '", name, "'");
      return false;
    }
    value = "true";
  }
  std::string parse_error;
  if (!flag->ParseFrom(value, &parse_error)) {
    *error = absl::StrCat("Illegal value '", value, "' for flag '", name, "': ", parse_error);
    return false;
  }
  return true;
}

}  // namespace

bool ParseCommandLineFlags(int argc, char** argv, std::vector<std::string>* positional,
                           std::string* error) {
  bool flags_ended = false;
  for (int i = 1; i < argc; ++i) {
    absl::string_view argument = argv[i];
    if (flags_ended || !absl::StartsWith(argument, "--")) {
      positional->emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      flags_ended = true;
      continue;
    }
    if (!SetFlag(argument.substr(2), error)) return false;
  }
  return true;
}

}  // namespace ombrel::fs
