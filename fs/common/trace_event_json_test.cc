#include "fs/common/trace_event_json.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "json/json.h"

namespace ombrel::fs {
namespace {

constexpr char kProcessRecord[] =
    R"({"args":{"name":"Ombrel"},"cat":"metadata","name":"process_name","ph":"M","pid":1})";

TraceEvent Event(TraceEvent::Type type, uint64_t id, uint64_t wall, uint64_t cpu = 0) {
  TraceEvent event;
  event.set_type(type);
  event.set_id(id);
  event.set_thread_id(77);
  event.set_wall_timestamp_usec(wall);
  event.set_cpu_timestamp_usec(cpu);
  return event;
}

TraceEvent Begin(uint64_t id, uint64_t wall, const std::string& name) {
  TraceEvent event = Event(TraceEvent::BEGIN, id, wall);
  event.set_name(name);
  return event;
}

void AddArg(TraceEvent* event, const std::string& key, const std::string& value) {
  auto* arg = event->add_arg();
  arg->set_key(key);
  arg->set_value(value);
}

Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
  return value;
}

TEST(TraceEventsToJsonTest, EmptyInputIsProcessRecordAlone) {
  EXPECT_EQ(TraceEventsToJson({}), std::string("[") + kProcessRecord + "]\n");
}

TEST(TraceEventsToJsonTest, CompleteRecordHasExactTextAndMergedArguments) {
  TraceEvent begin = Begin(5, 1000, "Fetch");
  begin.set_cpu_timestamp_usec(10);
  AddArg(&begin, "a", "1");
  AddArg(&begin, "trace_id", "overridden");
  begin.mutable_location()->set_file("tracing.cc");
  begin.mutable_location()->set_identifier("Begin");
  begin.mutable_location()->set_line(83);
  TraceEvent end = Event(TraceEvent::END, 5, 1500, 30);
  AddArg(&end, "a", "2");
  AddArg(&end, "b", "3");

  EXPECT_EQ(TraceEventsToJson({begin, end}),
            std::string("[") + kProcessRecord +
                R"(,{"args":{"a":"2","b":"3","src_file":"tracing.cc","src_func":"83:Begin","trace_id":5},)"
                R"("cat":"top","dur":500,"name":"Fetch","ph":"X","pid":1,"tdur":20,"tid":77,"ts":1000,"tts":10}])"
                "\n");
}

TEST(TraceEventsToJsonTest, ThreadNamesFirstThenSpansByTimeWithLastEndWinning) {
  TraceEvent thread = Event(TraceEvent::THREAD_NAME, 1, 5);
  thread.set_name("worker");
  std::vector<TraceEvent> events = {
      Begin(20, 300, "late"),
      Event(TraceEvent::END, 20, 400),
      Begin(21, 100, "tie-first"),
      Begin(22, 100, "tie-second"),
      Event(TraceEvent::END, 99, 50),   // no BEGIN: ignored
      Begin(23, 50, "open"),            // no END: ignored
      Event(TraceEvent::END, 22, 150),
      Event(TraceEvent::END, 21, 110),
      Event(TraceEvent::END, 21, 120),  // replaces the earlier END of 21
      thread,
  };
  Json::Value records = Parse(TraceEventsToJson(events));
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[1]["name"].asString(), "thread_name");
  EXPECT_EQ(records[1]["args"]["name"].asString(), "worker");
  EXPECT_EQ(records[2]["name"].asString(), "thread_sort_index");
  EXPECT_EQ(records[2]["args"]["sort_index"].asUInt64(), 1u);
  EXPECT_EQ(records[3]["name"].asString(), "tie-first");
  EXPECT_EQ(records[3]["dur"].asUInt64(), 20u);
  EXPECT_EQ(records[4]["name"].asString(), "tie-second");
  EXPECT_EQ(records[5]["name"].asString(), "late");
  EXPECT_FALSE(records[5]["args"].isMember("src_file"));
}

TEST(TraceEventsToJsonTest, EndBeforeBeginWrapsAround) {
  Json::Value records = Parse(TraceEventsToJson({Begin(1, 100, "x"), Event(TraceEvent::END, 1, 90)}));
  EXPECT_EQ(records[1]["dur"].asUInt64(), UINT64_MAX - 9);
}

}  // namespace
}  // namespace ombrel::fs
