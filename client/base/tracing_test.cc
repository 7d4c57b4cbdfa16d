#include "client/base/tracing.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/base/fake_instrumentation_provider.h"
#include "client/base/logging.h"
#include "client/proto/field_event.pb.h"
#include "client/proto/trace_event.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using FakeRecorder = FakeInstrumentationProvider;

constexpr Location kSpanLocation{"Fetch", "tracing_span.cc", 31};

class TracerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_level_ = GetGlobalLogLevel();
    SetGlobalLogLevel(static_cast<int>(LogLevel::INFO));
    recorder_ = std::make_shared<FakeRecorder>();
    Logger::SetInstrumentationProvider(recorder_);
    tracer_ = Tracer::Create(recorder_);
  }
  void TearDown() override {
    tracer_.reset();
    recorder_.reset();
    SetGlobalLogLevel(saved_level_);
  }

  std::shared_ptr<FakeRecorder> recorder_;
  std::unique_ptr<Tracer> tracer_;
  int saved_level_ = 1;
};

TEST_F(TracerTest, TracingOffGivesEmptyHandlesAndNothingElse) {
  Trace trace = tracer_->StartTrace("Fetch", {{"k", "v"}}, kSpanLocation);
  EXPECT_TRUE(trace.empty());
  trace.SetSuccess(true);
  trace.AddArguments({{"a", "b"}});
  trace = tracer_->StartFieldEventTrace(TIRSA_FILES_GET, {}, kSpanLocation);
  EXPECT_TRUE(trace.empty());
  trace.Reset();
  EXPECT_TRUE(StartTrace(nullptr, "x", {}, kSpanLocation).empty());
  EXPECT_TRUE(recorder_->events.empty());
  EXPECT_TRUE(recorder_->field_calls.empty());
  EXPECT_TRUE(recorder_->texts().empty());
}

TEST_F(TracerTest, SpanEmitsBeginAndEndWithTheirArguments) {
  tracer_->EnableTracing();
  Trace trace = StartTrace(tracer_.get(), "Fetch", {{"id", "7"}, {"kind", "file"}}, kSpanLocation);
  ASSERT_FALSE(trace.empty());
  trace.AddArguments({{"bytes", "12"}});
  trace.AddArguments({{"status", "ok"}});
  const uint64_t id = trace.id();
  trace.Reset();

  ASSERT_EQ(recorder_->events.size(), 2u);
  const TraceEvent& begin = recorder_->events[0];
  EXPECT_EQ(begin.type(), TraceEvent::BEGIN);
  EXPECT_EQ(begin.id(), id);
  EXPECT_EQ(begin.name(), "Fetch");
  EXPECT_EQ(begin.thread_id(), static_cast<uint64_t>(pthread_self()));
  EXPECT_EQ(begin.location().file(), "tracing_span.cc");
  EXPECT_EQ(begin.location().identifier(), "Fetch");
  EXPECT_EQ(begin.location().line(), 31);
  ASSERT_EQ(begin.arg_size(), 2);
  EXPECT_EQ(begin.arg(0).key(), "id");
  EXPECT_EQ(begin.arg(1).value(), "file");
  EXPECT_FALSE(begin.has_parent_id());

  const TraceEvent& end = recorder_->events[1];
  EXPECT_EQ(end.type(), TraceEvent::END);
  EXPECT_EQ(end.id(), id);
  EXPECT_FALSE(end.has_name());
  EXPECT_FALSE(end.has_location());
  ASSERT_EQ(end.arg_size(), 2);
  EXPECT_EQ(end.arg(0).key(), "bytes");
  EXPECT_EQ(end.arg(1).key(), "status");
  EXPECT_GE(end.wall_timestamp_usec(), begin.wall_timestamp_usec());
}

