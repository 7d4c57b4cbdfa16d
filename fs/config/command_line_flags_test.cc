#include "fs/config/command_line_flags.h"

#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "gtest/gtest.h"

ABSL_FLAG(int, command_line_test_number, 0, "A number flag for the parser's tests");

namespace ombrel::fs {
namespace {

struct ParseResult {
  bool ok;
  std::vector<std::string> positional;
  std::string error;
};

ParseResult Parse(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  ParseResult result;
  result.ok = ParseCommandLineFlags(static_cast<int>(argv.size()), argv.data(), &result.positional,
                                    &result.error);
  return result;
}

class CommandLineFlagsTest : public testing::Test {
  absl::FlagSaver saver_;
};

TEST_F(CommandLineFlagsTest, SetsFlagsAndCollectsPositionals) {
  auto result = Parse({"prog", "--process_structured_logs", "/mnt", "--command_line_test_number=7",
                       "--", "--not-a-flag"});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(absl::GetFlag(FLAGS_process_structured_logs));
  EXPECT_EQ(absl::GetFlag(FLAGS_command_line_test_number), 7);
  EXPECT_EQ(result.positional, (std::vector<std::string>{"/mnt", "--not-a-flag"}));

  ASSERT_TRUE(Parse({"prog", "--noprocess_structured_logs"}).ok);
  EXPECT_FALSE(absl::GetFlag(FLAGS_process_structured_logs));
}

TEST_F(CommandLineFlagsTest, RejectsBadArguments) {
  for (const char* bad : {"--no_such_flag=1", "--command_line_test_number=seven",
                          "--command_line_test_number", "--nocommand_line_test_number",
                          "--process_structured_logs=maybe"}) {
    auto result = Parse({"prog", bad});
    EXPECT_FALSE(result.ok) << bad;
    EXPECT_FALSE(result.error.empty()) << bad;
  }
}

}  // namespace
}  // namespace ombrel::fs
