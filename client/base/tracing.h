// Timed spans of work turned into trace events for a trace recorder.
//
// Code opens a span with a name, optional key/value arguments and its Location, and holds the
// returned ombrel::Trace while the work runs; when the last copy of the handle is released the span
// ends, on whatever thread releases it. A span can write FINE log lines at its beginning and end
// (when its file's threshold allows FINE), report the begin and end of a field event to the
// recorder, and emit BEGIN and END trace events with real-time and thread-CPU timestamps relative to
// the tracer's creation. Threads announce their names with RecordNewThread when they start.
//
//   ombrel::Trace trace = ombrel::StartTrace(tracer, "Fetch", {{"id", id}}, OMBREL_FROM_HERE);
//   ...
//   trace.SetSuccess(true);
//
// Threading: spans are opened and closed on any thread. The recorder is looked up under the
// tracer's mutex for each begin, end and thread record and called after the mutex is released, so
// its operations may run on several threads at once. A span's own fields are not locked: its owner
// calls SetSuccess and AddArguments before releasing it. A Tracer must outlive its spans.

#ifndef CLIENT_BASE_TRACING_H_
#define CLIENT_BASE_TRACING_H_

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "client/base/clock.h"
#include "client/base/location.h"

namespace ombrel {

class TraceEvent;
enum FieldEvent : int;

// Key/value arguments of a span, in the order given.
using TraceArgs = std::vector<std::pair<std::string, std::string>>;

// Receives what tracers produce. Implementations must accept calls from several threads at once.
class TraceRecorder {
 public:
  virtual ~TraceRecorder() = default;
  // One finished event.
  virtual void AddTraceEvent(const TraceEvent& event) = 0;
  virtual void BeginFieldEvent(FieldEvent event, uint64_t trace_id) = 0;
  virtual void EndFieldEvent(FieldEvent event, bool success, uint64_t trace_id) = 0;
};

class Tracer;

// One span; shared by the copies of its Trace handles. Begins in Begin (called right after
// construction), ends in its destructor.
class TraceImpl {
 public:
  TraceImpl(const Location& location, std::string name, TraceArgs args, Tracer* tracer,
            int field_event);
  ~TraceImpl();

  TraceImpl(const TraceImpl&) = delete;
  TraceImpl& operator=(const TraceImpl&) = delete;

  void Begin();
  void SetSuccess(bool success) { success_ = success; }
  void AddArguments(TraceArgs args);

  uint64_t id() const { return id_; }
  const std::string& name() const { return name_; }

 private:
  void End();

  Location location_;
  int file_threshold_;
  std::string name_;
  TraceArgs args_;
  uint64_t id_;
  Tracer* tracer_;
  int field_event_;
  ThreadCpuTimer cpu_timer_;
  SteadyTimePoint steady_start_;
  bool success_ = false;
  bool begun_ = false;
};

// A handle to a span, or nothing (tracing off, or no tracer). Copies share the span; releasing the
// last copy ends it.
class Trace {
 public:
  Trace() = default;
  explicit Trace(std::shared_ptr<TraceImpl> impl) : impl_(std::move(impl)) {}

  // Marks the span's outcome, reported with the end of a field event. No-op on an empty handle.
  void SetSuccess(bool success);
  // Adds arguments that appear on the END event. No-op on an empty handle.
  void AddArguments(TraceArgs args);
  // Ends the span now if this was its last handle.
  void Reset() { impl_.reset(); }

  bool empty() const { return impl_ == nullptr; }
  explicit operator bool() const { return impl_ != nullptr; }
  // The span's id; 0 for an empty handle.
  uint64_t id() const { return impl_ ? impl_->id() : 0; }

 private:
  std::shared_ptr<TraceImpl> impl_;
};

class Tracer {
 public:
  // A new tracer with tracing and field-event recording off, recording into `recorder`.
  static std::unique_ptr<Tracer> Create(std::weak_ptr<TraceRecorder> recorder);

  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;

  // Turns tracing on while the recorder is still alive.
  void EnableTracing();
  void DisableTracing();
  // Turns field-event recording on (while the recorder is alive) or off.
  void SetFieldEventRecording(bool on);

  bool tracing_enabled() const { return tracing_enabled_.load(); }
  bool field_events_enabled() const { return field_events_enabled_.load(); }

  // With tracing off: an empty handle after one atomic load. Otherwise a new span, begun at once.
  Trace StartTrace(std::string name, TraceArgs args, const Location& location);

  // With both switches off: an empty handle. Otherwise a span named after the enum value (empty
  // for a number without a name) that also reports the field event's begin and end.
  Trace StartFieldEventTrace(FieldEvent event, TraceArgs args, const Location& location);

  // Announces a thread's name (called on the new thread as it starts). A null `thread` stands for
  // the tracer's creating thread. The first call of a tracer first labels the creating thread
  // "Ombrel".
  void RecordNewThread(const std::string& thread_name, pthread_t thread, SteadyTimePoint when);

 private:
  friend class TraceImpl;

  explicit Tracer(std::weak_ptr<TraceRecorder> recorder);

  // The recorder if it is still alive, looked up under the mutex.
  std::shared_ptr<TraceRecorder> LockRecorder();

  ThreadCpuTimer cpu_timer_;
  SteadyTimePoint steady_start_;
  pthread_t creator_thread_;
  std::atomic<bool> tracing_enabled_{false};
  std::atomic<bool> field_events_enabled_{false};
  absl::Mutex mutex_;
  bool thread_recorded_ ABSL_GUARDED_BY(mutex_) = false;
  std::weak_ptr<TraceRecorder> recorder_ ABSL_GUARDED_BY(mutex_);
};

// Tracer::StartTrace, or an empty handle for a null tracer.
Trace StartTrace(Tracer* tracer, std::string name, TraceArgs args, const Location& location);

}  // namespace ombrel

#endif  // CLIENT_BASE_TRACING_H_