TEST_F(TracerTest, IdsIncreaseAcrossTracers) {
  auto other = Tracer::Create(recorder_);
  tracer_->EnableTracing();
  other->EnableTracing();
  Trace a = tracer_->StartTrace("a", {}, kSpanLocation);
  Trace b = other->StartTrace("b", {}, kSpanLocation);
  Trace c = tracer_->StartTrace("c", {}, kSpanLocation);
  EXPECT_LT(a.id(), b.id());
  EXPECT_LT(b.id(), c.id());
}

TEST_F(TracerTest, EndIsSentOnlyForSpansThatBegan) {
  tracer_->SetFieldEventRecording(true);
  tracer_->EnableTracing();
  Trace switched_off = tracer_->StartTrace("off_later", {}, kSpanLocation);
  tracer_->DisableTracing();
  // Began without a BEGIN event: tracing was off, only field events were on.
  Trace never_begun = tracer_->StartFieldEventTrace(TIRSA_FILES_LIST, {}, kSpanLocation);
  tracer_->EnableTracing();
  switched_off.Reset();
  never_begun.Reset();

  std::vector<std::pair<int, std::string>> seen;
  for (const TraceEvent& event : recorder_->events) seen.emplace_back(event.type(), event.name());
  EXPECT_THAT(seen, ElementsAre(std::make_pair(TraceEvent::BEGIN, std::string("off_later")),
                                std::make_pair(TraceEvent::END, std::string())));
}

TEST_F(TracerTest, FieldEventsReportBeginEndAndSuccess) {
  tracer_->SetFieldEventRecording(true);
  Trace ok = tracer_->StartFieldEventTrace(TIRSA_FILES_GET, {}, kSpanLocation);
  ok.SetSuccess(true);
  const uint64_t ok_id = ok.id();
  ok.Reset();
  Trace failed = tracer_->StartFieldEventTrace(static_cast<FieldEvent>(9999), {}, kSpanLocation);
  const uint64_t failed_id = failed.id();
  failed.Reset();

  EXPECT_TRUE(recorder_->events.empty());
  ASSERT_EQ(recorder_->field_calls.size(), 4u);
  EXPECT_TRUE(recorder_->field_calls[0].begin);
  EXPECT_EQ(recorder_->field_calls[0].event, TIRSA_FILES_GET);
  EXPECT_EQ(recorder_->field_calls[0].id, ok_id);
  EXPECT_FALSE(recorder_->field_calls[1].begin);
  EXPECT_TRUE(recorder_->field_calls[1].success);
  EXPECT_EQ(recorder_->field_calls[3].id, failed_id);
  EXPECT_FALSE(recorder_->field_calls[3].success);
}

TEST_F(TracerTest, FieldEventSpansAreNamedAfterTheEnumValue) {
  tracer_->EnableTracing();
  tracer_->StartFieldEventTrace(TIRSA_FILES_GET, {}, kSpanLocation).Reset();
  tracer_->StartFieldEventTrace(static_cast<FieldEvent>(9999), {}, kSpanLocation).Reset();
  ASSERT_EQ(recorder_->events.size(), 4u);
  EXPECT_EQ(recorder_->events[0].name(), "TIRSA_FILES_GET");
  EXPECT_EQ(recorder_->events[2].name(), "");
  // Field events stay off: tracing alone does not report them.
  EXPECT_TRUE(recorder_->field_calls.empty());
}

TEST_F(TracerTest, FirstThreadRecordLabelsTheCreatingThread) {
  const SteadyTimePoint when = SteadyNow();
  std::thread([&] { tracer_->RecordNewThread("worker", pthread_self(), when); }).join();
  tracer_->RecordNewThread("second", pthread_t{42}, when);

  ASSERT_EQ(recorder_->events.size(), 3u);
  EXPECT_EQ(recorder_->events[0].type(), TraceEvent::THREAD_NAME);
  EXPECT_EQ(recorder_->events[0].name(), "Ombrel");
  EXPECT_EQ(recorder_->events[0].thread_id(), static_cast<uint64_t>(pthread_self()));
  EXPECT_EQ(recorder_->events[1].name(), "worker");
  EXPECT_EQ(recorder_->events[1].wall_timestamp_usec(),
            static_cast<uint64_t>(SteadyNanos(when) / 1000));
  EXPECT_EQ(recorder_->events[2].name(), "second");
  EXPECT_EQ(recorder_->events[2].thread_id(), 42u);
  EXPECT_LT(recorder_->events[0].id(), recorder_->events[1].id());
}

