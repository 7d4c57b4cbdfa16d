#include "base/commandlineflags.h"

#include <cstdlib>

#include "absl/flags/flag.h"
#include "absl/flags/internal/private_handle_accessor.h"
#include "absl/flags/reflection.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

DECLARE_V1_int32(stacktrace_timeout);

DEFINE_V1_string(test_v1_qualified_string, "start", "a flag registered as std::string");
DEFINE_V1_int32(test_v1_assigned, 5, "a flag assigned directly by its module");
DEFINE_V1_int32(test_v1_defaulted, 7, "a flag whose default is changed");
DEFINE_V1_double(test_v1_double, 1.5, "a double flag");
DEFINE_V1_uint64(test_v1_uint64, 3, "a uint64 flag");

namespace {

using absl::flags_internal::PrivateHandleAccessor;
namespace fi = absl::flags_internal;

bool Parse(const char* name, const char* text, fi::FlagSettingMode mode, fi::ValueSource source,
           std::string* error) {
  absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
  EXPECT_NE(flag, nullptr) << name;
  return PrivateHandleAccessor::ParseFrom(*flag, text, mode, source, *error);
}

const base::CommandLineV1Flag& V1(const char* name) {
  return *dynamic_cast<const base::CommandLineV1Flag*>(absl::FindCommandLineFlag(name));
}

TEST(V1FlagTest, MalformedCommandLineValueKeepsValueAndNamesTypeAndFlag) {
  std::string error;
  EXPECT_FALSE(Parse("stacktrace_timeout", "abc", fi::SET_FLAGS_VALUE, fi::kCommandLine, &error));
  EXPECT_EQ(FLAGS_stacktrace_timeout, 300);
  EXPECT_THAT(error, testing::StartsWith(
                         "Illegal value 'abc' specified for int32 flag 'stacktrace_timeout'"));
  EXPECT_FALSE(PrivateHandleAccessor::IsSpecifiedOnCommandLine(
      *absl::FindCommandLineFlag("stacktrace_timeout")));
}

TEST(V1FlagTest, CommandLineValueIsParsedAndMarked) {
  absl::FlagSaver saver;
  std::string error;
  ASSERT_TRUE(Parse("test_v1_double", "2.25", fi::SET_FLAGS_VALUE, fi::kCommandLine, &error));
  EXPECT_EQ(FLAGS_test_v1_double, 2.25);
  EXPECT_TRUE(V1("test_v1_double").IsModified());
  EXPECT_TRUE(PrivateHandleAccessor::IsSpecifiedOnCommandLine(
      *absl::FindCommandLineFlag("test_v1_double")));
  EXPECT_EQ(absl::FindCommandLineFlag("test_v1_double")->DefaultValue(), "1.5");
  EXPECT_EQ(absl::FindCommandLineFlag("test_v1_double")->CurrentValue(), "2.25");
  ASSERT_TRUE(Parse("test_v1_uint64", "18446744073709551615", fi::SET_FLAGS_VALUE,
                    fi::kProgrammaticChange, &error));
  EXPECT_EQ(FLAGS_test_v1_uint64, 18446744073709551615ULL);
  EXPECT_FALSE(PrivateHandleAccessor::IsSpecifiedOnCommandLine(
      *absl::FindCommandLineFlag("test_v1_uint64")));
}

TEST(V1FlagTest, QualifiedTypeNameCountsAsItsLastComponent) {
  absl::CommandLineFlag* flag = absl::FindCommandLineFlag("test_v1_qualified_string");
  ASSERT_NE(flag, nullptr);
  EXPECT_TRUE(flag->IsOfType<std::string>());
  EXPECT_EQ(flag->TryGet<std::string>(), "start");
  EXPECT_FALSE(V1("test_v1_qualified_string").IsAbseilFlag());
}

TEST(V1FlagTest, DirectAssignmentMakesFlagModifiedAndSetIfDefaultLeavesIt) {
  absl::FlagSaver saver;
  FLAGS_test_v1_assigned = 6;
  std::string error;
  ASSERT_TRUE(Parse("test_v1_assigned", "9", fi::SET_FLAG_IF_DEFAULT, fi::kProgrammaticChange,
                    &error));
  EXPECT_EQ(FLAGS_test_v1_assigned, 6);
  EXPECT_TRUE(V1("test_v1_assigned").IsModified());
}

TEST(V1FlagTest, SetDefaultChangesCurrentValueOnlyWhileUnmodified) {
  absl::FlagSaver saver;
  std::string error;
  ASSERT_TRUE(Parse("test_v1_defaulted", "8", fi::SET_FLAGS_DEFAULT, fi::kProgrammaticChange,
                    &error));
  EXPECT_EQ(FLAGS_test_v1_defaulted, 8);
  EXPECT_FALSE(V1("test_v1_defaulted").IsModified());
  ASSERT_TRUE(Parse("test_v1_defaulted", "10", fi::SET_FLAGS_VALUE, fi::kProgrammaticChange,
                    &error));
  ASSERT_TRUE(Parse("test_v1_defaulted", "11", fi::SET_FLAGS_DEFAULT, fi::kProgrammaticChange,
                    &error));
  EXPECT_EQ(FLAGS_test_v1_defaulted, 10);
  EXPECT_EQ(absl::FindCommandLineFlag("test_v1_defaulted")->DefaultValue(), "11");
}

TEST(V1FlagTest, UnknownTypeGetsPlaceholderThatNeverParses) {
  static int current = 0, default_value = 0;
  base::RegisterV1Flag("test_v1_unknown_type", "widget", "help", __FILE__, &current,
                       &default_value);
  std::string error;
  EXPECT_FALSE(Parse("test_v1_unknown_type", "1", fi::SET_FLAGS_VALUE, fi::kCommandLine, &error));
  EXPECT_EQ(error, "Illegal value '1' specified for flag 'test_v1_unknown_type'");
  EXPECT_EQ(absl::FindCommandLineFlag("test_v1_unknown_type")->CurrentValue(), "");
}

TEST(V1FlagTest, SavedStateRestoresValue) {
  {
    absl::FlagSaver saver;
    std::string error;
    ASSERT_TRUE(Parse("test_v1_qualified_string", "changed", fi::SET_FLAGS_VALUE,
                      fi::kProgrammaticChange, &error));
    EXPECT_EQ(FLAGS_test_v1_qualified_string, "changed");
  }
  EXPECT_EQ(FLAGS_test_v1_qualified_string, "start");
}

TEST(EnvDefaultTest, ReadsIntegerAndBooleanValues) {
  setenv("PLENKO_TEST_INT", "42", 1);
  setenv("PLENKO_TEST_BOOL", "0", 1);
  unsetenv("PLENKO_TEST_UNSET");
  EXPECT_EQ(base::Int32FromEnv("PLENKO_TEST_INT", 1), 42);
  EXPECT_EQ(base::Int32FromEnv("PLENKO_TEST_UNSET", 1), 1);
  EXPECT_FALSE(base::BoolFromEnv("PLENKO_TEST_BOOL", true));
  EXPECT_TRUE(base::BoolFromEnv("PLENKO_TEST_UNSET", true));
}

TEST(EnvDefaultDeathTest, MalformedValuesEndTheProcessWithStatusOne) {
  setenv("PLENKO_TEST_BAD", "12x", 1);
  EXPECT_EXIT(base::Int32FromEnv("PLENKO_TEST_BAD", 1), testing::ExitedWithCode(1),
              "ERROR: error parsing env variable 'PLENKO_TEST_BAD' with value '12x'");
  EXPECT_EXIT(base::BoolFromEnv("PLENKO_TEST_BAD", true), testing::ExitedWithCode(1),
              "ERROR: error parsing env variable 'PLENKO_TEST_BAD'");
}

TEST(EnvDefaultDeathTest, StderrThresholdFollowsTaskHandleEvenWhenEmpty) {
  // A re-executed child is a fresh process, which produces the flags' defaults on first use.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("CORVANE_TASK_HANDLE", "", 1);
        setenv("ZARNOK_LOGTOSTDERR", "0", 1);
        const bool ok = absl::FindCommandLineFlag("stderrthreshold")->DefaultValue() == "3" &&
                        absl::FindCommandLineFlag("logtostderr")->DefaultValue() == "false";
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
