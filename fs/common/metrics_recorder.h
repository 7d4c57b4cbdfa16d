// The recorder of usage events: counted occurrences, events with a value, and timed events, which
// it sends to the service in batches. Components hold a non-owning pointer to the application's
// recorder.
//
// Threading: every operation may be called from any thread; `TriggerEventProcessing` calls its
// callback on a thread of the recorder's choosing, so callers post the reply back to their own
// executor.

#ifndef FS_COMMON_METRICS_RECORDER_H_
#define FS_COMMON_METRICS_RECORDER_H_

#include <cstdint>
#include <functional>

#include "dataservice/proto/status.pb.h"

namespace ombrel::fs {

// Codes of the usage-event enumeration; numbers are the service's and never change.
enum UsageEventCode : int {
  KEYCHAIN_CREDENTIAL_LOOKUP = 79233,
  EMM_COMPLIANCE_REQUEST_ERROR = 79238,
  EMM_COMPLIANCE_RESPONSE_PARSING_ERROR = 79239,
  EMM_DEVICE_IS_COMPLIANT = 79240,
  EMM_COMPLIANCE_INTERNAL_SERVER_ERROR = 79241,
  EMM_COMPLIANCE_UNKNOWN_RESPONSE = 79242,
  EMM_EMPTY_SERIAL_NUMBER = 79243,
  EMM_LOOKUP_REQUEST_ERROR = 79244,
  EMM_LOOKUP_RESPONSE_PARSING_ERROR = 79245,
  EMM_LOOKUP_DEVICE_NOT_FOUND = 79246,
  EMM_LOOKUP_DEVICE_RESOURCE_ID_MISSING = 79247,
  EMM_LOOKUP_WRONG_SERIAL_NUMBER_FOUND = 79248,
  EMM_CREATE_REQUEST_ERROR = 79250,
  EMM_UPDATE_REQUEST_ERROR = 79251,
  EMM_CREATE_RESPONSE_PARSING_ERROR = 79252,
  EMM_UPDATE_RESPONSE_PARSING_ERROR = 79253,
  EMM_DEVICE_CREATED = 79254,
  EMM_DEVICE_DETAILS_UPDATED = 79255,
  EMM_COMPLIANCE_DEVICE_MANAGEMENT_REQUIRED = 79256,
  EMM_LOOKUP_SUCCESS = 79347,
  EMM_DEVICE_CREATED_VIA_SECONDARY_ID = 79349,
  EMM_COMPLIANCE_INITIATED_WIPE = 79381,
  EMM_COMPLIANCE_INITIATED_QUIT = 79382,
  EMM_LOOKUP_RESPONSE_CONTAINS_MULTIPLE_DEVICES = 79383,
  EMM_INIT_TIME = 794566,
  SESSION_STATE_HEARTBEAT = 79020,
  OMBREL_INIT_TIME = 79050,
  SQLITE_METADATA_KBYTES_FILE_SIZE_ON_STARTUP = 79184,
  LOOKUP_LATENCY = 79022,
  CREATE_LATENCY = 79024,
  LOOKUP_ALL_LATENCY = 79200,
};

struct ClientId;

class MetricsRecorder {
 public:
  virtual ~MetricsRecorder() = default;

  // One time-stamped occurrence of `code`.
  virtual void RecordEvent(UsageEventCode code) = 0;
  // A time-stamped event of `code` carrying `value`.
  virtual void LogEvent(UsageEventCode code, int value) = 0;
  // A fresh key for a timed event.
  virtual int64_t NextTimedEventKey() = 0;
  // Starts timing `code` under `key`; FinishTimedEvent(key) ends it.
  virtual void StartTimedEvent(UsageEventCode code, int64_t key) = 0;
  virtual void FinishTimedEvent(int64_t key) = 0;
  // Sends the pending events now and calls `done` once with the outcome, on any thread.
  virtual void TriggerEventProcessing(std::function<void(plenko::ds::Status)> done) = 0;

  // Spans time an operation from its start to its success. Ids count down and are never reused.
  // The recorder guards its own span table, so any thread may call these.
  virtual int64_t NewSpanId() = 0;
  virtual void BeginSpan(UsageEventCode event, int64_t span_id) = 0;
  // Ends the span and adds its duration to its event's histogram.
  virtual void EndSpan(int64_t span_id) = 0;
  // Ends the span without recording anything.
  virtual void DiscardSpan(int64_t span_id) = 0;
  // Counts one lookup or listing for the client's pid.
  virtual void OnLookUpOrLookUpAll(const ClientId& client) = 0;
};

}  // namespace ombrel::fs

#endif  // FS_COMMON_METRICS_RECORDER_H_
