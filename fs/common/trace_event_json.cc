#include "fs/common/trace_event_json.h"

#include <algorithm>
#include <cstdint>

#include "absl/container/flat_hash_map.h"
#include "json/json.h"

namespace ombrel::fs {
namespace {

Json::Value Unsigned(uint64_t value) { return Json::Value(static_cast<Json::UInt64>(value)); }

Json::Value MetadataRecord(const char* name, Json::Value args) {
  Json::Value record(Json::objectValue);
  record["pid"] = Unsigned(1);
  record["cat"] = "metadata";
  record["ph"] = "M";
  record["name"] = name;
  record["args"] = std::move(args);
  return record;
}

void AppendThreadRecords(const ombrel::TraceEvent& event, Json::Value* records) {
  Json::Value name_args(Json::objectValue);
  name_args["name"] = event.name();
  Json::Value name_record = MetadataRecord("thread_name", std::move(name_args));
  name_record["tid"] = Unsigned(event.thread_id());
  records->append(std::move(name_record));

  Json::Value sort_args(Json::objectValue);
  sort_args["sort_index"] = Unsigned(event.id());
  Json::Value sort_record = MetadataRecord("thread_sort_index", std::move(sort_args));
  sort_record["tid"] = Unsigned(event.thread_id());
  records->append(std::move(sort_record));
}

Json::Value SpanRecord(const ombrel::TraceEvent& begin, const ombrel::TraceEvent& end) {
  Json::Value args(Json::objectValue);
  // The END's arguments follow the BEGIN's, so an equal key takes the END's value.
  for (const auto& arg : begin.arg()) args[arg.key()] = arg.value();
  for (const auto& arg : end.arg()) args[arg.key()] = arg.value();
  args["trace_id"] = Unsigned(begin.id());
  if (begin.has_location()) {
    args["src_file"] = begin.location().file();
    args["src_func"] = std::to_string(begin.location().line()) + ":" + begin.location().identifier();
  }

  Json::Value record(Json::objectValue);
  record["pid"] = Unsigned(1);
  record["tid"] = Unsigned(begin.thread_id());
  record["ts"] = Unsigned(begin.wall_timestamp_usec());
  record["tts"] = Unsigned(begin.cpu_timestamp_usec());
  // Unsigned arithmetic on purpose: an END stamped before its BEGIN wraps around.
  record["dur"] = Unsigned(end.wall_timestamp_usec() - begin.wall_timestamp_usec());
  record["tdur"] = Unsigned(end.cpu_timestamp_usec() - begin.cpu_timestamp_usec());
  record["cat"] = "top";
  record["ph"] = "X";
  record["name"] = begin.name();
  record["args"] = std::move(args);
  return record;
}

}  // namespace

std::string TraceEventsToJson(const std::vector<ombrel::TraceEvent>& events) {
  Json::Value records(Json::arrayValue);
  Json::Value process_args(Json::objectValue);
  process_args["name"] = "Ombrel";
  records.append(MetadataRecord("process_name", std::move(process_args)));

  std::vector<const ombrel::TraceEvent*> begins;
  absl::flat_hash_map<uint64_t, const ombrel::TraceEvent*> ends;
  for (const auto& event : events) {
    switch (event.type()) {
      case ombrel::TraceEvent::THREAD_NAME:
        AppendThreadRecords(event, &records);
        break;
      case ombrel::TraceEvent::BEGIN:
        begins.push_back(&event);
        break;
      case ombrel::TraceEvent::END:
        ends[event.id()] = &event;
        break;
    }
  }
  std::stable_sort(begins.begin(), begins.end(), [](const auto* a, const auto* b) {
    return a->wall_timestamp_usec() < b->wall_timestamp_usec();
  });
  for (const auto* begin : begins) {
    auto end = ends.find(begin->id());
    if (end != ends.end()) records.append(SpanRecord(*begin, *end->second));
  }

  // The compact writer's exact output (no blanks, a final line feed) is the file format trace
  // viewers and our tests read; its replacement StreamWriterBuilder formats differently.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::FastWriter writer;
  return writer.write(records);
#pragma GCC diagnostic pop
}

}  // namespace ombrel::fs
