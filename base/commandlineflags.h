// Old-style ("V1") flags and environment-variable defaults of the base library.
//
// A V1 flag keeps its value in a plain global variable of the module that defines it
// (`FLAGS_<name>`), next to a hidden default-value variable. At static initialisation the module
// registers both addresses with `RegisterV1Flag`, which wraps them in a `CommandLineV1Flag` and adds
// that to the Abseil flag registry: the one Abseil parser, help output and lookup by name then serve
// V1 and Abseil flags alike. Modules read their V1 variables directly, without any lock; every
// operation that goes through the registry takes the flag's own lock.
#ifndef BASE_COMMANDLINEFLAGS_H_
#define BASE_COMMANDLINEFLAGS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/flags/commandlineflag.h"
#include "absl/flags/internal/commandlineflag.h"
#include "absl/flags/internal/flag.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"

namespace base {

// Registers one V1 flag. `type_name` is one of "bool", "int32", "int64", "uint64", "double" and
// "string"; anything up to and including its last ':' is ignored ("std::string" is "string"). An
// unknown type name is logged at ERROR and the flag gets a placeholder type that never parses.
// Both variables must outlive the process. Called during static initialisation, once per name (the
// flag library reports a name defined twice).
void RegisterV1Flag(const char* name, const char* type_name, const char* help,
                    const char* filename, void* current_value, void* default_value);

// The default when `varname` is unset, else its value parsed as an int32 flag. A value that does not
// parse writes "ERROR: error parsing env variable ..." to stderr and ends the process with status 1.
int32_t Int32FromEnv(const char* varname, int32_t defval);

// The default when `varname` is unset, else its value parsed as a bool flag. A value that does not
// parse is refused the same way as by `Int32FromEnv` (message on stderr, exit status 1).
bool BoolFromEnv(const char* varname, bool defval);

// The registry's view of one V1 flag. Exposed so that callers holding the `absl::CommandLineFlag&`
// of a V1 flag can reach the three questions the Abseil interface of this version does not ask.
class CommandLineV1Flag final : public absl::CommandLineFlag {
 public:
  CommandLineV1Flag(const char* name, const char* filename, absl::flags_internal::FlagOpFn op,
                    const char* type_name, const char* help, void* current_value,
                    void* default_value);

  absl::string_view Name() const override;
  std::string Filename() const override;
  std::string Help() const override;
  std::string DefaultValue() const override;
  std::string CurrentValue() const override;

  // Always false: this is not an Abseil flag.
  bool IsAbseilFlag() const { return false; }
  // The value was set (by parsing or programmatically) or was found to differ from the default.
  bool IsModified() const;
  // True when modified, else whether the validator accepts the default value.
  bool ValidateDefaultValue() const;

  // Type-erased access for the saved state.
  using Validator = bool (*)(const char* name, const void* value);

 private:
  friend class V1FlagState;

  bool ParseFrom(absl::string_view value, absl::flags_internal::FlagSettingMode set_mode,
                 absl::flags_internal::ValueSource source, std::string& error) override;
  absl::flags_internal::FlagFastTypeId TypeId() const override;
  std::unique_ptr<absl::flags_internal::FlagStateInterface> SaveState() override;
  void Read(void* dst) const override;
  bool IsSpecifiedOnCommandLine() const override;
  bool ValidateInputValue(absl::string_view value) const override;
  void CheckDefaultValueParsingRoundtrip() const override {}

  // Notices a module that assigned its variable directly. Requires `mu_`.
  void UpdateModifiedBit() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  bool ValuesDiffer(const void* a, const void* b) const;
  // Parses `value` into `target`; on failure fills `error` and leaves `target` unchanged.
  bool TryParseInto(absl::string_view value, void* target, std::string& error)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const char* const name_;
  const char* const filename_;
  const absl::flags_internal::FlagOpFn op_;
  // The stripped type name when it is one of the six, else null.
  const char* const type_name_;
  const char* const help_;
  // absl::Mutex is constant-initialised and allocates nothing until contended, which is what the
  // lazily created lock of a registration needs: building a registration never allocates a lock.
  mutable absl::Mutex mu_;
  bool modified_ ABSL_GUARDED_BY(mu_) = false;
  bool on_command_line_ ABSL_GUARDED_BY(mu_) = false;
  void* const default_value_;
  void* const current_value_;
  int64_t counter_ ABSL_GUARDED_BY(mu_) = 0;
  Validator validator_ ABSL_GUARDED_BY(mu_) = nullptr;
};

}  // namespace base

// Defines `FLAGS_<name>` of the given type and registers it as a V1 flag.
#define BASE_DEFINE_V1_FLAG_(type_name, cpp_type, name, value, help)                           \
  cpp_type FLAGS_##name = value;                                                               \
  namespace base_v1_flag_##name {                                                              \
  static cpp_type default_value = value;                                                       \
  [[maybe_unused]] static const bool registered =                                              \
      (::base::RegisterV1Flag(#name, type_name, help, __FILE__, &FLAGS_##name, &default_value), \
       true);                                                                                  \
  }

#define DEFINE_V1_bool(name, value, help) BASE_DEFINE_V1_FLAG_("bool", bool, name, value, help)
#define DEFINE_V1_int32(name, value, help) \
  BASE_DEFINE_V1_FLAG_("int32", int32_t, name, value, help)
#define DEFINE_V1_int64(name, value, help) \
  BASE_DEFINE_V1_FLAG_("int64", long long, name, value, help)
#define DEFINE_V1_uint64(name, value, help) \
  BASE_DEFINE_V1_FLAG_("uint64", unsigned long long, name, value, help)
#define DEFINE_V1_double(name, value, help) \
  BASE_DEFINE_V1_FLAG_("double", double, name, value, help)
#define DEFINE_V1_string(name, value, help) \
  BASE_DEFINE_V1_FLAG_("string", std::string, name, value, help)

#define DECLARE_V1_bool(name) extern bool FLAGS_##name
#define DECLARE_V1_int32(name) extern int32_t FLAGS_##name
#define DECLARE_V1_int64(name) extern long long FLAGS_##name
#define DECLARE_V1_uint64(name) extern unsigned long long FLAGS_##name
#define DECLARE_V1_double(name) extern double FLAGS_##name
#define DECLARE_V1_string(name) extern std::string FLAGS_##name

#endif  // BASE_COMMANDLINEFLAGS_H_
