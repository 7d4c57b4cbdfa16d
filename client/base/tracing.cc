#include "client/base/tracing.h"

#include <atomic>
#include <utility>

#include "absl/strings/str_format.h"
#include "absl/time/time.h"
#include "client/base/logging.h"
#include "client/proto/field_event.pb.h"
#include "client/proto/trace_event.pb.h"

namespace ombrel {
namespace {

// Process-wide: ids are unique across every tracer and increase in creation order.
std::atomic<uint64_t> g_next_trace_id{1};

uint64_t NextTraceId() { return g_next_trace_id.fetch_add(1); }

// Unsigned on the wire: a negative difference (a span on another thread than the tracer's creator
// can have spent less CPU time) is stored as its two's complement.
uint64_t Micros(absl::Duration d) { return static_cast<uint64_t>(absl::ToInt64Microseconds(d)); }

bool FineIsOnForFile(const char* file) {
  return internal::LoadThreshold(GetLogLevelForFile(file)) < static_cast<int>(LogLevel::INFO);
}

std::string FieldEventName(FieldEvent event) {
  const google::protobuf::EnumValueDescriptor* value =
      FieldEvent_descriptor()->FindValueByNumber(event);
  return value == nullptr ? std::string() : value->name();
}

}  // namespace

TraceImpl::TraceImpl(const Location& location, std::string name, TraceArgs args, Tracer* tracer,
                     int field_event)
    : location_(location),
      file_threshold_(internal::LoadThreshold(GetLogLevelForFile(location.file_name))),
      name_(std::move(name)),
      args_(std::move(args)),
      id_(NextTraceId()),
      tracer_(tracer),
      field_event_(field_event),
      steady_start_(SteadyNow()) {}

TraceImpl::~TraceImpl() { End(); }

void TraceImpl::Begin() {
  std::shared_ptr<TraceRecorder> recorder = tracer_->LockRecorder();
  if (recorder == nullptr) {
    static constexpr Location kBegin{"Begin", "tracing", 83};
    OMBREL_LOG_WITH_LOCATION(ERROR, kBegin)
        << "Beginning trace events beyond trace recorder's lifetime.";
    return;
  }
  if (file_threshold_ < static_cast<int>(LogLevel::INFO)) {
    const int* cell = GetLogLevelForFile(location_.file_name);
    const std::string* tag = internal::CurrentLogSubsystem();
    if (internal::LoadThreshold(cell) < static_cast<int>(LogLevel::INFO)) {
      LogMessage(&location_, LogLevel::FINE, tag).stream() << "> " << name_ << "[" << id_ << "]";
    }
    for (const auto& [key, value] : args_) {
      if (internal::LoadThreshold(cell) < static_cast<int>(LogLevel::INFO)) {
        LogMessage(&location_, LogLevel::FINE, tag).stream() << ": " << key << " = " << value;
      }
    }
  }
  if (tracer_->field_events_enabled_.load() && field_event_ != 0) {
    recorder->BeginFieldEvent(static_cast<FieldEvent>(field_event_), id_);
  }
  if (!tracer_->tracing_enabled_.load()) return;
  TraceEvent event;
  event.set_type(TraceEvent::BEGIN);
  event.set_id(id_);
  event.set_name(name_);
  event.set_thread_id(static_cast<uint64_t>(GetCurrentThreadId()));
  event.set_wall_timestamp_usec(Micros(SteadyDurationBetween(steady_start_, tracer_->steady_start_)));
  event.set_cpu_timestamp_usec(Micros(cpu_timer_.GetStart() - tracer_->cpu_timer_.GetStart()));
  TraceLocation* location = event.mutable_location();
  location->set_file(location_.file_name == nullptr ? "" : location_.file_name);
  location->set_line(location_.line);
  location->set_identifier(location_.function_name == nullptr ? "" : location_.function_name);
  for (auto& [key, value] : args_) {
    TraceEventArgument* arg = event.add_arg();
    arg->set_key(std::move(key));
    arg->set_value(std::move(value));
  }
  args_.clear();
  begun_ = true;
  recorder->AddTraceEvent(event);
}

void TraceImpl::AddArguments(TraceArgs args) {
  if (args_.empty()) {
    args_ = std::move(args);
    return;
  }
  for (auto& arg : args) args_.push_back(std::move(arg));
}

void TraceImpl::End() {
  std::shared_ptr<TraceRecorder> recorder = tracer_->LockRecorder();
  if (recorder == nullptr) {
    static constexpr Location kEnd{"End", "tracing", 126};
    OMBREL_LOG_WITH_LOCATION(ERROR, kEnd) << "Ending trace events beyond trace recorder's lifetime.";
    return;
  }
  const absl::Duration wall = ElapsedSince(steady_start_);
  const absl::Duration cpu = cpu_timer_.Elapsed();
  if (file_threshold_ < static_cast<int>(LogLevel::INFO) && FineIsOnForFile("")) {
    static constexpr Location kTraceEnd{"trace_end", "", 0};
    LogMessage(&kTraceEnd, LogLevel::FINE, internal::CurrentLogSubsystem()).stream()
        << "< " << name_ << "[" << id_ << "] "
        << absl::StrFormat("%.01f(wall) %.01f(cpu)", absl::ToDoubleMilliseconds(wall),
                           absl::ToDoubleMilliseconds(cpu));
  }
  if (tracer_->field_events_enabled_.load() && field_event_ != 0) {
    recorder->EndFieldEvent(static_cast<FieldEvent>(field_event_), success_, id_);
  }
  if (!begun_) return;
  TraceEvent event;
  event.set_type(TraceEvent::END);
  event.set_id(id_);
  event.set_thread_id(static_cast<uint64_t>(GetCurrentThreadId()));
  event.set_wall_timestamp_usec(
      Micros(SteadyDurationBetween(steady_start_, tracer_->steady_start_) + wall));
  event.set_cpu_timestamp_usec(Micros(cpu_timer_.GetStart() - tracer_->cpu_timer_.GetStart() + cpu));
  for (auto& [key, value] : args_) {
    TraceEventArgument* arg = event.add_arg();
    arg->set_key(std::move(key));
    arg->set_value(std::move(value));
  }
  recorder->AddTraceEvent(event);
}

void Trace::SetSuccess(bool success) {
  if (impl_ != nullptr) impl_->SetSuccess(success);
}

void Trace::AddArguments(TraceArgs args) {
  if (impl_ != nullptr) impl_->AddArguments(std::move(args));
}

std::unique_ptr<Tracer> Tracer::Create(std::weak_ptr<TraceRecorder> recorder) {
  return std::unique_ptr<Tracer>(new Tracer(std::move(recorder)));
}

Tracer::Tracer(std::weak_ptr<TraceRecorder> recorder)
    : steady_start_(SteadyNow()),
      creator_thread_(GetCurrentThreadId()),
      recorder_(std::move(recorder)) {}

std::shared_ptr<TraceRecorder> Tracer::LockRecorder() {
  absl::MutexLock lock(&mutex_);
  return recorder_.lock();
}

void Tracer::EnableTracing() {
  absl::MutexLock lock(&mutex_);
  tracing_enabled_.store(!recorder_.expired());
}

void Tracer::DisableTracing() { tracing_enabled_.exchange(false); }

void Tracer::SetFieldEventRecording(bool on) {
  absl::MutexLock lock(&mutex_);
  field_events_enabled_.store(on && !recorder_.expired());
}

Trace Tracer::StartTrace(std::string name, TraceArgs args, const Location& location) {
  if (!tracing_enabled_.load()) return Trace();
  auto impl = std::make_shared<TraceImpl>(location, std::move(name), std::move(args), this, 0);
  impl->Begin();
  return Trace(std::move(impl));
}

Trace Tracer::StartFieldEventTrace(FieldEvent event, TraceArgs args, const Location& location) {
  if (!tracing_enabled_.load() && !field_events_enabled_.load()) return Trace();
  auto impl = std::make_shared<TraceImpl>(location, FieldEventName(event), std::move(args), this,
                                          static_cast<int>(event));
  impl->Begin();
  return Trace(std::move(impl));
}

void Tracer::RecordNewThread(const std::string& thread_name, pthread_t thread,
                             SteadyTimePoint when) {
  std::shared_ptr<TraceRecorder> recorder = LockRecorder();
  if (recorder == nullptr) {
    static constexpr Location kRecordNewThread{"RecordNewThread", "tracing", 244};
    OMBREL_LOG_WITH_LOCATION(ERROR, kRecordNewThread)
        << "Recording new thread beyond trace recorder's lifetime.";
    return;
  }
  bool was_recorded;
  {
    absl::MutexLock lock(&mutex_);
    was_recorded = thread_recorded_;
    thread_recorded_ = true;
  }
  if (thread == pthread_t{}) {
    thread = creator_thread_;
  } else if (!was_recorded) {
    RecordNewThread("Ombrel", pthread_t{}, steady_start_);
  }
  TraceEvent event;
  event.set_type(TraceEvent::THREAD_NAME);
  event.set_id(NextTraceId());
  event.set_thread_id(static_cast<uint64_t>(thread));
  event.set_wall_timestamp_usec(static_cast<uint64_t>(SteadyNanos(when) / 1000));
  event.set_name(thread_name);
  recorder->AddTraceEvent(event);
}

Trace StartTrace(Tracer* tracer, std::string name, TraceArgs args, const Location& location) {
  if (tracer == nullptr) return Trace();
  return tracer->StartTrace(std::move(name), std::move(args), location);
}

}  // namespace ombrel
