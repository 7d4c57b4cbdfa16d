#include "client/plenko_api/plenko_util_no_combra/json_parser.h"

#include <json/reader.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>

namespace ombrel {
namespace json {
namespace {

// The reader settings every answer is read with: the library's defaults, without keeping comments.
const Json::CharReaderBuilder& ReaderBuilder() {
  static const Json::CharReaderBuilder* const builder = [] {
    auto* made = new Json::CharReaderBuilder();
    (*made)["collectComments"] = false;
    return made;
  }();
  return *builder;
}

}  // namespace

const Json::Value& InvalidValue() {
  static const Json::Value* const invalid = new Json::Value();
  return *invalid;
}

Parser::Parser() : cursor_(&InvalidValue()) {}

void Parser::Parse(const char* text, size_t length) {
  cursor_ = &InvalidValue();
  error_.clear();
  root_ = Json::Value();
  std::string errors;
  bool ok = false;
  // The library throws past its nesting limit (and on internal errors); service text must never
  // end the process, so every exception is a failed read.
  try {
    const std::unique_ptr<Json::CharReader> reader(ReaderBuilder().newCharReader());
    ok = reader->parse(text, text + length, &root_, &errors);
  } catch (const std::exception& e) {
    errors = e.what();
    ok = false;
  }
  if (!ok) {
    root_ = Json::Value();
    error_ = errors.empty() ? "JSON text did not parse" : errors;
    return;
  }
  cursor_ = &root_;
}

bool Parser::GetString(std::string* out) const {
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!GetStringBytes(&begin, &end)) return false;
  out->assign(begin, end);
  return true;
}

bool Parser::GetBool(bool* out) const {
  if (!cursor_->isBool()) return false;
  *out = cursor_->asBool();
  return true;
}

bool Parser::GetInt(int32_t* out) const {
  if (!cursor_->isInt()) return false;
  *out = cursor_->asInt();
  return true;
}

bool Parser::GetDouble(double* out) const {
  if (!cursor_->isDouble()) return false;
  *out = cursor_->asDouble();
  return true;
}

bool Parser::GetInt64(int64_t* out, int base) const {
  if (cursor_->isInt64()) {
    *out = cursor_->asInt64();
    return true;
  }
  if (!cursor_->isString()) return false;
  // strtoll needs a terminated copy; an embedded NUL ends the conversion early and so fails below.
  const std::string text = cursor_->asString();
  char* stop = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &stop, base);
  if (stop != text.c_str() + text.size()) return false;
  *out = value;
  return true;
}

std::string Parser::GetStringOr(std::string default_value) const {
  std::string text;
  return GetString(&text) ? text : default_value;
}

bool Parser::GetBoolOr(bool default_value) const {
  bool value = default_value;
  GetBool(&value);
  return value;
}

bool Parser::GetStringBytes(const char** begin, const char** end) const {
  if (!cursor_->isString()) return false;
  return cursor_->getString(begin, end);
}

}  // namespace json
}  // namespace ombrel
