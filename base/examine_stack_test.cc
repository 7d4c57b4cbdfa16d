#include "base/examine_stack.h"

#include <signal.h>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/strings/str_split.h"
#include "base/signal_handler.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

ABSL_ATTRIBUTE_NOINLINE std::string StackOfNamedFunction() { return base::CurrentStackTrace(); }

TEST(ExamineStackTest, CurrentStackTraceIsSymbolized) {
  const std::string trace = StackOfNamedFunction();
  EXPECT_THAT(trace, testing::StartsWith("Stack trace:\n    @ "));
  EXPECT_THAT(trace, testing::HasSubstr("StackOfNamedFunction"));
}

TEST(ExamineStackTest, UnsymbolizedLinesAreTwentyFiveCharacters) {
  absl::FlagSaver saver;
  absl::SetFlag(&FLAGS_symbolize_stacktrace, false);
  std::string out;
  base::DumpStackTrace(0, base::DebugWriteToString, &out);
  ASSERT_FALSE(out.empty());
  for (absl::string_view line : absl::StrSplit(out, '\n', absl::SkipEmpty())) {
    EXPECT_EQ(line.size() + 1, 25u) << line;
    EXPECT_THAT(std::string(line), testing::StartsWith("    @ "));
  }
}

TEST(ExamineStackTest, UnknownAddressesPrintUnknown) {
  void* frames[] = {reinterpret_cast<void*>(0x10)};
  std::string out;
  base::DumpPCAndStackTrace(reinterpret_cast<void*>(0x20), frames, 1, base::DebugWriteToString,
                            &out);
  EXPECT_THAT(out, testing::MatchesRegex("PC: @ +0x20  \\(unknown\\)\n    @ +0x10  "
                                         "\\(unknown\\)\n"));
}

TEST(SignalSettingsTest, AlternateStackOnlyForFailureSignals) {
  for (int sig : {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGTERM}) {
    EXPECT_TRUE(base::UseAlternateStackForSignal(sig)) << sig;
  }
  for (int sig : {SIGINT, SIGUSR1, SIGPIPE, 29}) {
    EXPECT_FALSE(base::UseAlternateStackForSignal(sig)) << sig;
  }
  EXPECT_FALSE(base::UseAlternateSignalStacks());
  EXPECT_EQ(base::AlternateSignalStackSize() % 4096, 0u);
  EXPECT_GE(base::AlternateSignalStackSize(), 131072u);
}

TEST(SignalSettingsTest, NamedHandlerListDecidesByLastMatch) {
  absl::FlagSaver saver;
  EXPECT_FALSE(base::ShouldInstallDefaultSignalHandler("stackdump", SIGUSR2));
  absl::SetFlag(&FLAGS_install_signal_handlers, true);
  EXPECT_TRUE(base::ShouldInstallDefaultSignalHandler("stackdump", SIGUSR2));
  EXPECT_TRUE(base::UseAlternateSignalStacks());
  const std::string negated = "stackdump,-" + std::to_string(SIGUSR2);
  absl::SetFlag(&FLAGS_install_named_signal_handlers, negated);
  EXPECT_FALSE(base::ShouldInstallDefaultSignalHandler("stackdump", SIGUSR2));
  absl::SetFlag(&FLAGS_install_named_signal_handlers, ",,other");
  EXPECT_FALSE(base::ShouldInstallDefaultSignalHandler("stackdump", SIGUSR2));
}

TEST(SignalSettingsTest, NeverReplacesSomeoneElsesHandler) {
  absl::FlagSaver saver;
  absl::SetFlag(&FLAGS_install_signal_handlers, true);
  struct sigaction action {}, old {};
  action.sa_handler = [](int) {};
  ASSERT_EQ(sigaction(SIGUSR2, &action, &old), 0);
  EXPECT_FALSE(base::ShouldInstallDefaultSignalHandler("stackdump", SIGUSR2));
  sigaction(SIGUSR2, &old, nullptr);
}

TEST(ProcessDyingTest, MarkIsSetOnceAndStays) {
  EXPECT_FALSE(base::ProcessIsDying());
  EXPECT_EXIT(
      {
        base::SignalThatProcessIsDying();
        _exit(base::ProcessIsDying() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
