#include "base/logging.h"

#include <cerrno>
#include <memory>
#include <string>

#include "absl/base/internal/raw_logging.h"
#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using testing::MatchesRegex;

TEST(BaseLoggingTest, LineCarriesSeverityTimeThreadFileAndLine) {
  CaptureStderr();
  LOG(WARNING) << "text " << 42;
  const std::string out = GetCapturedStderr();
  EXPECT_THAT(out, MatchesRegex("W[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} +[0-9]+ "
                                "logging_test\\.cc:[0-9]+\\] text 42\n"));
}

TEST(BaseLoggingTest, SeverityIsClamped) {
  struct Case {
    int severity;
    char letter;
  };
  for (const Case& c : {Case{7, 'E'}, Case{-2, 'I'}, Case{1, 'W'}}) {
    CaptureStderr();
    logging_internal::LogMessage("dir/file.cc", 12, c.severity).stream() << "x";
    const std::string out = GetCapturedStderr();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], c.letter) << c.severity;
    EXPECT_THAT(out, testing::HasSubstr(" file.cc:12] x\n"));
  }
}

TEST(BaseLoggingTest, PrefixCanBeTurnedOffAndIsAbsentWithoutLine) {
  absl::FlagSaver saver;
  CaptureStderr();
  logging_internal::LogMessage("f.cc", 1, base_logging::INFO).AtLocation("f.cc", -1).stream()
      << "no location";
  absl::SetFlag(&FLAGS_log_prefix, false);
  LOG(INFO) << "plain";
  EXPECT_EQ(GetCapturedStderr(), "no location\nplain\n");
}

TEST(BaseLoggingTest, MinLogLevelDropsLowerSeverities) {
  absl::FlagSaver saver;
  absl::SetFlag(&FLAGS_minloglevel, 2);
  CaptureStderr();
  LOG(INFO) << "info";
  LOG(WARNING) << "warning";
  LOG(ERROR) << "error";
  const std::string out = GetCapturedStderr();
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("info")));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("warning")));
  EXPECT_THAT(out, testing::HasSubstr("error"));
}

TEST(BaseLoggingTest, StreamsBoolsAsWordsAndAppendsErrnoText) {
  CaptureStderr();
  errno = ENOENT;
  PLOG(ERROR) << "open " << true;
  EXPECT_EQ(errno, ENOENT);
  EXPECT_THAT(GetCapturedStderr(),
              testing::HasSubstr("open true: No such file or directory [2]\n"));
}

TEST(BaseLoggingTest, TextBeyondTheBufferIsCut) {
  CaptureStderr();
  LOG(INFO) << std::string(20000, 'a') << "tail";
  const std::string out = GetCapturedStderr();
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("tail")));
  EXPECT_EQ(std::count(out.begin(), out.end(), 'a'), 15000);
}

TEST(BaseLoggingTest, CheckMessagesShowBothValues) {
  std::unique_ptr<std::string> text(logging_internal::MakeCheckOpString(3, 4, "x == y"));
  EXPECT_EQ(*text, "x == y (3 vs. 4)");
  int value = 0;
  text.reset(logging_internal::MakeCheckOpString(static_cast<const void*>(nullptr),
                                                 static_cast<const void*>(&value), "p == q"));
  EXPECT_THAT(*text, MatchesRegex("p == q \\(\\(null\\) vs\\. 0x[0-9a-f]+\\)"));
  text.reset(logging_internal::MakeCheckOpString(static_cast<unsigned char>('a'),
                                                 static_cast<unsigned char>(7), "c == d"));
  EXPECT_EQ(*text, "c == d ('a' vs. unsigned char value 7)");
  text.reset(logging_internal::MakeCheckOpString(static_cast<const char*>(nullptr), "s", "a == b"));
  EXPECT_EQ(*text, "a == b ((null) vs. s)");
}

TEST(BaseLoggingDeathTest, FailedCheckPrintsConditionValuesAndStack) {
  const int x = 3;
  const int y = 4;
  EXPECT_DEATH(CHECK_EQ(x, y) << "more",
               "Check failed: x == y \\(3 vs\\. 4\\) more(.|\n)*\\*\\*\\* Check failure stack "
               "trace: \\*\\*\\*");
  EXPECT_DEATH(LOG(FATAL) << "fatal text", "fatal text");
}

TEST(BaseLoggingDeathTest, FatalAbortsEvenWhenFiltered) {
  EXPECT_DEATH(
      {
        absl::SetFlag(&FLAGS_minloglevel, 4);
        LOG(FATAL) << "hidden";
      },
      "");
}

TEST(BaseLoggingTest, OccurrenceCounters) {
  logging_internal::LogEveryNState every3;
  logging_internal::LogEveryPow2State pow2;
  logging_internal::LogFirstNState first2;
  logging_internal::LogEveryNState never;
  std::string every, powers, firsts;
  for (int i = 1; i <= 10; ++i) {
    every += every3.ShouldLog(3) ? '1' : '0';
    powers += pow2.ShouldLog() ? '1' : '0';
    firsts += first2.ShouldLog(2) ? '1' : '0';
    EXPECT_FALSE(never.ShouldLog(0));
  }
  EXPECT_EQ(every, "1001001001");
  EXPECT_EQ(powers, "1101000100");
  EXPECT_EQ(firsts, "1100000000");
}

TEST(BaseLoggingTest, RawLinesCarryRawPrefix) {
  CaptureStderr();
  ABSL_RAW_LOG(WARNING, "raw %d", 5);
  EXPECT_THAT(GetCapturedStderr(),
              MatchesRegex("W0000 00:00:[0-9]+\\.[0-9]{6} +[0-9]+ logging_test\\.cc:[0-9]+\\] "
                           "RAW: raw 5\n"));
}

TEST(BaseLoggingTest, SilentInitDropsRawInfo) {
  absl::FlagSaver saver;
  absl::SetFlag(&FLAGS_silent_init, true);
  CaptureStderr();
  ABSL_RAW_LOG(INFO, "quiet");
  ABSL_RAW_LOG(ERROR, "loud");
  const std::string out = GetCapturedStderr();
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("quiet")));
  EXPECT_THAT(out, testing::HasSubstr("RAW: loud"));
}

}  // namespace
