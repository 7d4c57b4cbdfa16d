// The reader through which the direct-JSON side of the sync library reads every JSON answer of the
// service: one parsed document, a cursor on the value being read, and the reader's error text.
//
// A parser starts failed (its cursor on the shared invalid value) and is given its text at once
// with Parse. The getters read only the cursor's value and never convert between JSON kinds: a
// string holding "true" is not a boolean and a number is not a string; GetInt64 alone also reads
// decimal strings, because the service sends 64-bit numbers as strings. An out-parameter is written
// only when its getter returns true. Service text never ends the process: a syntax error, a
// document nested too deeply and every other failure of the JSON library leave the parser failed.
//
// The field-table walk (ParseFields) and nested setters move the cursor to a member or array
// element and put it back before they return.
//
// Threading: a parser is a local object of one answer's handler and is never shared. The invalid
// value is created once and only read afterwards, so parsers on several threads work at once.

#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_JSON_PARSER_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_JSON_PARSER_H_

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/string_view.h"

namespace ombrel {
namespace json {

// The process-wide null value that marks a parser without a document. Only its address matters.
const Json::Value& InvalidValue();

class Parser {
 public:
  Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Reads `length` bytes of `text` (comments allowed, any value may be the root, text after the
  // first complete value ignored, a repeated member name keeps its last value, more than 1000
  // nesting levels or NaN/infinities are errors). On success the cursor points at the root; on
  // failure it is the invalid value and error() holds the reader's text naming line and column.
  // The text need not outlive the call.
  void Parse(const char* text, size_t length);
  void Parse(std::string_view text) { Parse(text.data(), text.size()); }

  // True while the parser holds no document (never parsed, or the text did not parse).
  bool failed() const { return cursor_ == &InvalidValue(); }
  const std::string& error() const { return error_; }

  // Typed getters on the cursor's value; see the file comment.
  bool GetString(std::string* out) const;
  bool GetBool(bool* out) const;
  // An integer, or a real without fraction, inside the signed 32-bit range.
  bool GetInt(int32_t* out) const;
  // Any JSON number.
  bool GetDouble(double* out) const;
  // An integral number inside the signed 64-bit range; or a string that strtoll in `base`
  // consumes whole (leading blanks and a sign allowed, the empty string reads 0, text beyond the
  // range reads as the nearest limit).
  bool GetInt64(int64_t* out, int base) const;
  std::string GetStringOr(std::string default_value) const;
  bool GetBoolOr(bool default_value) const;

  // The bytes of the cursor's string value in place, without copying; false for other kinds.
  bool GetStringBytes(const char** begin, const char** end) const;

  // Raw access for the table walk and the array setters.
  const Json::Value& current() const { return *cursor_; }
  void set_current(const Json::Value& value) { cursor_ = &value; }
  bool IsObject() const { return cursor_->isObject(); }
  bool IsArray() const { return cursor_->isArray(); }

  // Calls fn(name) (an absl::string_view) for each member of the cursor's object in ascending byte
  // order of the names, with the cursor on that member's value, then puts the cursor back on the
  // object. Does nothing unless the cursor is on an object.
  template <typename Fn>
  void ForEachMember(Fn&& fn);
  // Calls fn() for each element of the cursor's array in index order, with the cursor on that
  // element, then puts the cursor back on the array. Does nothing unless the cursor is on an array.
  template <typename Fn>
  void ForEachElement(Fn&& fn);

 private:
  Json::Value root_;
  const Json::Value* cursor_;
  std::string error_;
};

template <typename Fn>
void Parser::ForEachMember(Fn&& fn) {
  if (!cursor_->isObject()) return;
  const Json::Value* const object = cursor_;
  for (auto it = object->begin(); it != object->end(); ++it) {
    const char* name_end = nullptr;
    const char* name = it.memberName(&name_end);
    cursor_ = &*it;
    fn(absl::string_view(name, static_cast<size_t>(name_end - name)));
  }
  cursor_ = object;
}

template <typename Fn>
void Parser::ForEachElement(Fn&& fn) {
  if (!cursor_->isArray()) return;
  const Json::Value* const array = cursor_;
  for (const Json::Value& element : *array) {
    cursor_ = &element;
    fn();
  }
  cursor_ = array;
}

// A field table: JSON member name (exact, case-sensitive) to the setter that stores the member's
// value into one field of T. Tables are built once, on first use, and only read afterwards.
template <typename T>
using FieldSetter = void (*)(Parser*, T*);
template <typename T>
using FieldTable = absl::flat_hash_map<std::string, FieldSetter<T>>;

// Walks the cursor's object member by member (ascending byte order of names), calling the
// table's setter for every member it names with the cursor on the member's value; other members
// are skipped. Returns false, changing nothing, when the cursor is not on an object. The cursor is
// back on the object afterwards. Because of the order, of two members that write one field the one
// whose name sorts later wins.
template <typename T>
bool ParseFields(Parser* parser, const FieldTable<T>& table, T* target) {
  if (!parser->IsObject()) return false;
  parser->ForEachMember([&](absl::string_view name) {
    auto found = table.find(name);
    if (found != table.end()) found->second(parser, target);
  });
  return true;
}

}  // namespace json
}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_JSON_PARSER_H_
