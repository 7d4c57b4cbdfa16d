// JSON text for any protocol-buffer message, through its descriptor and reflection, so one format
// object serves every message type. The option word given at construction chooses key names, how
// enumerations and 64-bit integers are written and how strict parsing is.
//
// This is the legacy (non-proto3) JSON mapping in compact form. The option bits honoured are those
// declared below; constructing a format with any other bit set is a fatal error, so a caller that
// needs whitespace output, JSPB arrays or the proto3 mapping finds out at once instead of getting
// silently different text.
//
// A format object is configured once and then used by one thread at a time; printing only reads
// it. Nothing throws and nothing is logged: failures are `false` results, and parse failures are
// also reported to the error callback when one is installed.

#ifndef FS_JSON_JSON_FORMAT_H_
#define FS_JSON_JSON_FORMAT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace google::protobuf {
class FieldDescriptor;
class Message;
}  // namespace google::protobuf

namespace ombrel::fs {

class JsonFormat {
 public:
  // Strings escape only '"', '\\' and (unless kKeepHtmlCharacters) & < >.
  static constexpr uint64_t kMinimalEscaping = uint64_t{1} << 2;
  // Enumeration values as their quoted names instead of their numbers.
  static constexpr uint64_t kEnumsAsNames = uint64_t{1} << 3;
  // A bare 64-bit integer beyond 2^53 in magnitude is printed instead of failing the print.
  static constexpr uint64_t kAllowImpreciseIntegers = uint64_t{1} << 4;
  // 64-bit integers as quoted decimal strings.
  static constexpr uint64_t kQuote64BitIntegers = uint64_t{1} << 7;
  // Empty repeated fields are not printed (without it they print as []).
  static constexpr uint64_t kOmitEmptyRepeated = uint64_t{1} << 10;
  // NaN and infinities printed bare (NaN, Infinity, -Infinity) instead of failing the print.
  static constexpr uint64_t kNonFiniteLiterals = uint64_t{1} << 12;
  // Parsing skips members that name no field instead of failing.
  static constexpr uint64_t kIgnoreUnknownFields = uint64_t{1} << 13;
  // Parsing reads null as "leave the field unset" instead of failing.
  static constexpr uint64_t kAcceptNull = uint64_t{1} << 14;
  // Bytes in the URL-safe Base64 alphabet.
  static constexpr uint64_t kWebSafeBase64 = uint64_t{1} << 15;
  // NaN and infinities printed as quoted strings instead of failing the print.
  static constexpr uint64_t kNonFiniteStrings = uint64_t{1} << 17;
  // Printed keys are lowerCamelCase field names; parsed keys match the schema name first, then the
  // lowerCamelCase name.
  static constexpr uint64_t kCamelCaseNames = uint64_t{1} << 21;
  // & < > are written as they are.
  static constexpr uint64_t kKeepHtmlCharacters = uint64_t{1} << 28;

  static constexpr uint64_t kSupportedOptions =
      kMinimalEscaping | kEnumsAsNames | kAllowImpreciseIntegers | kQuote64BitIntegers |
      kOmitEmptyRepeated | kNonFiniteLiterals | kIgnoreUnknownFields | kAcceptNull |
      kWebSafeBase64 | kNonFiniteStrings | kCamelCaseNames | kKeepHtmlCharacters;

  // Receives each parse failure: 1-based line and column in the text, and what was wrong.
  using ErrorCallback = std::function<void(int line, int column, const std::string& message)>;

  JsonFormat();
  // Fatal when `options` has a bit outside kSupportedOptions.
  explicit JsonFormat(uint64_t options);
  virtual ~JsonFormat();

  uint64_t options() const { return options_; }

  // Appends `message` as one JSON object to `*out`. False when a value cannot be printed under the
  // options (a bare 64-bit integer beyond 2^53, a non-finite number); `*out` may then hold part of
  // the text.
  virtual bool PrintToString(const google::protobuf::Message& message, std::string* out) const;

  // Clears `*message` and fills it from `text`, which must be one JSON object and nothing after it
  // but spaces, tabs, line feeds, vertical tabs and carriage returns. False on a syntax error, a
  // value of the wrong JSON type, an out-of-range number, an undeclared enumeration value or
  // (without kIgnoreUnknownFields) a member that names no field; `*message` is then partly filled
  // and must not be used. Required fields are not checked.
  virtual bool ParseFromString(std::string_view text, google::protobuf::Message* message);

  // Replaces the callback that receives parse failures (shared: the caller may keep it too).
  void SetErrorCallback(std::shared_ptr<ErrorCallback> callback);

  // The key under which `field` travels: its schema name, or its lowerCamelCase name under
  // kCamelCaseNames; an extension's is its bracketed full name.
  std::string FieldName(const google::protobuf::FieldDescriptor& field) const;

 private:
  uint64_t options_;
  std::shared_ptr<ErrorCallback> error_callback_;
};

}  // namespace ombrel::fs

#endif  // FS_JSON_JSON_FORMAT_H_
