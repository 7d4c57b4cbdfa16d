#include "fs/common/instrumentation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "client/base/file_system.h"
#include "client/base/logging.h"
#include "client/base/thread.h"
#include "client/proto/field_event.pb.h"
#include "fs/common/test_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/condition_wait_for_test.h"

namespace ombrel::fs {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

std::unique_ptr<InstrumentationProvider> Create() {
  return CreateInstrumentationProvider(OMBREL_FROM_HERE, "plenko_fs", 0);
}

std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  filesystem::ListDir(dir, &names);
  return names;
}

TEST(InstrumentationTest, LogFileStartsWithBannerAndHoldsLaterLines) {
  TestDir config;
  {
    auto provider = Create();
    OMBREL_LOG(INFO) << "before the file";
    ASSERT_EQ(provider->LogToFile(config.path()), plenko::ds::SUCCESS);
    OMBREL_LOG(INFO) << "into the file";
    OMBREL_LOG(ERROR) << "an error";
  }
  const std::string text = TestDir::ReadAll(config.Join("Logs/plenko_fs.txt"));
  EXPECT_THAT(text, StartsWith("-------------------------------------\nplenko_fs log started\nversion: 43.0.8.0\n"
                               "-------------------------------------\n"));
  EXPECT_THAT(text, Not(HasSubstr("log started, version")));
  EXPECT_THAT(text, Not(HasSubstr("before the file")));
  EXPECT_THAT(text, testing::ContainsRegex("\n[0-9-]+T[0-9:.]+ZI \\[[^\n]*into the file\n"));
  EXPECT_THAT(text, testing::ContainsRegex("ZE \\[[^\n]*an error\n"));

  struct stat info;
  ASSERT_EQ(stat(config.Join("Logs").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(config.Join("Logs/plenko_fs.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The next start rolls the file aside and begins a new one.
  { ASSERT_EQ(Create()->LogToFile(config.path()), plenko::ds::SUCCESS); }
  EXPECT_THAT(ListNames(config.Join("Logs")),
              testing::UnorderedElementsAre("plenko_fs.txt", "plenko_fs_1.txt"));
}

TEST(InstrumentationTest, WithoutLogToFileNothingIsWritten) {
  TestDir config;
  { auto provider = Create(); OMBREL_LOG(INFO) << "console only"; }
  EXPECT_TRUE(ListNames(config.path()).empty());
}

TEST(InstrumentationTest, RegularFileNamedLogsFailsLogToFile) {
  TestDir config;
  { std::ofstream(config.Join("Logs")) << "in the way"; }
  auto provider = Create();
  EXPECT_EQ(provider->LogToFile(config.path()), plenko::ds::GENERIC_ERROR);
}

// Waits until the file at `path` contains `text`, for at most ten seconds.
bool WaitForFileToContain(const std::string& path, const std::string& text) {
  return PollUntil([&] { return TestDir::ReadAll(path).find(text) != std::string::npos; },
                   absl::Seconds(10));
}

TEST(InstrumentationTest, CapturedStderrIsLoggedUntilOurOwnMarkerAndRestored) {
  TestDir config;
  struct stat before;
  ASSERT_EQ(fstat(STDERR_FILENO, &before), 0);
  const std::string log = config.Join("Logs/plenko_fs.txt");
  {
    auto provider = Create();
    provider->RedirectStderrToLog(LogLevel::ERROR);
    // Runs after the capture request on the log-writer thread, so the capture is in place.
    ASSERT_EQ(provider->LogToFile(config.path()), plenko::ds::SUCCESS);
    fputs("first captured line\n", stderr);
    // The marker text written by anyone else is an ordinary line and must not end the capture.
    fputs("Shutting down Zarnok Plenko stderr\n", stderr);
    fputs((std::string(1023, 'a') + std::string(1023, 'b') + std::string(954, 'c') + "\n").c_str(), stderr);
    fputs("last captured line\n", stderr);
    ASSERT_TRUE(WaitForFileToContain(log, "last captured line\n"));
    fputs("partial line without an end", stderr);
  }
  const std::string text = TestDir::ReadAll(log);
  EXPECT_THAT(text, testing::ContainsRegex("ZE [^\n]*stderr:[^\n]*first captured line\n"));
  EXPECT_THAT(text, testing::ContainsRegex("ZE [^\n]*Shutting down Zarnok Plenko stderr\n"));
  EXPECT_THAT(text, HasSubstr(std::string(1023, 'a') + "\n"));
  EXPECT_THAT(text, HasSubstr(std::string(1023, 'b') + "\n"));
  EXPECT_THAT(text, HasSubstr(" " + std::string(954, 'c') + "\n"));

  struct stat after;
  ASSERT_EQ(fstat(STDERR_FILENO, &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_dev, before.st_dev);
}

TEST(InstrumentationTest, StderrThresholdSilencesCapturedLines) {
  TestDir config;
  const std::string log = config.Join("Logs/plenko_fs.txt");
  {
    auto provider = Create();
    // After the provider exists: a Logger cleaned up by an earlier provider ignores module levels.
    Logger::SetModuleLogLevel("stderr", kLogThresholdSilent);
    provider->RedirectStderrToLog(LogLevel::ERROR);
    ASSERT_EQ(provider->LogToFile(config.path()), plenko::ds::SUCCESS);
    fputs("muted by threshold\n", stderr);
    OMBREL_LOG(ERROR) << "sentinel after the silenced line";
    ASSERT_TRUE(WaitForFileToContain(log, "sentinel after the silenced line"));
  }
  EXPECT_THAT(TestDir::ReadAll(log), Not(HasSubstr("muted by threshold")));
}

class RecordingReceiver : public FieldEventReceiver {
 public:
  void BeginFieldEvent(FieldEvent, uint64_t) override { ++begins; }
  void EndFieldEvent(FieldEvent, bool success, uint64_t) override {
    ++ends;
    last_success = success;
  }
  std::atomic<int> begins{0};
  std::atomic<int> ends{0};
  std::atomic<bool> last_success{false};
};

TEST(InstrumentationTest, StartupTraceHoldsClosedSpansAndThreadNames) {
  TestDir config;
  RecordingReceiver receiver;
  {
    auto provider = Create();
    ASSERT_EQ(provider->LogToFile(config.path()), plenko::ds::SUCCESS);
    auto account = provider->CreateAccountTraceRecorder(&receiver);
    EXPECT_FALSE(account->tracer()->tracing_enabled());
    provider->BeginStartupTrace();
    EXPECT_TRUE(account->tracer()->tracing_enabled());
    { Trace span = StartTrace(provider->GetTracer(), "ClosedSpan", {{"k", "v"}}, OMBREL_FROM_HERE); }
    Trace open_span = StartTrace(provider->GetTracer(), "StillOpen", {}, OMBREL_FROM_HERE);
    {
      Trace field = account->tracer()->StartFieldEventTrace(static_cast<FieldEvent>(0), {}, OMBREL_FROM_HERE);
      field.SetSuccess(true);
    }
    provider->WriteStartupTrace();
    EXPECT_FALSE(account->tracer()->tracing_enabled());
    open_span.Reset();
    provider->WriteStartupTrace();  // tracing is off: no second file
  }
  std::vector<std::string> traces;
  for (const auto& name : ListNames(config.Join("Logs"))) {
    if (name.rfind("startup_trace_", 0) == 0) traces.push_back(name);
  }
  ASSERT_EQ(traces.size(), 1u);
  const std::string json = TestDir::ReadAll(config.Join("Logs/" + traces[0]));
  EXPECT_THAT(json, HasSubstr("\"name\":\"ClosedSpan\""));
  EXPECT_THAT(json, HasSubstr("\"k\":\"v\""));
  EXPECT_THAT(json, Not(HasSubstr("StillOpen")));
  EXPECT_EQ(receiver.begins.load(), receiver.ends.load());
}

TEST(InstrumentationTest, RequestedTraceIsPrivateFileInLogsFolder) {
  TestDir config;
  {
    auto provider = Create();
    ASSERT_EQ(provider->LogToFile(config.path()), plenko::ds::SUCCESS);
    provider->EnableTracing();
    { Trace span = StartTrace(provider->GetTracer(), "Requested", {}, OMBREL_FROM_HERE); }
    provider->DisableTracing();
  }
  const std::string path = config.Join("Logs/plenko_fs_trace");
  EXPECT_THAT(TestDir::ReadAll(path), HasSubstr("\"name\":\"Requested\""));
  struct stat info;
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(InstrumentationTest, TraceFileRefusesPlantedLink) {
  TestDir config;
  ASSERT_EQ(mkdir(config.Join("Logs").c_str(), 0700), 0);
  ASSERT_EQ(symlink(config.Join("victim").c_str(), config.Join("Logs/plenko_fs_trace").c_str()), 0);
  {
    auto provider = Create();
    ASSERT_EQ(provider->LogToFile(config.path()), plenko::ds::SUCCESS);
    provider->EnableTracing();
    provider->DisableTracing();
  }
  struct stat info;
  EXPECT_NE(stat(config.Join("victim").c_str(), &info), 0);
}

TEST(InstrumentationTest, MinidumpCallback) {
  auto provider = Create();
  provider->TakeMinidump();  // no callback: only an error line
  int calls = 0;
  provider->SetMinidumpCallback([&calls] { ++calls; });
  provider->TakeMinidump();
  EXPECT_EQ(calls, 1);
  provider->SetMinidumpCallback(nullptr);
  provider->TakeMinidump();
  EXPECT_EQ(calls, 1);
}

TEST(InstrumentationDeathTest, ShutdownWithLiveThreadAborts) {
  EXPECT_DEATH(
      {
        auto provider = Create();
        Thread straggler("straggler", nullptr);
        provider->Shutdown();
      },
      "still running");
}

TEST(InstrumentationDeathTest, FieldEventsOnProcessTracerAbort) {
  EXPECT_DEATH({ Create()->BeginFieldEvent(static_cast<FieldEvent>(0), 1); }, "");
}

}  // namespace
}  // namespace ombrel::fs