TEST_F(TracerTest, FineThresholdLogsBeginArgumentsAndEnd) {
  Logger::SetModuleLogLevel("tracing_span", static_cast<int>(LogLevel::FINE));
  SetGlobalLogLevel(static_cast<int>(LogLevel::FINE));  // The end line follows the empty name.
  tracer_->EnableTracing();
  Trace trace = tracer_->StartTrace("Fetch", {{"id", "7"}}, kSpanLocation);
  const std::string id = std::to_string(trace.id());
  trace.Reset();
  ASSERT_EQ(recorder_->texts().size(), 3u);
  EXPECT_THAT(recorder_->texts()[0], HasSubstr(" tracing_span.cc:31:Fetch > Fetch[" + id + "]"));
  EXPECT_THAT(recorder_->texts()[1], HasSubstr(" tracing_span.cc:31:Fetch : id = 7"));
  EXPECT_THAT(recorder_->texts()[2], HasSubstr(" :trace_end < Fetch[" + id + "] "));
  EXPECT_THAT(recorder_->texts()[2], ::testing::MatchesRegex(".*\\] [0-9]+\\.[0-9]\\(wall\\) [0-9]+\\.[0-9]\\(cpu\\)"));

  // With an INFO threshold the span logs nothing.
  Logger::SetModuleLogLevel("tracing_quiet", static_cast<int>(LogLevel::INFO));
  recorder_->lines.clear();
  tracer_->StartTrace("Quiet", {{"a", "b"}}, Location{"Q", "tracing_quiet.cc", 1}).Reset();
  EXPECT_TRUE(recorder_->texts().empty());
}

TEST_F(TracerTest, RecorderGoneLogsErrorsAndRecordsNothing) {
  tracer_->EnableTracing();
  tracer_->SetFieldEventRecording(true);
  Trace open = tracer_->StartFieldEventTrace(TIRSA_FILES_GET, {}, kSpanLocation);
  auto logger_sink = std::make_shared<FakeRecorder>();
  Logger::SetInstrumentationProvider(logger_sink);
  std::weak_ptr<FakeRecorder> gone = recorder_;
  const size_t events_before = recorder_->events.size();
  EXPECT_EQ(events_before, 1u);
  recorder_.reset();
  ASSERT_TRUE(gone.expired());

  open.Reset();
  Trace late = tracer_->StartTrace("late", {}, kSpanLocation);
  late.Reset();
  tracer_->RecordNewThread("t", pthread_t{1}, SteadyNow());
  tracer_->EnableTracing();
  EXPECT_FALSE(tracer_->tracing_enabled());

  EXPECT_THAT(logger_sink->texts(),
              ElementsAre(HasSubstr(" tracing:126:End Ending trace events beyond trace recorder's lifetime."),
                          HasSubstr(" tracing:83:Begin Beginning trace events beyond"),
                          HasSubstr(" tracing:126:End Ending trace events"),
                          HasSubstr(" tracing:244:RecordNewThread Recording new thread beyond")));
  EXPECT_TRUE(logger_sink->events.empty());
  EXPECT_TRUE(logger_sink->field_calls.empty());
}

TEST_F(TracerTest, SpansEndOnTheThreadThatReleasesThem) {
  tracer_->EnableTracing();
  Trace trace = tracer_->StartTrace("moved", {}, kSpanLocation);
  pthread_t ender{};
  std::thread([&ender, moved = std::move(trace)]() mutable {
    ender = pthread_self();
    moved.Reset();
  }).join();
  ASSERT_EQ(recorder_->events.size(), 2u);
  EXPECT_EQ(recorder_->events[1].thread_id(), static_cast<uint64_t>(ender));
}

}  // namespace
}  // namespace ombrel
