// Views over JSON values: parsing, writing and type-checked member access. jsoncpp throws on
// text nested too deeply and on getters of the wrong type; parses catch, and getters test the
// type before they read, so no service input ends the process.
#include "apiclient/data/jsoncpp_data.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <istream>
#include <limits>
#include <ostream>

#include "apiclient/data/data_reader.h"
#include "base/logging.h"

namespace zarnokapis_client {
namespace {

// Parses `text` into `*value` with comments not collected; INVALID_ARGUMENT with the parser's
// message on failure, including the failures jsoncpp throws (nesting past its stack limit).
absl::Status ParseJsonText(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::string errors;
  try {
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (reader->parse(text.data(), text.data() + text.size(), value, &errors)) {
      return absl::OkStatus();
    }
  } catch (const std::exception& e) {
    errors = e.what();
  }
  return absl::InvalidArgumentError(errors);
}

// The reader's remaining bytes, unbounded.
std::string ReadAll(DataReader* reader) {
  std::string text;
  reader->ReadToString(std::numeric_limits<int64_t>::max(), &text);
  return text;
}

}  // namespace

bool ParseDecimalInt64(std::string_view text, int64_t* value) {
  // strtoll needs a terminated string; texts of the API are short.
  const std::string terminated(text);
  const char* begin = terminated.c_str();
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(begin, &end, 10);
  // strtoll reads no digit when it leaves `end` at the start; an embedded NUL stops it early.
  if (end == begin || static_cast<size_t>(end - begin) != terminated.size()) return false;
  *value = parsed;  // on ERANGE strtoll has already clamped to the limit of the sign
  return true;
}

JsonCppData::JsonCppData(const Json::Value& value)
    : is_mutable_(false), value_(const_cast<Json::Value*>(&value)) {}

JsonCppData::JsonCppData(Json::Value* value) : is_mutable_(true), value_(value) {
  CHECK(value_ != nullptr);
}

void JsonCppData::CheckMutable() const { CHECK(is_mutable_); }

Json::Value* JsonCppData::MutableStorage() {
  CheckMutable();
  return value_;
}

std::unique_ptr<JsonCppData> JsonCppData::NewCapsule() {
  return std::make_unique<JsonCppCapsule<JsonCppData>>();
}

void JsonCppData::ClearValue() {
  CheckMutable();
  // Json::Value::clear refuses scalars (it throws); an empty value of the same kind is the same.
  if (value_->isArray() || value_->isObject()) {
    value_->clear();
  } else {
    *value_ = Json::Value();
  }
}

absl::Status JsonCppData::ParseFromReader(DataReader* reader) {
  std::string text = ReadAll(reader);
  if (!reader->ok()) return reader->status();
  CheckMutable();
  return ParseJsonText(text, value_);
}

absl::Status JsonCppData::ParseFromReaderAfterPrefix(DataReader* reader) {
  std::string skipped;
  if (!reader->ReadThroughPattern("{", &skipped) || !reader->ok()) {
    return absl::UnknownError("No starting {");
  }
  std::string text = "{" + ReadAll(reader);
  if (!reader->ok()) return reader->status();
  CheckMutable();
  return ParseJsonText(text, value_);
}

DataReader* JsonCppData::NewCompactJsonReader() const {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return NewInMemoryDataReader(new std::string(Json::writeString(builder, *value_)));
}

absl::Status JsonCppData::ParseFromStream(std::istream* stream) {
  CheckMutable();
  Json::CharReaderBuilder builder;
  std::string errors;
  try {
    if (Json::parseFromStream(builder, *stream, value_, &errors)) return absl::OkStatus();
  } catch (const std::exception& e) {
    errors = e.what();
  }
  return absl::InvalidArgumentError(errors);
}

absl::Status JsonCppData::WriteToStream(std::ostream* stream) const {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  writer->write(*value_, stream);
  if (stream->fail() || stream->bad()) return absl::UnknownError("Error storing JSON");
  return absl::OkStatus();
}

bool JsonCppData::HasMember(const char* key) const {
  return value_->isObject() && value_->find(key, key + std::char_traits<char>::length(key));
}

const Json::Value& JsonCppData::GetMember(const char* key) const {
  if (!value_->isObject()) return Json::Value::nullSingleton();
  const Json::Value* member = value_->find(key, key + std::char_traits<char>::length(key));
  return member != nullptr ? *member : Json::Value::nullSingleton();
}

std::string JsonCppData::GetStringMember(const char* key) const {
  return JsonElementTraits<std::string>::Read(GetMember(key));
}

bool JsonCppData::GetBoolMember(const char* key) const {
  const Json::Value& member = GetMember(key);
  return member.isBool() && member.asBool();
}

int32_t JsonCppData::GetInt32Member(const char* key) const {
  const Json::Value& member = GetMember(key);
  return member.isInt() ? member.asInt() : 0;
}

double JsonCppData::GetDoubleMember(const char* key) const {
  const Json::Value& member = GetMember(key);
  return member.isNumeric() ? member.asDouble() : 0.0;
}

int64_t JsonCppData::GetInt64Member(const char* key) const {
  return JsonElementTraits<long long>::Read(GetMember(key));
}

DateTime JsonCppData::GetDateTimeMember(const char* key) const {
  const Json::Value& member = GetMember(key);
  if (!member.isString()) return DateTime(-1, 0);
  return DateTime(JsonElementTraits<std::string>::Read(member));
}

Json::Value* JsonCppData::MutableMember(const char* key) {
  Json::Value* object = MutableStorage();
  if (!object->isObject()) *object = Json::Value(Json::objectValue);
  return &(*object)[key];
}

void JsonCppData::SetStringMember(const char* key, std::string_view value) {
  *MutableMember(key) = Json::Value(value.data(), value.data() + value.size());
}

void JsonCppData::SetBoolMember(const char* key, bool value) {
  *MutableMember(key) = Json::Value(value);
}

void JsonCppData::SetInt32Member(const char* key, int32_t value) {
  *MutableMember(key) = Json::Value(value);
}

void JsonCppData::SetDoubleMember(const char* key, double value) {
  *MutableMember(key) = Json::Value(value);
}

void JsonCppData::SetInt64Member(const char* key, int64_t value) {
  JsonElementTraits<long long>::Write(value, MutableMember(key));
}

void JsonCppData::SetDateTimeMember(const char* key, const DateTime& value) {
  SetStringMember(key, value.ToString());
}

std::string JsonElementTraits<std::string>::Read(const Json::Value& value) {
  if (!value.isString()) return std::string();
  const char* begin = nullptr;
  const char* end = nullptr;
  value.getString(&begin, &end);
  return std::string(begin, end);
}

void JsonElementTraits<std::string>::Write(const std::string& element, Json::Value* value) {
  *value = Json::Value(element);
}

long long JsonElementTraits<long long>::Read(const Json::Value& value) {
  if (value.isInt64()) return value.asInt64();
  if (!value.isString()) return 0;
  int64_t parsed = 0;
  return ParseDecimalInt64(JsonElementTraits<std::string>::Read(value), &parsed) ? parsed : 0;
}

void JsonElementTraits<long long>::Write(long long element, Json::Value* value) {
  *value = Json::Value(std::to_string(element));
}

}  // namespace zarnokapis_client
