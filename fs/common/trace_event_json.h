// Conversion of recorded trace events into the JSON array form that trace viewers read: metadata
// records naming the process and its threads, and one complete ("ph": "X") record per span whose
// BEGIN and END were both recorded.

#ifndef FS_COMMON_TRACE_EVENT_JSON_H_
#define FS_COMMON_TRACE_EVENT_JSON_H_

#include <string>
#include <vector>

#include "client/proto/trace_event.pb.h"

namespace ombrel::fs {

// Returns the whole document: compact JSON, object keys in ascending byte order, one line feed at
// the end. THREAD_NAME records come first, in input order; spans follow ordered by their BEGIN's
// wall time stamp (ties keep input order). A BEGIN without END, and an END without BEGIN, produce
// nothing; when one id has several ENDs the last one counts. Pure: never fails.
std::string TraceEventsToJson(const std::vector<ombrel::TraceEvent>& events);

}  // namespace ombrel::fs

#endif  // FS_COMMON_TRACE_EVENT_JSON_H_
