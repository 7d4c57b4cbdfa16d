// Typed views over JSON values: the base of every REST data class of the API client library.
//
// A `JsonCppData` looks at a `Json::Value` it does not own; a `JsonCppCapsule<T>` is a T that owns
// the value it looks at. Views made from a read-only view are read-only, and writing through one
// is a programming error (a fatal "is_mutable_" check). Nested objects, arrays and maps of a
// value are read through further views on parts of the same value, so the value must outlive
// every view made from it.
//
// Service JSON is outside input: every read is type-checked (a member of an unexpected type reads
// as absent), and every parse reports failure as a status, never as an exception, whatever the
// depth or shape of the text. A value and its views are used by one thread at a time.
#ifndef APICLIENT_DATA_JSONCPP_DATA_H_
#define APICLIENT_DATA_JSONCPP_DATA_H_

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "absl/status/status.h"
#include "apiclient/util/date_time.h"

namespace zarnokapis_client {

class DataReader;

// Parses `text` as a signed decimal integer: optional leading white space and sign, then at least
// one digit, and nothing after the digits. Out-of-range values clamp to the int64 limits. False
// (and `*value` untouched) when the text does not have that shape.
bool ParseDecimalInt64(std::string_view text, int64_t* value);

// The abstract root of objects that read and write themselves as JSON.
class SerializableJson {
 public:
  virtual ~SerializableJson() = default;

  // Empties the value (mutable views only).
  virtual void ClearValue() = 0;
  // Parses the reader's whole remaining text into the value (mutable views only). A reader
  // failure is returned unchanged; text that is not JSON gives INVALID_ARGUMENT with the parser's
  // message.
  virtual absl::Status ParseFromReader(DataReader* reader) = 0;
  // A reader over the value's compact text, taken now; the caller owns it.
  virtual DataReader* NewCompactJsonReader() const = 0;
  // Parses a stream into the value (mutable views only); INVALID_ARGUMENT when it is not JSON.
  virtual absl::Status ParseFromStream(std::istream* stream) = 0;
  // Writes the value indented by two spaces; UNKNOWN "Error storing JSON" when the stream fails.
  virtual absl::Status WriteToStream(std::ostream* stream) const = 0;
  // Like `ParseFromReader`, but first drops every byte before the first "{" (error bodies may
  // start with a line of text). UNKNOWN "No starting {" when there is none.
  virtual absl::Status ParseFromReaderAfterPrefix(DataReader* reader) = 0;
};

// A view of one JSON value. The generated data classes derive from it and read members through
// the protected typed accessors.
class JsonCppData : public SerializableJson {
 public:
  // A read-only view of `value`.
  explicit JsonCppData(const Json::Value& value);
  // A mutable view of `*value`, which must not be null.
  explicit JsonCppData(Json::Value* value);
  JsonCppData(const JsonCppData&) = default;
  JsonCppData& operator=(const JsonCppData&) = delete;
  ~JsonCppData() override = default;

  void ClearValue() override;
  absl::Status ParseFromReader(DataReader* reader) override;
  DataReader* NewCompactJsonReader() const override;
  absl::Status ParseFromStream(std::istream* stream) override;
  absl::Status WriteToStream(std::ostream* stream) const override;
  absl::Status ParseFromReaderAfterPrefix(DataReader* reader) override;

  // Fatal unless the view is mutable.
  void CheckMutable() const;
  bool is_mutable() const { return is_mutable_; }

  const Json::Value& Storage() const { return *value_; }
  // The viewed value for writing; fatal on a read-only view.
  Json::Value* MutableStorage();

  // A new capsule of JSON null seen as a plain view.
  static std::unique_ptr<JsonCppData> NewCapsule();

 protected:
  // Readers of members of the viewed object. A view of anything but an object has no members.
  // `has` is true for a member holding null; the getters read null, absent and mistyped members
  // as "", false or 0.
  bool HasMember(const char* key) const;
  // The member, or JSON null when it is absent or this is not an object.
  const Json::Value& GetMember(const char* key) const;
  std::string GetStringMember(const char* key) const;
  bool GetBoolMember(const char* key) const;
  int32_t GetInt32Member(const char* key) const;
  double GetDoubleMember(const char* key) const;
  // A decimal text (as the API sends 64-bit integers) or a JSON integer; 0 otherwise.
  int64_t GetInt64Member(const char* key) const;
  // An RFC 3339 text; the date-time of seconds -1 when absent, null, mistyped or malformed.
  DateTime GetDateTimeMember(const char* key) const;

  // Writers (fatal on a read-only view). A viewed value that is not an object becomes an empty
  // object first.
  Json::Value* MutableMember(const char* key);
  void SetStringMember(const char* key, std::string_view value);
  void SetBoolMember(const char* key, bool value);
  void SetInt32Member(const char* key, int32_t value);
  void SetDoubleMember(const char* key, double value);
  // Written as a decimal string, as the API expects 64-bit integers.
  void SetInt64Member(const char* key, int64_t value);
  void SetDateTimeMember(const char* key, const DateTime& value);

  // A read-only view of class V over a member, and a mutable one (fatal on a read-only view).
  template <typename V>
  V GetView(const char* key) const {
    return V(GetMember(key));
  }
  template <typename V>
  V MutableView(const char* key) {
    return V(MutableMember(key));
  }

