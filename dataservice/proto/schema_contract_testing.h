// Test helpers that hold a generated schema to its written contract: field numbers, names, types,
// labels, declared defaults, deprecation, packing, oneofs, reserved numbers and enumeration values,
// read back from the descriptors that the generated code registers. A schema edit that renumbers,
// retypes or drops a field, or changes a default, fails the table row of the message it touches.
//
// Two table styles share one naming of types, labels and defaults:
// - described text: DescribeMessage and friends render a descriptor one line per field, and
//   ExpectContracts compares a whole message (fields and oneofs) against one readable block;
// - rows: ExpectFields, ExpectReservedNumbers and ExpectEnumValues compare a descriptor against
//   one row per field or value.
// Also: hex and byte-string helpers for golden wire forms, wire round trips, and a scoped capture
// of the Protocol Buffers library's log lines (the library reports invalid UTF-8 there).
//
// Serialization here always uses the partial forms: Debian's libprotobuf aborts when a message
// with unset required fields is serialized by the checked forms, and many requests are
// legitimately incomplete.
//
// Header-only; for tests. Thread-compatible: LogCapture replaces the process-wide log handler, so
// tests that use it must not run protobuf code on other threads at the same time.

#ifndef DATASERVICE_PROTO_SCHEMA_CONTRACT_TESTING_H_
#define DATASERVICE_PROTO_SCHEMA_CONTRACT_TESTING_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plenko::ds::schema_testing {

// ---- Naming of types, labels and defaults ----

// The scalar type name ("string", "int64", ...) or the full name of a message or enumeration type.
inline std::string TypeOf(const google::protobuf::FieldDescriptor& f) {
  if (f.message_type() != nullptr) return f.message_type()->full_name();
  if (f.enum_type() != nullptr) return f.enum_type()->full_name();
  return f.type_name();
}

// The declared label keyword: "optional", "required" or "repeated" (proto3 singular fields and
// oneof members are "optional" here).
inline const char* LabelName(const google::protobuf::FieldDescriptor& f) {
  switch (f.label()) {
    case google::protobuf::FieldDescriptor::LABEL_REQUIRED:
      return "required";
    case google::protobuf::FieldDescriptor::LABEL_REPEATED:
      return "repeated";
    default:
      return "optional";
  }
}

// The label as a row states it: LabelName, except "singular" for proto3 singular fields and
// "oneof <name>" for oneof members.
inline std::string LabelOf(const google::protobuf::FieldDescriptor& f) {
  if (!f.is_repeated()) {
    if (f.real_containing_oneof() != nullptr) return "oneof " + f.real_containing_oneof()->name();
    if (f.file()->syntax() == google::protobuf::FileDescriptor::SYNTAX_PROTO3) return "singular";
  }
  return LabelName(f);
}

// The declared default as text (strings unquoted), or "" when the field declares none.
inline std::string DeclaredDefaultOf(const google::protobuf::FieldDescriptor& f) {
  using FD = google::protobuf::FieldDescriptor;
  if (!f.has_default_value()) return "";
  char buf[64];
  switch (f.cpp_type()) {
    case FD::CPPTYPE_INT32:
      return std::to_string(f.default_value_int32());
    case FD::CPPTYPE_INT64:
      return std::to_string(f.default_value_int64());
    case FD::CPPTYPE_UINT32:
      return std::to_string(f.default_value_uint32());
    case FD::CPPTYPE_UINT64:
      return std::to_string(f.default_value_uint64());
    case FD::CPPTYPE_FLOAT:
      std::snprintf(buf, sizeof buf, "%g", static_cast<double>(f.default_value_float()));
      return buf;
    case FD::CPPTYPE_DOUBLE:
      std::snprintf(buf, sizeof buf, "%g", f.default_value_double());
      return buf;
    case FD::CPPTYPE_BOOL:
      return f.default_value_bool() ? "true" : "false";
    case FD::CPPTYPE_ENUM:
      return f.default_value_enum()->name();
    case FD::CPPTYPE_STRING:
      return f.default_value_string();
    case FD::CPPTYPE_MESSAGE:
      break;
  }
  return "";
}

// ---- Described-text style ----

