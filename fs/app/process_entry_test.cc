#include "fs/app/process_entry.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/time/clock.h"
#include "client/common/structured_logger.h"
#include "gtest/gtest.h"
#include "platform/paths/paths.h"

namespace ombrel::fs {
namespace {

class PlenkoFSMainTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/plenko_fs_main_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    platform::ClearStandardDirectoryOverridesForTesting();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  int Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "plenkodesk");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    return PlenkoFSMain(static_cast<int>(argv.size()), argv.data());
  }

  std::string dir_;
  absl::FlagSaver flag_saver_;
};

TEST_F(PlenkoFSMainTest, BadCommandLineExitsWithTwo) {
  EXPECT_EQ(Run({"--no_such_flag=1"}), kInvalidCommandLine);
  EXPECT_EQ(Run({"--process_structured_logs=perhaps"}), kInvalidCommandLine);
}

TEST_F(PlenkoFSMainTest, StructuredLogModeWithoutConfigDirectoryExitsWithMinusOne) {
  platform::SetStandardDirectoryOverrideForTesting(platform::StandardDirectory::kApplicationSupport,
                                                   std::nullopt);
  EXPECT_EQ(Run({"--process_structured_logs"}), -1);
}

TEST_F(PlenkoFSMainTest, StructuredLogModePrintsNewestLogOfConfigDirectory) {
  platform::SetStandardDirectoryOverrideForTesting(platform::StandardDirectory::kApplicationSupport, dir_);
  const std::string logs = dir_ + "/Zarnok/PlenkoFS/Logs";
  ASSERT_EQ(std::system(("mkdir -p '" + logs + "'").c_str()), 0);
  {
    StructuredLoggerOptions options;
    options.flush_delay = absl::Hours(1);
    StructuredLogEntry session;
    session.set_version("test-version");
    StructuredLogger logger(nullptr, 3, logs + "/structured_log_42", options, session);
  }
  const std::string output = dir_ + "/printed.txt";
  EXPECT_EQ(Run({"--process_structured_logs", "--structured_log_output_file=" + output}), 0);
  std::ifstream file(output);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("type: \"SESSION_INFO\""), std::string::npos) << text;
  EXPECT_NE(text.find("version: \"test-version\""), std::string::npos) << text;
  EXPECT_NE(text.find("user_id: \"42\""), std::string::npos) << text;

  // Without the mode there is nothing else to run yet.
  EXPECT_EQ(Run({"--noprocess_structured_logs"}), kGenericError);
}

// A pipe named as the log to print (or any file that is not a log) ends the run at once, with
// nothing printed, instead of waiting for ever for a writer.
TEST_F(PlenkoFSMainTest, StructuredLogModeRefusesAPipeGivenAsTheLog) {
  platform::SetStandardDirectoryOverrideForTesting(platform::StandardDirectory::kApplicationSupport,
                                                   dir_);
  const std::string pipe = dir_ + "/structured_log_42";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string output = dir_ + "/printed.txt";
  EXPECT_EQ(Run({"--process_structured_logs", "--structured_log_file=" + pipe,
                 "--structured_log_output_file=" + output}),
            0);
  struct stat info;
  ASSERT_EQ(stat(output.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
}

}  // namespace
}  // namespace ombrel::fs
