// Printing walks the message's present fields through reflection and writes straight into the
// output string; parsing reads the text with jsoncpp into a document and then walks that document
// against the message's descriptor, so every type and range check happens in one place here and
// no jsoncpp conversion (which throws on a mistyped value) meets a value of the wrong type.

#include "fs/json/json_format.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"

namespace ombrel::fs {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumValueDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// The largest magnitude a JSON reader that keeps numbers as doubles reads back exactly.
constexpr int64_t kMaxExactInteger = int64_t{1} << 53;

bool Has(uint64_t options, uint64_t bit) { return (options & bit) != 0; }

// One value of a field: the singular value (index < 0) or element `index` of a repeated field.
struct FieldSlot {
  const Message& message;
  const Reflection& reflection;
  const FieldDescriptor& field;
  int index;

  int32_t Int32() const {
    return index < 0 ? reflection.GetInt32(message, &field)
                     : reflection.GetRepeatedInt32(message, &field, index);
  }
  uint32_t UInt32() const {
    return index < 0 ? reflection.GetUInt32(message, &field)
                     : reflection.GetRepeatedUInt32(message, &field, index);
  }
  int64_t Int64() const {
    return index < 0 ? reflection.GetInt64(message, &field)
                     : reflection.GetRepeatedInt64(message, &field, index);
  }
  uint64_t UInt64() const {
    return index < 0 ? reflection.GetUInt64(message, &field)
                     : reflection.GetRepeatedUInt64(message, &field, index);
  }
  double Double() const {
    return index < 0 ? reflection.GetDouble(message, &field)
                     : reflection.GetRepeatedDouble(message, &field, index);
  }
  float Float() const {
    return index < 0 ? reflection.GetFloat(message, &field)
                     : reflection.GetRepeatedFloat(message, &field, index);
  }
  bool Bool() const {
    return index < 0 ? reflection.GetBool(message, &field)
                     : reflection.GetRepeatedBool(message, &field, index);
  }
  const EnumValueDescriptor* Enum() const {
    return index < 0 ? reflection.GetEnum(message, &field)
                     : reflection.GetRepeatedEnum(message, &field, index);
  }
  std::string String() const {
    return index < 0 ? reflection.GetString(message, &field)
                     : reflection.GetRepeatedString(message, &field, index);
  }
  const Message& SubMessage() const {
    return index < 0 ? reflection.GetMessage(message, &field)
                     : reflection.GetRepeatedMessage(message, &field, index);
  }
};

// Orders map entries by key: false before true, integers by value, strings byte by byte.
bool MapKeyLess(const Message* a, const Message* b) {
  const Reflection& reflection = *a->GetReflection();
  const FieldDescriptor* key = a->GetDescriptor()->map_key();
  switch (key->cpp_type()) {
    case FieldDescriptor::CPPTYPE_BOOL:
      return reflection.GetBool(*a, key) < reflection.GetBool(*b, key);
    case FieldDescriptor::CPPTYPE_INT32:
      return reflection.GetInt32(*a, key) < reflection.GetInt32(*b, key);
    case FieldDescriptor::CPPTYPE_INT64:
      return reflection.GetInt64(*a, key) < reflection.GetInt64(*b, key);
    case FieldDescriptor::CPPTYPE_UINT32:
      return reflection.GetUInt32(*a, key) < reflection.GetUInt32(*b, key);
    case FieldDescriptor::CPPTYPE_UINT64:
      return reflection.GetUInt64(*a, key) < reflection.GetUInt64(*b, key);
    default:
      return reflection.GetString(*a, key) < reflection.GetString(*b, key);
  }
}

class JsonPrinter {
 public:
  JsonPrinter(const JsonFormat& format, std::string* out)
      : format_(format), options_(format.options()), out_(*out) {}

  bool PrintMessage(const Message& message) {
    out_ += '{';
    bool first = true;
    const Reflection& reflection = *message.GetReflection();
    for (const FieldDescriptor* field : PrintableFields(message)) {
      if (!first) out_ += ',';
      first = false;
      absl::StrAppend(&out_, "\"", format_.FieldName(*field), "\":");
      if (!PrintField(message, reflection, *field)) return false;
    }
    out_ += '}';
    return true;
  }