// " <first>" or " <first>-<last>" for an inclusive range of numbers.
inline std::string RangeText(int first, int last) {
  std::string out = " " + std::to_string(first);
  if (last > first) out += "-" + std::to_string(last);
  return out;
}

// One line per field in declaration order: "<number> <name> <label> <type>", then " =<default>"
// when a default is declared (strings quoted), " deprecated" and " packed" when they apply; a
// first line "reserved <numbers>" when numbers are reserved, and one line per nested enum
// "enum <Name>: <VALUE>=<n> ...".
inline std::string DescribeMessage(const google::protobuf::Descriptor& d) {
  std::string out;
  if (d.reserved_range_count() > 0) {
    out += "reserved";
    for (int i = 0; i < d.reserved_range_count(); ++i) {
      const auto* r = d.reserved_range(i);  // end is exclusive
      out += RangeText(r->start, r->end - 1);
    }
    out += "\n";
  }
  for (int i = 0; i < d.enum_type_count(); ++i) {
    const auto& e = *d.enum_type(i);
    out += "enum " + e.name() + ":";
    for (int v = 0; v < e.value_count(); ++v) {
      out += " " + e.value(v)->name() + "=" + std::to_string(e.value(v)->number());
    }
    out += "\n";
  }
  for (int i = 0; i < d.field_count(); ++i) {
    const auto& f = *d.field(i);
    out += std::to_string(f.number()) + " " + f.name() + " " + LabelName(f) + " " + TypeOf(f);
    if (f.has_default_value()) {
      const std::string value = DeclaredDefaultOf(f);
      const bool quoted = f.cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_STRING;
      out += quoted ? " =\"" + value + "\"" : " =" + value;
    }
    if (f.options().deprecated()) out += " deprecated";
    if (f.is_packed()) out += " packed";
    out += "\n";
  }
  return out;
}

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

// "NAME=n NAME=n ..." in declaration order.
inline std::string DescribeEnum(const google::protobuf::EnumDescriptor& e) {
  std::string out;
  for (int v = 0; v < e.value_count(); ++v) {
    if (v > 0) out += " ";
    out += e.value(v)->name() + "=" + std::to_string(e.value(v)->number());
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
      const auto* r = e.reserved_range(i);  // end is inclusive
      out += RangeText(r->start, r->end);
    }
  }
  return out;
}

// The file level: package, imports in order, then the message names and top-level enum names in
// declaration order, one line each.
inline std::string DescribeFile(const google::protobuf::FileDescriptor& file) {
  std::string out = "package " + file.package() + "\n";
  for (int i = 0; i < file.dependency_count(); ++i) {
    out += "import " + file.dependency(i)->name() + "\n";
  }
  out += "messages:";
  for (int i = 0; i < file.message_type_count(); ++i) out += " " + file.message_type(i)->name();
  out += "\nenums:";
  for (int i = 0; i < file.enum_type_count(); ++i) out += " " + file.enum_type(i)->name();
  out += "\n";
  return out;
}

// One row of a described-text table: the message and its DescribeMessage text followed by its
// DescribeOneofs text.
struct MessageContract {
  const google::protobuf::Descriptor* descriptor;
  std::string_view expected;
};

inline void ExpectContracts(std::initializer_list<MessageContract> table) {
  for (const MessageContract& row : table) {
    SCOPED_TRACE(row.descriptor->full_name());
    EXPECT_EQ(DescribeMessage(*row.descriptor) + DescribeOneofs(*row.descriptor),
              std::string(row.expected));
  }
}

// ---- Row style ----

// One row of a message's contract: `type` as TypeOf, `label` as LabelOf, `default_value` as
// DeclaredDefaultOf (empty means that no default is declared).
struct FieldRow {
  int number;
  std::string_view name;
  std::string_view type;
  std::string_view label;
  std::string_view default_value = {};
};

// Checks that `d` declares exactly `rows`, in declaration order.
inline void ExpectFields(const google::protobuf::Descriptor* d, std::vector<FieldRow> rows) {
  ASSERT_NE(d, nullptr);
  SCOPED_TRACE(d->full_name());
  ASSERT_EQ(d->field_count(), static_cast<int>(rows.size()));
  for (int i = 0; i < d->field_count(); ++i) {
    const auto& f = *d->field(i);
    const FieldRow& row = rows[i];
    SCOPED_TRACE(f.full_name());
    EXPECT_EQ(f.number(), row.number);
    EXPECT_EQ(f.name(), row.name);
    EXPECT_EQ(TypeOf(f), row.type);
    EXPECT_EQ(LabelOf(f), row.label);
    EXPECT_EQ(DeclaredDefaultOf(f), row.default_value);
  }
}

