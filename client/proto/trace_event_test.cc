#include "client/proto/trace_event.pb.h"

#include <gtest/gtest.h>

#include <string>

#include "dataservice/proto/schema_contract_testing.h"

namespace ombrel {
namespace {

using plenko::ds::schema_testing::Bytes;
using plenko::ds::schema_testing::ExpectEnumValues;
using plenko::ds::schema_testing::ExpectFields;
using plenko::ds::schema_testing::Hex;

TEST(TraceEventTest, SchemaContract) {
  // `identifier` is declared before `file`.
  ExpectFields(TraceLocation::descriptor(), {
                                                {2, "identifier", "string", "required"},
                                                {1, "file", "string", "required"},
                                                {3, "line", "int32", "required"},
                                            });
  ExpectFields(TraceEventArgument::descriptor(), {
                                                     {1, "key", "string", "required"},
                                                     {2, "value", "string", "required"},
                                                 });
  ExpectEnumValues(TraceEvent::Type_descriptor(), {{"THREAD_NAME", 1}, {"BEGIN", 2}, {"END", 3}});
  ExpectFields(TraceEvent::descriptor(),
               {
                   {1, "type", "ombrel.TraceEvent.Type", "optional", "THREAD_NAME"},
                   {2, "id", "uint64", "optional"},
                   {3, "parent_id", "uint64", "optional"},
                   {4, "thread_id", "uint64", "optional"},
                   {5, "wall_timestamp_usec", "uint64", "optional"},
                   {6, "cpu_timestamp_usec", "uint64", "optional"},
                   {7, "location", "ombrel.TraceLocation", "optional"},
                   {8, "name", "string", "optional"},
                   {9, "arg", "ombrel.TraceEventArgument", "repeated"},
               });
  ExpectFields(TraceEventList::descriptor(), {{1, "event", "ombrel.TraceEvent", "repeated"}});
  ExpectFields(VispelTraceContext::descriptor(),
               {
                   {1, "trace_id", "fixed64", "optional"},
                   {2, "span_id", "fixed64", "optional"},
                   {3, "trace_mask", "fixed32", "optional"},
                   {4, "parent_span_id", "fixed64", "optional", "0"},
                   {5, "inverse_sampling_probability", "double", "optional"},
               });
  EXPECT_EQ(TraceEvent::descriptor()->file()->dependency_count(), 0);
}

TEST(TraceEventTest, InitialisationFollowsRequiredPartsOfArgumentsAndLocation) {
  TraceEvent event;
  EXPECT_EQ(event.type(), TraceEvent::THREAD_NAME);
  EXPECT_FALSE(event.has_type());
  EXPECT_TRUE(event.IsInitialized());

  TraceEventArgument* arg = event.add_arg();
  arg->set_key("k");
  EXPECT_FALSE(event.IsInitialized());  // argument without value
  arg->set_value("v");
  EXPECT_TRUE(event.IsInitialized());

  event.mutable_location()->set_file("tracer.cc");
  event.mutable_location()->set_identifier("Begin");
  EXPECT_FALSE(event.IsInitialized());  // location without line
  event.mutable_location()->set_line(7);
  EXPECT_TRUE(event.IsInitialized());
}

TEST(TraceEventTest, LocationIsWrittenInNumberOrderNotDeclarationOrder) {
  TraceLocation location;
  location.set_identifier("F");
  location.set_file("a");
  location.set_line(3);
  EXPECT_EQ(Hex(location.SerializePartialAsString()), "0A 01 61 12 01 46 18 03");
}

TEST(TraceEventTest, VispelContextWireFormIsThirtyTwoFixedWidthBytes) {
  VispelTraceContext context;
  context.set_trace_id(0x0102030405060708ULL);
  context.set_span_id(0xFFFFFFFFFFFFFFFFULL);
  context.set_trace_mask(41);
  context.set_parent_span_id(0);
  const std::string wire = context.SerializePartialAsString();
  EXPECT_EQ(Hex(wire), Hex(Bytes({0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  //
                                  0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  //
                                  0x1D, 0x29, 0x00, 0x00, 0x00,                          //
                                  0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})));

  VispelTraceContext read;
  ASSERT_TRUE(read.ParsePartialFromString(wire));
  EXPECT_TRUE(read.has_parent_span_id());
  EXPECT_FALSE(read.has_inverse_sampling_probability());
}

TEST(TraceEventTest, UndeclaredTypeNumberStaysUnknownAndFieldUnset) {
  TraceEvent event;
  ASSERT_TRUE(event.ParsePartialFromString(Bytes({0x08, 0x04, 0x10, 0x05})));
  EXPECT_FALSE(event.has_type());
  EXPECT_EQ(event.id(), 5u);
  EXPECT_EQ(Hex(event.SerializePartialAsString()), "10 05 08 04");
}

}  // namespace
}  // namespace ombrel
