// Test helpers that hold a generated schema to its written contract: field numbers, names, types,
// labels, declared defaults, reserved numbers and enumeration values, read back from the
// descriptors that the generated code registers. A schema edit that renumbers, retypes or drops a
// field, or changes a default, fails the table of the message it touches.
//
// Also: byte-string helpers for golden wire forms, and a scoped capture of the Protocol Buffers
// library's log lines (the library reports invalid UTF-8 there).
//
// Header-only; for tests. Thread-compatible: LogCapture replaces the process-wide log handler, so
// tests that use it must not run protobuf code on other threads at the same time.

#ifndef CLIENT_PROTO_SCHEMA_CONTRACT_TESTING_H_
#define CLIENT_PROTO_SCHEMA_CONTRACT_TESTING_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plenko::schema_testing {

// One row of a message's contract. `type` is the scalar type name ("string", "int64", ...) or the
// full name of a message or enumeration type. `label` is "optional", "required" or "repeated" for
// proto2 fields, "singular" or "repeated" for proto3 fields, and "oneof <name>" for oneof members.
// `default_value` is the declared default as text; empty means that no default is declared.
struct FieldRow {
  int number;
  std::string_view name;
  std::string_view type;
  std::string_view label;
  std::string_view default_value = {};
};

inline std::string TypeOf(const google::protobuf::FieldDescriptor& f) {
  using FD = google::protobuf::FieldDescriptor;
  if (f.cpp_type() == FD::CPPTYPE_MESSAGE) return f.message_type()->full_name();
  if (f.cpp_type() == FD::CPPTYPE_ENUM) return f.enum_type()->full_name();
  return f.type_name();
}

inline std::string LabelOf(const google::protobuf::FieldDescriptor& f) {
  if (f.is_repeated()) return "repeated";
  if (f.real_containing_oneof() != nullptr) return "oneof " + f.real_containing_oneof()->name();
  if (f.is_required()) return "required";
  return f.file()->syntax() == google::protobuf::FileDescriptor::SYNTAX_PROTO3 ? "singular"
                                                                               : "optional";
}

// The declared default as text, or "" when the field declares none.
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

// Builds a byte string from byte values, for golden wire forms.
inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Parses hex digits, ignoring blanks: FromHex("0A 01 6E").
inline std::string FromHex(std::string_view hex) {
  std::string out;
  int pending = -1;
  for (char c : hex) {
    int v = (c >= '0' && c <= '9')   ? c - '0'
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

// Upper-case hex with blanks between bytes: failures show readable wire forms.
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

}  // namespace plenko::schema_testing

#endif  // CLIENT_PROTO_SCHEMA_CONTRACT_TESTING_H_