 private:
  // Present fields in field-number order, plus empty repeated fields unless kOmitEmptyRepeated.
  std::vector<const FieldDescriptor*> PrintableFields(const Message& message) const {
    std::vector<const FieldDescriptor*> fields;
    message.GetReflection()->ListFields(message, &fields);
    if (Has(options_, JsonFormat::kOmitEmptyRepeated)) return fields;
    const Descriptor& type = *message.GetDescriptor();
    for (int i = 0; i < type.field_count(); ++i) {
      const FieldDescriptor* field = type.field(i);
      if (field->is_repeated() && message.GetReflection()->FieldSize(message, field) == 0) {
        fields.push_back(field);
      }
    }
    std::stable_sort(fields.begin(), fields.end(), [](const auto* a, const auto* b) {
      return a->is_extension() == b->is_extension() ? a->number() < b->number()
                                                    : b->is_extension();
    });
    return fields;
  }

  bool PrintField(const Message& message, const Reflection& reflection,
                  const FieldDescriptor& field) {
    if (!field.is_repeated()) return PrintValue(FieldSlot{message, reflection, field, -1});
    out_ += '[';
    for (int i : ElementOrder(message, reflection, field)) {
      if (out_.back() != '[') out_ += ',';
      if (!PrintValue(FieldSlot{message, reflection, field, i})) return false;
    }
    out_ += ']';
    return true;
  }

  // Element indices in print order: as stored, or by key for a map.
  static std::vector<int> ElementOrder(const Message& message, const Reflection& reflection,
                                       const FieldDescriptor& field) {
    int size = reflection.FieldSize(message, &field);
    std::vector<int> order(size);
    for (int i = 0; i < size; ++i) order[i] = i;
    if (!field.is_map()) return order;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return MapKeyLess(&reflection.GetRepeatedMessage(message, &field, a),
                        &reflection.GetRepeatedMessage(message, &field, b));
    });
    return order;
  }

  bool PrintValue(const FieldSlot& slot) {
    switch (slot.field.cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        absl::StrAppend(&out_, slot.Int32());
        return true;
      case FieldDescriptor::CPPTYPE_UINT32:
        absl::StrAppend(&out_, slot.UInt32());
        return true;
      case FieldDescriptor::CPPTYPE_INT64: {
        int64_t value = slot.Int64();
        return PrintInteger64(absl::StrCat(value), value >= -kMaxExactInteger &&
                                                       value <= kMaxExactInteger);
      }
      case FieldDescriptor::CPPTYPE_UINT64: {
        uint64_t value = slot.UInt64();
        return PrintInteger64(absl::StrCat(value), value <= uint64_t{kMaxExactInteger});
      }
      case FieldDescriptor::CPPTYPE_DOUBLE:
        return PrintFloating(slot.Double(), "%.17g");
      case FieldDescriptor::CPPTYPE_FLOAT:
        return PrintFloating(static_cast<double>(slot.Float()), "%.8g");
      case FieldDescriptor::CPPTYPE_BOOL:
        out_ += slot.Bool() ? "true" : "false";
        return true;
      case FieldDescriptor::CPPTYPE_ENUM:
        PrintEnum(*slot.Enum());
        return true;
      case FieldDescriptor::CPPTYPE_STRING:
        PrintStringOrBytes(slot);
        return true;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        return PrintMessage(slot.SubMessage());
    }
    return false;
  }

  bool PrintInteger64(const std::string& digits, bool exact) {
    if (Has(options_, JsonFormat::kQuote64BitIntegers)) {
      absl::StrAppend(&out_, "\"", digits, "\"");
      return true;
    }
    if (!exact && !Has(options_, JsonFormat::kAllowImpreciseIntegers)) return false;
    out_ += digits;
    return true;
  }

  bool PrintFloating(double value, const char* format) {
    if (std::isfinite(value)) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, format, value);
      out_ += buffer;
      return true;
    }
    bool as_strings = Has(options_, JsonFormat::kNonFiniteStrings);
    if (!as_strings && !Has(options_, JsonFormat::kNonFiniteLiterals)) return false;
    const char* word = std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity";
    out_ += as_strings ? absl::StrCat("\"", word, "\"") : word;
    return true;
  }

  void PrintEnum(const EnumValueDescriptor& value) {
    if (Has(options_, JsonFormat::kEnumsAsNames)) {
      absl::StrAppend(&out_, "\"", value.name(), "\"");
    } else {
      absl::StrAppend(&out_, value.number());
    }
  }

  void PrintStringOrBytes(const FieldSlot& slot) {
    std::string value = slot.String();
    if (slot.field.type() != FieldDescriptor::TYPE_BYTES) {
      AppendEscaped(value);
      return;
    }
    std::string encoded;
    if (Has(options_, JsonFormat::kWebSafeBase64)) {
      absl::WebSafeBase64Escape(value, &encoded);
      encoded.append((4 - encoded.size() % 4) % 4, '=');
    } else {
      absl::Base64Escape(value, &encoded);
    }
    absl::StrAppend(&out_, "\"", encoded, "\"");
  }

  // A JSON string: control bytes, '"', '\\', & < > (unless kept) and the line and paragraph
  // separators escaped; other bytes unchanged (the text is not checked as UTF-8).
  void AppendEscaped(std::string_view text) {
    bool minimal = Has(options_, JsonFormat::kMinimalEscaping);
    bool keep_html = Has(options_, JsonFormat::kKeepHtmlCharacters);
    out_ += '"';
    for (size_t i = 0; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += static_cast<char>(c);
      } else if ((c == '&' || c == '<' || c == '>') && !keep_html) {
        AppendUnicodeEscape(c);
      } else if (minimal) {
        out_ += static_cast<char>(c);
      } else if (c < 0x20) {
        AppendControlEscape(c);
      } else if (c == 0xE2 && text.substr(i + 1, 1) == "\x80" && i + 2 < text.size() &&
                 (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
        AppendUnicodeEscape(text[i + 2] == '\xA8' ? 0x2028 : 0x2029);
        i += 2;
      } else {
        out_ += static_cast<char>(c);
      }
    }
    out_ += '"';
  }

  void AppendControlEscape(unsigned char c) {
    switch (c) {
      case '\b': out_ += "\\b"; return;
      case '\t': out_ += "\\t"; return;
      case '\n': out_ += "\\n"; return;
      case '\f': out_ += "\\f"; return;
      case '\r': out_ += "\\r"; return;
      default: AppendUnicodeEscape(c);
    }
  }

  void AppendUnicodeEscape(unsigned code) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
    out_ += buffer;
  }

  const JsonFormat& format_;
  uint64_t options_;
  std::string& out_;
};

