// The application's instrumentation provider: the one owner, per process, of everything that ends
// up on disk for diagnosis. It is the sink of the process-wide Logger (lines are written by its
// "log_writer_thread" to the console and the rolling log file of the Logs folder), it can capture
// the process's standard error into the log ("stderr_thread"), it records the trace events of the
// process-wide tracer and of one tracer per account and writes them as JSON trace files
// ("trace_writer_thread"), and it keeps the hook that writes a crash dump on request.
//
// Lifetime: created right after the configuration directory exists and destroyed last. Its
// shutdown aborts the process while any other ombrel::Thread is alive, so every other thread must
// be stopped first; it ends with Logger::Cleanup. Account tracers must be destroyed before it.

#ifndef FS_COMMON_INSTRUMENTATION_H_
#define FS_COMMON_INSTRUMENTATION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/base/instrumentation_provider.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/base/tracing.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel::fs {

class InstrumentationProvider;

// The account's end of field events: the begin and end of named sync-library operations that the
// account's tracer reports. Called on whatever thread ends or begins the span.
class FieldEventReceiver {
 public:
  virtual ~FieldEventReceiver() = default;
  virtual void BeginFieldEvent(FieldEvent event, uint64_t trace_id) = 0;
  virtual void EndFieldEvent(FieldEvent event, bool success, uint64_t trace_id) = 0;
};

// One account's tracer, recording into the provider. The tracer starts switched off; the provider
// switches it on at its next EnableTracing (and so can the tracer's owner). Destroying it removes
// the tracer from the provider first.
class AccountTracer {
 public:
  // `recorder` forwards events to `provider` and field events to the account; `provider` must
  // outlive this object.
  AccountTracer(std::shared_ptr<TraceRecorder> recorder, InstrumentationProvider* provider);
  ~AccountTracer();

  AccountTracer(const AccountTracer&) = delete;
  AccountTracer& operator=(const AccountTracer&) = delete;

  Tracer* tracer() const { return tracer_.get(); }

 private:
  std::shared_ptr<TraceRecorder> recorder_;
  std::unique_ptr<Tracer> tracer_;
  InstrumentationProvider* provider_;
};

class InstrumentationProvider : public ombrel::InstrumentationProvider {
 public:
  ~InstrumentationProvider() override = default;

  // Stops the provider's threads after writing every line queued so far, restores standard error,
  // closes the log file and cleans up the Logger. Aborts when another ombrel::Thread is alive.
  virtual void Shutdown() = 0;
  // The process-wide tracer (owned by the provider).
  virtual Tracer* GetTracer() = 0;
  // A tracer for one account, with `receiver` (not owned; must outlive the result) as the target
  // of its field events.
  virtual std::unique_ptr<AccountTracer> CreateAccountTraceRecorder(FieldEventReceiver* receiver) = 0;
  // Captures standard error: every line written to it becomes a log line of `severity`. Start-up
  // only, once; returns at once.
  virtual void RedirectStderrToLog(LogLevel severity) = 0;
  // Rolls the previous run's file aside and logs to "<config>/Logs/<role>.txt" from now on; an
  // empty directory keeps logging on the console only. Blocks until the log-writer thread has done
  // it; never call it on that thread.
  virtual plenko::ds::Status LogToFile(const std::string& config_directory) = 0;
  // Switches tracing on for the process-wide tracer and every live account tracer.
  virtual void EnableTracing() = 0;
  // When tracing is on: switches it off and writes what was recorded to "plenko_fs_trace" in the
  // Logs folder (or, before there is one, the user's private runtime folder).
  virtual void DisableTracing() = 0;
  virtual void BeginStartupTrace() = 0;
  // When tracing is on: switches it off and writes "startup_trace_<UTC time>.json" to the Logs
  // folder.
  virtual void WriteStartupTrace() = 0;
  virtual void SetMinidumpCallback(std::function<void()> callback) = 0;
  // Calls the minidump callback on the calling thread; without one, only logs an error.
  virtual void TakeMinidump() = 0;
  // Called by an AccountTracer that is going away.
  virtual void UnregisterAccountTracer(AccountTracer* account_tracer) = 0;

 protected:
  InstrumentationProvider() : ombrel::InstrumentationProvider(kFormattedLines) {}
};

// Creates the provider for the process role `process_name` ("plenko_fs" for the working process,
// "parent" for the supervising parent; it names the log file). `max_rolled_files` limits the
// rolled files kept by numbering (0: no limit besides the folder's pruning). Installs the provider
// in the Logger and logs the start line, at ERROR with the caller's `location`, to the console.
std::unique_ptr<InstrumentationProvider> CreateInstrumentationProvider(const Location& location,
                                                                       const std::string& process_name,
                                                                       int64_t max_rolled_files);

}  // namespace ombrel::fs

#endif  // FS_COMMON_INSTRUMENTATION_H_
