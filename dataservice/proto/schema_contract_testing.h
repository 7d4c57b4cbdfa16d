// Table-driven contracts for the schema tests. Each descriptor row pairs a message descriptor with
// the expected one-line-per-field rendering of descriptor_contract_testing.h, followed by one line
// per oneof ("oneof <name>: <member> ..."), so that a table states a file's whole wire contract
// and a change of any number, label, type, default, oneof or declaration order fails the row that
// names the message.

#ifndef DATASERVICE_PROTO_SCHEMA_CONTRACT_TESTING_H_
#define DATASERVICE_PROTO_SCHEMA_CONTRACT_TESTING_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include "dataservice/proto/descriptor_contract_testing.h"

namespace plenko::ds::schema_testing {

struct MessageContract {
  const google::protobuf::Descriptor* descriptor;
  std::string_view expected;
};

// "oneof <name>: <member> <member> ..." per oneof, in declaration order.
inline std::string DescribeOneofs(const google::protobuf::Descriptor& d) {
  std::string out;
  for (int i = 0; i < d.oneof_decl_count(); ++i) {
    const auto& o = *d.oneof_decl(i);
    out += "oneof " + o.name() + ":";
    for (int f = 0; f < o.field_count(); ++f) out += " " + o.field(f)->name();
    out += "\n";
  }
  return out;
}

// The enumeration's values as DescribeEnum gives them, then " reserved <n> ..." when numbers
// are reserved.
inline std::string DescribeEnumWithReserved(const google::protobuf::EnumDescriptor& e) {
  std::string out = DescribeEnum(e);
  if (e.reserved_range_count() > 0) {
    out += " reserved";
    for (int i = 0; i < e.reserved_range_count(); ++i) {
      const auto* r = e.reserved_range(i);
      out += " " + std::to_string(r->start);
      if (r->end > r->start) out += "-" + std::to_string(r->end);
    }
  }
  return out;
}

inline void ExpectContracts(std::initializer_list<MessageContract> table) {
  for (const MessageContract& row : table) {
    SCOPED_TRACE(row.descriptor->full_name());
    EXPECT_EQ(DescribeMessage(*row.descriptor) + DescribeOneofs(*row.descriptor),
              std::string(row.expected));
  }
}

// The wire bytes of `m` as hex, written deterministically (map entries in key order).
inline std::string DeterministicWireHex(const google::protobuf::Message& m) {
  std::string bytes;
  {
    google::protobuf::io::StringOutputStream stream(&bytes);
    google::protobuf::io::CodedOutputStream out(&stream);
    out.SetSerializationDeterministic(true);
    m.SerializePartialToCodedStream(&out);
  }
  return Hex(bytes);
}

// One wire round trip: `wire` parsed (partially) into `message`, then written back as `written`.
// The usual use: a number that the field's enumeration does not declare stays among the unknown
// fields and is written after the known ones.
struct RoundTrip {
  const char* name;
  google::protobuf::Message* message;
  const char* wire;
  const char* written;
};

inline void ExpectRoundTrips(std::initializer_list<RoundTrip> cases) {
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ParseHex(c.wire, c.message));
    EXPECT_EQ(WireHex(*c.message), c.written);
  }
}

}  // namespace plenko::ds::schema_testing

#endif  // DATASERVICE_PROTO_SCHEMA_CONTRACT_TESTING_H_
