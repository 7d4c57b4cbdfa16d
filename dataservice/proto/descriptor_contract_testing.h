// Test helpers for the schema tests of this folder: a one-line-per-field rendering of a message's
// descriptor, so that a test states the whole contract of a message (numbers, names, labels,
// types, declared defaults, deprecation, packing, reserved numbers) as one readable block, and
// hex helpers for golden wire bytes.
//
// Serialization here always uses the partial forms: Debian's libprotobuf aborts when a message
// with unset required fields is serialized by the checked forms, and many requests are
// legitimately incomplete.

#ifndef DATASERVICE_PROTO_DESCRIPTOR_CONTRACT_TESTING_H_
#define DATASERVICE_PROTO_DESCRIPTOR_CONTRACT_TESTING_H_

#include <cstdio>
#include <string>
#include <string_view>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace plenko::ds::schema_testing {

inline std::string LabelName(const google::protobuf::FieldDescriptor& f) {
  switch (f.label()) {
    case google::protobuf::FieldDescriptor::LABEL_REQUIRED:
      return "required";
    case google::protobuf::FieldDescriptor::LABEL_REPEATED:
      return "repeated";
    default:
      return "optional";
  }
}

inline std::string TypeName(const google::protobuf::FieldDescriptor& f) {
  if (f.enum_type() != nullptr) return f.enum_type()->full_name();
  if (f.message_type() != nullptr) return f.message_type()->full_name();
  return f.type_name();
}

inline std::string DefaultText(const google::protobuf::FieldDescriptor& f) {
  using FD = google::protobuf::FieldDescriptor;
  switch (f.cpp_type()) {
    case FD::CPPTYPE_ENUM:
      return f.default_value_enum()->name();
    case FD::CPPTYPE_BOOL:
      return f.default_value_bool() ? "true" : "false";
    case FD::CPPTYPE_INT32:
      return std::to_string(f.default_value_int32());
    case FD::CPPTYPE_INT64:
      return std::to_string(f.default_value_int64());
    case FD::CPPTYPE_STRING:
      return "\"" + f.default_value_string() + "\"";
    default:
      return "?";
  }
}

// One line per field in declaration order: "<number> <name> <label> <type>", then " =<default>"
// when a default is declared, " deprecated" and " packed" when they apply; a first line
// "reserved <numbers>" when numbers are reserved, and one line per nested enum
// "enum <Name>: <VALUE>=<n> ...".
inline std::string DescribeMessage(const google::protobuf::Descriptor& d) {
  std::string out;
  if (d.reserved_range_count() > 0) {
    out += "reserved";
    for (int i = 0; i < d.reserved_range_count(); ++i) {
      const auto* r = d.reserved_range(i);
      out += " " + std::to_string(r->start);
      if (r->end - r->start > 1) out += "-" + std::to_string(r->end - 1);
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
    out += std::to_string(f.number()) + " " + f.name() + " " + LabelName(f) + " " + TypeName(f);
    if (f.has_default_value()) out += " =" + DefaultText(f);
    if (f.options().deprecated()) out += " deprecated";
    if (f.is_packed()) out += " packed";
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

// "0A 01 61" for the bytes 0x0A 0x01 0x61.
inline std::string Hex(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof(buf), out.empty() ? "%02X" : " %02X", c);
    out += buf;
  }
  return out;
}

// The inverse of Hex; spaces are ignored.
inline std::string Bytes(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      continue;
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// The wire bytes of `m` as hex, written with the partial form.
inline std::string WireHex(const google::protobuf::Message& m) {
  return Hex(m.SerializePartialAsString());
}

// Parses hex wire bytes with the partial parse (required fields may be missing); returns false
// when the bytes are malformed.
inline bool ParseHex(std::string_view hex, google::protobuf::Message* m) {
  return m->ParsePartialFromString(Bytes(hex));
}

}  // namespace plenko::ds::schema_testing

#endif  // DATASERVICE_PROTO_DESCRIPTOR_CONTRACT_TESTING_H_
