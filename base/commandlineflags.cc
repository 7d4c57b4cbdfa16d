#include "base/commandlineflags.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "absl/flags/internal/registry.h"
#include "absl/flags/marshalling.h"
#include "absl/flags/usage_config.h"
#include "base/logging.h"

namespace base {
namespace {

namespace fi = absl::flags_internal;

// The value type of a flag registered with an unknown type name: one byte, never parses, prints
// as the empty string.
struct PlaceholderValue {
  char unused = 0;
};
bool AbslParseFlag(absl::string_view, PlaceholderValue*, std::string*) { return false; }
std::string AbslUnparseFlag(const PlaceholderValue&) { return ""; }

struct TypeEntry {
  const char* name;
  fi::FlagOpFn op;
};
const TypeEntry kTypes[] = {
    {"bool", &fi::FlagOps<bool>},
    {"int32", &fi::FlagOps<int>},
    {"int64", &fi::FlagOps<long long>},
    {"uint64", &fi::FlagOps<unsigned long long>},
    {"double", &fi::FlagOps<double>},
    {"string", &fi::FlagOps<std::string>},
};

const char* StripTypeName(const char* type_name) {
  const char* colon = std::strrchr(type_name, ':');
  return colon == nullptr ? type_name : colon + 1;
}

// Saved state of a V1 flag. Nothing in this system saves or restores flag state; the flag
// interface requires the operation.
}  // namespace

class V1FlagState final : public fi::FlagStateInterface {
 public:
  V1FlagState(CommandLineV1Flag* flag, void* value, bool modified, bool on_command_line,
              int64_t counter, CommandLineV1Flag::Validator validator)
      : flag_(flag),
        counter_(counter),
        validator_(validator),
        modified_(modified),
        on_command_line_(on_command_line),
        value_(value),
        op_(flag->op_) {}
  ~V1FlagState() override { fi::Delete(op_, value_); }

  void Restore() const override {
    absl::MutexLock lock(&flag_->mu_);
    flag_->modified_ = modified_;
    flag_->on_command_line_ = on_command_line_;
    if (flag_->counter_ != counter_ || flag_->ValuesDiffer(flag_->current_value_, value_)) {
      fi::Copy(op_, value_, flag_->current_value_);
      ++flag_->counter_;
    }
    flag_->validator_ = validator_;
  }