// Checks the reserved field numbers of `d` (ranges expanded) against `numbers`.
inline void ExpectReservedNumbers(const google::protobuf::Descriptor* d, std::set<int> numbers) {
  ASSERT_NE(d, nullptr);
  std::set<int> actual;
  for (int i = 0; i < d->reserved_range_count(); ++i) {
    for (int n = d->reserved_range(i)->start; n < d->reserved_range(i)->end; ++n) actual.insert(n);
  }
  EXPECT_EQ(actual, numbers) << d->full_name();
}

// Checks that `e` declares exactly `values`, in declaration order.
inline void ExpectEnumValues(const google::protobuf::EnumDescriptor* e,
                             std::vector<std::pair<std::string_view, int>> values) {
  ASSERT_NE(e, nullptr);
  SCOPED_TRACE(e->full_name());
  ASSERT_EQ(e->value_count(), static_cast<int>(values.size()));
  for (int i = 0; i < e->value_count(); ++i) {
    EXPECT_EQ(e->value(i)->name(), values[i].first);
    EXPECT_EQ(e->value(i)->number(), values[i].second);
  }
}

// ---- Golden wire forms ----

// Upper-case hex with blanks between bytes, so failures show readable wire forms: "0A 01 61" for
// the bytes 0x0A 0x01 0x61.
inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

// The inverse of Hex; anything but hex digits is ignored: FromHex("0A 01 6E").
inline std::string FromHex(std::string_view hex) {
  std::string out;
  int pending = -1;
  for (char c : hex) {
    const int v = (c >= '0' && c <= '9')   ? c - '0'
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                           : -1;
    if (v < 0) continue;
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(static_cast<char>(pending * 16 + v));
      pending = -1;
    }
  }
  return out;
}

// Builds a byte string from byte values: Bytes({0x0A, 0x01, 'a'}).
inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// The wire bytes of `m` as hex, written with the partial form.
inline std::string WireHex(const google::protobuf::Message& m) {
  return Hex(m.SerializePartialAsString());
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

// Parses hex wire bytes with the partial parse (required fields may be missing); returns false
// when the bytes are malformed.
inline bool ParseHex(std::string_view hex, google::protobuf::Message* m) {
  return m->ParsePartialFromString(FromHex(hex));
}

// The unknown fields of `m` as "number=value" separated by spaces, in wire order; a field that is
// not a varint reads "number=non-varint".
inline std::string UnknownVarints(const google::protobuf::Message& m) {
  const auto& unknown = m.GetReflection()->GetUnknownFields(m);
  std::string out;
  for (int i = 0; i < unknown.field_count(); ++i) {
    const auto& f = unknown.field(i);
    if (!out.empty()) out += " ";
    out += std::to_string(f.number()) + "=";
    out += f.type() == google::protobuf::UnknownField::TYPE_VARINT ? std::to_string(f.varint())
                                                                     : "non-varint";
  }
  return out;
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

// ---- Library log lines ----

// Collects the Protocol Buffers library's log lines while in scope, then restores the previous
// handler.
class LogCapture {
 public:
  LogCapture() {
    Lines().clear();
    previous_ = google::protobuf::SetLogHandler(&LogCapture::Handle);
  }
  ~LogCapture() { google::protobuf::SetLogHandler(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // True when one captured line contains every one of `parts`.
  bool Logged(std::initializer_list<std::string_view> parts) const {
    for (const std::string& line : Lines()) {
      bool all = true;
      for (std::string_view p : parts) all = all && line.find(p) != std::string::npos;
      if (all) return true;
    }
    return false;
  }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Handle(google::protobuf::LogLevel, const char*, int, const std::string& message) {
    Lines().push_back(message);
  }

  google::protobuf::LogHandler* previous_ = nullptr;
};

}  // namespace plenko::ds::schema_testing

#endif  // DATASERVICE_PROTO_SCHEMA_CONTRACT_TESTING_H_