class JsonParser {
 public:
  JsonParser(uint64_t options, std::string_view text, const JsonFormat::ErrorCallback* callback)
      : options_(options), text_(text), callback_(callback) {}

  bool Parse(Message* message) {
    Json::Value root;
    if (!ReadDocument(&root)) return false;
    if (!root.isObject()) return Fail(root, "Expected an object.");
    for (size_t i = static_cast<size_t>(root.getOffsetLimit()); i < text_.size(); ++i) {
      if (std::string_view(" \t\n\v\r").find(text_[i]) == std::string_view::npos) {
        return FailAt(i, "The input string wasn't entirely consumed.");
      }
    }
    return ParseObject(root, message);
  }

 private:
  bool ReadDocument(Json::Value* root) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder.settings_["failIfExtra"] = false;  // Trailing text is checked above, with our message.
    builder.settings_["rejectDupKeys"] = false;
    builder.settings_["stackLimit"] = 100;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    bool ok = false;
    try {
      ok = reader->parse(text_.data(), text_.data() + text_.size(), root, &errors);
    } catch (const std::exception& e) {  // jsoncpp throws past its nesting limit.
      errors = e.what();
    }
    if (ok) return true;
    ReportSyntaxError(errors);
    return false;
  }

  // jsoncpp reports "* Line L, Column C\n  <message>\n" per error; the first one is passed on.
  void ReportSyntaxError(const std::string& errors) {
    int line = 1;
    int column = 1;
    std::sscanf(errors.c_str(), "* Line %d, Column %d", &line, &column);
    size_t newline = errors.find('\n');
    std::string message = newline == std::string::npos ? errors : errors.substr(newline + 1);
    message.erase(0, message.find_first_not_of(' '));
    message.erase(message.find_last_not_of(" \n") + 1);
    Report(line, column, message);
  }

  bool ParseObject(const Json::Value& object, Message* message) {
    const Descriptor& type = *message->GetDescriptor();
    for (auto it = object.begin(); it != object.end(); ++it) {
      std::string key = it.name();
      const FieldDescriptor* field = FindField(type, key);
      if (field == nullptr) {
        if (Has(options_, JsonFormat::kIgnoreUnknownFields)) continue;
        return Fail(*it, absl::StrCat("Field \"", key, "\" not found in message ",
                                      type.full_name(), "."));
      }
      if (!ParseField(*it, *field, message)) return false;
    }
    return true;
  }

  const FieldDescriptor* FindField(const Descriptor& type, const std::string& key) const {
    if (const FieldDescriptor* field = type.FindFieldByName(key)) return field;
    if (!Has(options_, JsonFormat::kCamelCaseNames)) return nullptr;
    return type.FindFieldByCamelcaseName(key);
  }

  bool ParseField(const Json::Value& value, const FieldDescriptor& field, Message* message) {
    if (value.isNull() && Has(options_, JsonFormat::kAcceptNull)) return true;
    if (!field.is_repeated()) return ParseValue(value, field, message, false);
    if (!value.isArray()) return Fail(value, absl::StrCat("Expected an array for ", field.name()));
    for (const Json::Value& element : value) {
      if (!ParseValue(element, field, message, true)) return false;
    }
    return true;
  }

  bool ParseValue(const Json::Value& value, const FieldDescriptor& field, Message* message,
                  bool add) {
    const Reflection& reflection = *message->GetReflection();
    switch (field.cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        return ParseInteger<int32_t>(value, field, message, add, &Reflection::SetInt32,
                                     &Reflection::AddInt32);
      case FieldDescriptor::CPPTYPE_UINT32:
        return ParseInteger<uint32_t>(value, field, message, add, &Reflection::SetUInt32,
                                      &Reflection::AddUInt32);
      case FieldDescriptor::CPPTYPE_INT64:
        return ParseInteger<int64_t>(value, field, message, add, &Reflection::SetInt64,
                                     &Reflection::AddInt64);
      case FieldDescriptor::CPPTYPE_UINT64:
        return ParseInteger<uint64_t>(value, field, message, add, &Reflection::SetUInt64,
                                      &Reflection::AddUInt64);
      case FieldDescriptor::CPPTYPE_DOUBLE:
      case FieldDescriptor::CPPTYPE_FLOAT:
        return ParseFloating(value, field, message, add);
      case FieldDescriptor::CPPTYPE_BOOL:
        if (!value.isBool()) return WrongType(value, field, "true or false");
        add ? reflection.AddBool(message, &field, value.asBool())
            : reflection.SetBool(message, &field, value.asBool());
        return true;
      case FieldDescriptor::CPPTYPE_ENUM:
        return ParseEnum(value, field, message, add);
      case FieldDescriptor::CPPTYPE_STRING:
        return ParseStringOrBytes(value, field, message, add);
      case FieldDescriptor::CPPTYPE_MESSAGE: {
        if (!value.isObject()) return WrongType(value, field, "an object");
        Message* child = add ? reflection.AddMessage(message, &field)
                             : reflection.MutableMessage(message, &field);
        return ParseObject(value, child);
      }
    }
    return false;
  }

  // Stores an integer field's value: a bare JSON integer in `T`'s range, or for 64-bit fields a
  // quoted decimal too.
  template <typename T>
  bool ParseInteger(const Json::Value& value, const FieldDescriptor& field, Message* message,
                    bool add, void (Reflection::*set)(Message*, const FieldDescriptor*, T) const,
                    void (Reflection::*append)(Message*, const FieldDescriptor*, T) const) {
    T number;
    if (!ReadInteger(value, sizeof(T) == 8, &number)) return WrongType(value, field, "an integer");
    (message->GetReflection()->*(add ? append : set))(message, &field, number);
    return true;
  }

  // A bare JSON integer in `T`'s range; a quoted decimal too when `quoted_allowed`.
  template <typename T>
  static bool ReadInteger(const Json::Value& value, bool quoted_allowed, T* out) {
    if (value.type() == Json::intValue) {
      Json::Int64 number = value.asInt64();
      if (number < static_cast<Json::Int64>(std::numeric_limits<T>::min()) ||
          (number > 0 && static_cast<Json::UInt64>(number) >
                             static_cast<Json::UInt64>(std::numeric_limits<T>::max()))) {
        return false;
      }
      *out = static_cast<T>(number);
      return true;
    }
    if (value.type() == Json::uintValue) {
      Json::UInt64 number = value.asUInt64();
      if (number > static_cast<Json::UInt64>(std::numeric_limits<T>::max())) return false;
      *out = static_cast<T>(number);
      return true;
    }
    return quoted_allowed && value.isString() && absl::SimpleAtoi(value.asString(), out);
  }

  bool ParseFloating(const Json::Value& value, const FieldDescriptor& field, Message* message,
                     bool add) {
    if (!value.isNumeric() || value.isBool()) return WrongType(value, field, "a number");
    const Reflection& reflection = *message->GetReflection();
    double number = value.asDouble();
    if (field.cpp_type() == FieldDescriptor::CPPTYPE_DOUBLE) {
      add ? reflection.AddDouble(message, &field, number)
          : reflection.SetDouble(message, &field, number);
    } else {
      float narrow = static_cast<float>(number);
      add ? reflection.AddFloat(message, &field, narrow)
          : reflection.SetFloat(message, &field, narrow);
    }
    return true;
  }

  bool ParseEnum(const Json::Value& value, const FieldDescriptor& field, Message* message,
                 bool add) {
    const EnumValueDescriptor* found = nullptr;
    if (value.isString()) {
      std::string name = value.asString();
      if (!name.empty() && (absl::ascii_isdigit(name[0]) || name[0] == '-')) {
        return Fail(value, "Expected an identifier or an unquoted integer.");
      }
      found = field.enum_type()->FindValueByName(name);
    } else if (value.type() == Json::intValue || value.type() == Json::uintValue) {
      int32_t number;
      if (ReadInteger(value, false, &number)) found = field.enum_type()->FindValueByNumber(number);
    } else {
      return WrongType(value, field, "an enumeration value");
    }
    if (found == nullptr) {
      return Fail(value, absl::StrCat("Unknown enumeration value of ", Render(value),
                                      " for field ", field.name(), "."));
    }
    const Reflection& reflection = *message->GetReflection();
    add ? reflection.AddEnum(message, &field, found) : reflection.SetEnum(message, &field, found);
    return true;
  }

  bool ParseStringOrBytes(const Json::Value& value, const FieldDescriptor& field,
                          Message* message, bool add) {
    if (!value.isString()) return WrongType(value, field, "a string");
    std::string text = value.asString();
    if (field.type() == FieldDescriptor::TYPE_BYTES) {
      std::string decoded;
      bool ok = Has(options_, JsonFormat::kWebSafeBase64)
                    ? absl::WebSafeBase64Unescape(text, &decoded)
                    : absl::Base64Unescape(text, &decoded);
      if (!ok) return Fail(value, absl::StrCat("Invalid Base64 for field ", field.name(), "."));
      text = std::move(decoded);
    }
    const Reflection& reflection = *message->GetReflection();
    add ? reflection.AddString(message, &field, std::move(text))
        : reflection.SetString(message, &field, std::move(text));
    return true;
  }

  static std::string Render(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
  }

  bool WrongType(const Json::Value& value, const FieldDescriptor& field, const char* expected) {
    return Fail(value, absl::StrCat("Expected ", expected, " for field ", field.name(), "."));
  }

  bool Fail(const Json::Value& at, const std::string& message) {
    return FailAt(static_cast<size_t>(at.getOffsetStart()), message);
  }

  bool FailAt(size_t offset, const std::string& message) {
    int line = 1;
    int column = 1;
    for (size_t i = 0; i < offset && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    Report(line, column, message);
    return false;
  }

  void Report(int line, int column, const std::string& message) {
    if (callback_ != nullptr && *callback_) (*callback_)(line, column, message);
  }

  uint64_t options_;
  std::string_view text_;
  const JsonFormat::ErrorCallback* callback_;
};

}  // namespace

JsonFormat::JsonFormat() : JsonFormat(0) {}

JsonFormat::JsonFormat(uint64_t options) : options_(options) {
  CHECK((options & ~kSupportedOptions) == 0) << "unsupported JSON format options " << options;
}

JsonFormat::~JsonFormat() = default;

bool JsonFormat::PrintToString(const Message& message, std::string* out) const {
  return JsonPrinter(*this, out).PrintMessage(message);
}

bool JsonFormat::ParseFromString(std::string_view text, Message* message) {
  message->Clear();
  return JsonParser(options_, text, error_callback_.get()).Parse(message);
}

void JsonFormat::SetErrorCallback(std::shared_ptr<ErrorCallback> callback) {
  error_callback_ = std::move(callback);
}

std::string JsonFormat::FieldName(const FieldDescriptor& field) const {
  if (Has(options_, kCamelCaseNames)) return field.camelcase_name();
  if (field.is_extension()) return absl::StrCat("[", field.full_name(), "]");
  return field.name();
}

}  // namespace ombrel::fs