 private:
  CommandLineV1Flag* const flag_;
  const int64_t counter_;
  const CommandLineV1Flag::Validator validator_;
  const bool modified_;
  const bool on_command_line_;
  void* const value_;
  const fi::FlagOpFn op_;
};

CommandLineV1Flag::CommandLineV1Flag(const char* name, const char* filename, fi::FlagOpFn op,
                                     const char* type_name, const char* help, void* current_value,
                                     void* default_value)
    : name_(name),
      filename_(filename),
      op_(op),
      type_name_(type_name),
      help_(help == nullptr ? "" : help),
      default_value_(default_value),
      current_value_(current_value) {}

absl::string_view CommandLineV1Flag::Name() const {
  return name_ == nullptr ? absl::string_view() : absl::string_view(name_);
}

std::string CommandLineV1Flag::Filename() const {
  return fi::GetUsageConfig().normalize_filename(filename_);
}

std::string CommandLineV1Flag::Help() const { return help_; }

std::string CommandLineV1Flag::DefaultValue() const {
  absl::MutexLock lock(&mu_);
  return fi::Unparse(op_, default_value_);
}

std::string CommandLineV1Flag::CurrentValue() const {
  absl::MutexLock lock(&mu_);
  return fi::Unparse(op_, current_value_);
}

bool CommandLineV1Flag::IsModified() const {
  absl::MutexLock lock(&mu_);
  return modified_;
}

bool CommandLineV1Flag::ValidateDefaultValue() const {
  absl::MutexLock lock(&mu_);
  if (modified_) return true;
  return validator_ == nullptr || validator_(name_, default_value_);
}

bool CommandLineV1Flag::IsSpecifiedOnCommandLine() const {
  absl::MutexLock lock(&mu_);
  return on_command_line_;
}

fi::FlagFastTypeId CommandLineV1Flag::TypeId() const { return fi::FastTypeId(op_); }

void CommandLineV1Flag::Read(void* dst) const {
  absl::ReaderMutexLock lock(&mu_);
  fi::CopyConstruct(op_, current_value_, dst);
}

bool CommandLineV1Flag::ValuesDiffer(const void* a, const void* b) const {
  if (op_ == &fi::FlagOps<bool>) return std::memcmp(a, b, 1) != 0;
  if (op_ == &fi::FlagOps<int>) return std::memcmp(a, b, 4) != 0;
  if (op_ == &fi::FlagOps<long long> || op_ == &fi::FlagOps<unsigned long long>) {
    return std::memcmp(a, b, 8) != 0;
  }
  if (op_ == &fi::FlagOps<double>) {
    return *static_cast<const double*>(a) != *static_cast<const double*>(b);
  }
  if (op_ == &fi::FlagOps<std::string>) {
    return *static_cast<const std::string*>(a) != *static_cast<const std::string*>(b);
  }
  return false;
}

void CommandLineV1Flag::UpdateModifiedBit() {
  if (!modified_ && ValuesDiffer(current_value_, default_value_)) modified_ = true;
}

bool CommandLineV1Flag::TryParseInto(absl::string_view value, void* target, std::string& error) {
  void* temp = fi::Alloc(op_);
  fi::CopyConstruct(op_, target, temp);
  std::string parse_error;
  const bool parsed = fi::Parse(op_, value, temp, &parse_error);
  const bool valid = parsed && (validator_ == nullptr || validator_(name_, temp));
  if (valid) {
    ++counter_;
    fi::Copy(op_, temp, target);
  }
  fi::Delete(op_, temp);
  if (!parsed) {
    error = "Illegal value '" + std::string(value) + "' specified for";
    if (type_name_ != nullptr) error += std::string(" ") + type_name_;
    error += std::string(" flag '") + name_ + "'";
    if (!parse_error.empty()) error += "; " + parse_error;
  }
  return valid;
}

bool CommandLineV1Flag::ParseFrom(absl::string_view value, fi::FlagSettingMode set_mode,
                                  fi::ValueSource source, std::string& error) {
  absl::MutexLock lock(&mu_);
  UpdateModifiedBit();
  switch (set_mode) {
    case fi::SET_FLAGS_VALUE:
      if (!TryParseInto(value, current_value_, error)) return false;
      modified_ = true;
      if (source == fi::kCommandLine) on_command_line_ = true;
      return true;
    case fi::SET_FLAG_IF_DEFAULT:
      if (modified_) return true;
      if (!TryParseInto(value, current_value_, error)) return false;
      modified_ = true;
      return true;
    case fi::SET_FLAGS_DEFAULT:
      if (!TryParseInto(value, default_value_, error)) return false;
      if (!modified_) fi::Copy(op_, default_value_, current_value_);
      return true;
  }
  return true;
}

std::unique_ptr<fi::FlagStateInterface> CommandLineV1Flag::SaveState() {
  absl::MutexLock lock(&mu_);
  return std::make_unique<V1FlagState>(this, fi::Clone(op_, current_value_), modified_,
                                       on_command_line_, counter_, validator_);
}

bool CommandLineV1Flag::ValidateInputValue(absl::string_view value) const {
  void* temp = fi::Alloc(op_);
  fi::CopyConstruct(op_, default_value_, temp);
  std::string error;
  bool ok = fi::Parse(op_, value, temp, &error);
  absl::MutexLock lock(&mu_);
  ok = ok && (validator_ == nullptr || validator_(name_, temp));
  fi::Delete(op_, temp);
  return ok;
}

void RegisterV1Flag(const char* name, const char* type_name, const char* help,
                    const char* filename, void* current_value, void* default_value) {
  const char* stripped = StripTypeName(type_name);
  fi::FlagOpFn op = nullptr;
  const char* known_name = nullptr;
  for (const TypeEntry& entry : kTypes) {
    if (std::strcmp(entry.name, stripped) == 0) {
      op = entry.op;
      known_name = entry.name;
    }
  }
  if (op == nullptr) {
    LOG(ERROR) << "Unknown flag type '" << stripped << "'";
    op = &fi::FlagOps<PlaceholderValue>;
    static PlaceholderValue placeholder_current, placeholder_default;
    current_value = &placeholder_current;
    default_value = &placeholder_default;
  }
  // Registrations live as long as the process: the registry keeps references to them.
  auto* flag = new CommandLineV1Flag(name, filename, op, known_name, help, current_value,
                                     default_value);
  fi::RegisterCommandLineFlag(*flag, filename);
}

namespace {

[[noreturn]] void DieOnBadEnvValue(const char* varname, const char* value,
                                   const std::string& error) {
  char message[255];
  std::snprintf(message, sizeof(message), "ERROR: error parsing env variable '%s' with value '%s'%s%s\n",
                varname, value, error.empty() ? "" : "; ", error.c_str());
  std::fputs(message, stderr);
  std::fflush(stderr);
  std::exit(1);
}

template <typename T>
T FromEnv(const char* varname, T defval) {
  const char* value = std::getenv(varname);
  if (value == nullptr) return defval;
  T result{};
  std::string error;
  if (!absl::ParseFlag(value, &result, &error)) DieOnBadEnvValue(varname, value, error);
  return result;
}

}  // namespace

int32_t Int32FromEnv(const char* varname, int32_t defval) { return FromEnv<int>(varname, defval); }

bool BoolFromEnv(const char* varname, bool defval) { return FromEnv<bool>(varname, defval); }

}  // namespace base