 private:
  bool is_mutable_;
  Json::Value* value_;
};

// How the elements of arrays and maps are seen: data classes as views, strings and integers as
// copies of their values (mistyped elements read as "" or 0).
template <typename T>
struct JsonElementTraits {
  static T Read(const Json::Value& value) { return T(value); }
  static T Mutable(Json::Value* value) { return T(value); }
};
template <>
struct JsonElementTraits<std::string> {
  static std::string Read(const Json::Value& value);
  static void Write(const std::string& element, Json::Value* value);
};
template <>
struct JsonElementTraits<long long> {
  static long long Read(const Json::Value& value);
  static void Write(long long element, Json::Value* value);
};

// Iterates a JSON array or object (anything else is empty); `Derived` gives each step's `Value`.
template <typename Derived, typename Value>
class JsonElementIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using difference_type = std::ptrdiff_t;
  using value_type = Value;
  using pointer = void;
  using reference = Value;

  explicit JsonElementIterator(Json::Value::const_iterator it) : it_(it) {}
  Derived& operator++() {
    ++it_;
    return static_cast<Derived&>(*this);
  }
  bool operator==(const JsonElementIterator& other) const { return it_ == other.it_; }
  bool operator!=(const JsonElementIterator& other) const { return it_ != other.it_; }

 protected:
  Json::Value::const_iterator it_;
};

// A view of a JSON array whose elements are seen as T, in array order. A viewed value that is not
// an array is an empty array to readers.
template <typename T>
class JsonCppArray : public JsonCppData {
 public:
  using JsonCppData::JsonCppData;

  class const_iterator : public JsonElementIterator<const_iterator, T> {
   public:
    using JsonElementIterator<const_iterator, T>::JsonElementIterator;
    T operator*() const { return JsonElementTraits<T>::Read(*this->it_); }
  };

  bool IsArray() const { return Storage().isArray(); }
  size_t size() const { return IsArray() ? Storage().size() : 0; }
  bool empty() const { return size() == 0; }
  const_iterator begin() const { return const_iterator(Elements().begin()); }
  const_iterator end() const { return const_iterator(Elements().end()); }
  // The i-th element (read-only); as JSON null past the end.
  T get(size_t i) const {
    return JsonElementTraits<T>::Read(i < size() ? Storage()[Json::ArrayIndex(i)]
                                                 : Json::Value::nullSingleton());
  }
  // A mutable view over the i-th element, extending the array with nulls up to it (fatal on a
  // read-only view). Data-class elements only.
  T mutable_get(size_t i) { return JsonElementTraits<T>::Mutable(MutableElement(i)); }
  // Replaces the i-th element, extending the array as `mutable_get` does. Scalar elements only.
  template <typename U>
  void set(size_t i, const U& element) {
    JsonElementTraits<T>::Write(element, MutableElement(i));
  }

  static std::unique_ptr<JsonCppArray<T>> NewCapsule();

 private:
  const Json::Value& Elements() const {
    return IsArray() ? Storage() : Json::Value::nullSingleton();
  }
  Json::Value* MutableElement(size_t i) {
    Json::Value* array = MutableStorage();
    if (!array->isArray()) *array = Json::Value(Json::arrayValue);
    return &(*array)[Json::ArrayIndex(i)];
  }
};

// A view of a JSON object used as a map from keys to members. Its constructor makes a read-only
// view; the mutable one is for the capsule.
class JsonCppDictionary : public JsonCppData {
 public:
  explicit JsonCppDictionary(const Json::Value& value) : JsonCppData(value) {}

 protected:
  explicit JsonCppDictionary(Json::Value* value) : JsonCppData(value) {}
};

// A map from string keys to members seen as T. A viewed value that is not an object is empty.
template <typename T>
class JsonCppAssociativeArray : public JsonCppDictionary {
 public:
  explicit JsonCppAssociativeArray(const Json::Value& value) : JsonCppDictionary(value) {}

  class const_iterator : public JsonElementIterator<const_iterator, std::pair<std::string, T>> {
   public:
    using JsonElementIterator<const_iterator, std::pair<std::string, T>>::JsonElementIterator;
    std::pair<std::string, T> operator*() const {
      return {this->it_.name(), JsonElementTraits<T>::Read(*this->it_)};
    }
  };

  bool has(const char* key) const { return HasMember(key); }
  // The member seen as T; as JSON null when absent.
  T get(const char* key) const { return JsonElementTraits<T>::Read(GetMember(key)); }
  size_t size() const { return Storage().isObject() ? Storage().size() : 0; }
  const_iterator begin() const { return const_iterator(Members().begin()); }
  const_iterator end() const { return const_iterator(Members().end()); }

 protected:
  explicit JsonCppAssociativeArray(Json::Value* value) : JsonCppDictionary(value) {}

 private:
  const Json::Value& Members() const {
    return Storage().isObject() ? Storage() : Json::Value::nullSingleton();
  }
};

// Holds the capsule's value; a base class so that the value exists before the view over it.
class JsonCapsuleStorage {
 protected:
  Json::Value capsule_value_;
};

// A T that owns the value it views: JSON null at first, always mutable.
template <typename T>
class JsonCppCapsule : private JsonCapsuleStorage, public T {
 public:
  JsonCppCapsule() : T(&capsule_value_) {}
  JsonCppCapsule(const JsonCppCapsule&) = delete;
  JsonCppCapsule& operator=(const JsonCppCapsule&) = delete;
  ~JsonCppCapsule() override = default;
};

template <typename T>
std::unique_ptr<JsonCppArray<T>> JsonCppArray<T>::NewCapsule() {
  return std::make_unique<JsonCppCapsule<JsonCppArray<T>>>();
}

}  // namespace zarnokapis_client

#endif  // APICLIENT_DATA_JSONCPP_DATA_H_
