// The accessor pattern of the REST data classes, written once. Each macro declares, inside a class
// derived from `zarnokapis_client::JsonCppData`, the accessors of one JSON key: `has_<name>` (the
// member exists, also when null), `get_<name>` (type-checked: null, absent and mistyped members
// read as empty), and `set_<name>` or `mutable_<name>` (fatal on a read-only view). <name> is the
// key in snake case.
#ifndef CLIENT_PLENKO_API_V2_JSON_ACCESSORS_H_
#define CLIENT_PLENKO_API_V2_JSON_ACCESSORS_H_

#include <json/value.h>

#include <memory>
#include <string>
#include <string_view>

#include "apiclient/data/jsoncpp_data.h"
#include "apiclient/util/date_time.h"

// Constructors (read-only from a constant value, mutable from a pointer) and `NewCapsule`.
#define ZPA_JSON_CLASS(Class)                                                    \
 public:                                                                         \
  explicit Class(const Json::Value& value) : zarnokapis_client::JsonCppData(value) {} \
  explicit Class(Json::Value* value) : zarnokapis_client::JsonCppData(value) {}  \
  static std::unique_ptr<Class> NewCapsule() {                                   \
    return std::make_unique<zarnokapis_client::JsonCppCapsule<Class>>();         \
  }

#define ZPA_JSON_HAS(name, key) \
  bool has_##name() const { return HasMember(key); }

#define ZPA_JSON_STRING(name, key)                                             \
  ZPA_JSON_HAS(name, key)                                                      \
  std::string get_##name() const { return GetStringMember(key); }              \
  void set_##name(std::string_view value) { SetStringMember(key, value); }

#define ZPA_JSON_BOOL(name, key)                                \
  ZPA_JSON_HAS(name, key)                                       \
  bool get_##name() const { return GetBoolMember(key); }        \
  void set_##name(bool value) { SetBoolMember(key, value); }

#define ZPA_JSON_INT32(name, key)                                   \
  ZPA_JSON_HAS(name, key)                                           \
  int32_t get_##name() const { return GetInt32Member(key); }        \
  void set_##name(int32_t value) { SetInt32Member(key, value); }

#define ZPA_JSON_DOUBLE(name, key)                                  \
  ZPA_JSON_HAS(name, key)                                           \
  double get_##name() const { return GetDoubleMember(key); }        \
  void set_##name(double value) { SetDoubleMember(key, value); }

// A 64-bit integer, sent by the API as a decimal string.
#define ZPA_JSON_INT64(name, key)                                   \
  ZPA_JSON_HAS(name, key)                                           \
  int64_t get_##name() const { return GetInt64Member(key); }        \
  void set_##name(int64_t value) { SetInt64Member(key, value); }

// An RFC 3339 date-time; seconds -1 when absent or malformed.
#define ZPA_JSON_DATE_TIME(name, key)                                                       \
  ZPA_JSON_HAS(name, key)                                                                   \
  zarnokapis_client::DateTime get_##name() const { return GetDateTimeMember(key); }         \
  void set_##name(const zarnokapis_client::DateTime& value) { SetDateTimeMember(key, value); }

// A nested object seen as `Type`; read-only over JSON null when absent.
#define ZPA_JSON_OBJECT(Type, name, key)                       \
  ZPA_JSON_HAS(name, key)                                      \
  Type get_##name() const { return GetView<Type>(key); }       \
  Type mutable_##name() { return MutableView<Type>(key); }

// An array whose elements are seen as `Type`.
#define ZPA_JSON_ARRAY(Type, name, key)                                                       \
  ZPA_JSON_HAS(name, key)                                                                     \
  zarnokapis_client::JsonCppArray<Type> get_##name() const {                                  \
    return GetView<zarnokapis_client::JsonCppArray<Type>>(key);                               \
  }                                                                                           \
  zarnokapis_client::JsonCppArray<Type> mutable_##name() {                                    \
    return MutableView<zarnokapis_client::JsonCppArray<Type>>(key);                           \
  }

// An object used as a map from keys to members seen as `Type`.
#define ZPA_JSON_MAP(Type, name, key)                                                  \
  ZPA_JSON_HAS(name, key)                                                              \
  zarnokapis_client::JsonCppAssociativeArray<Type> get_##name() const {                \
    return GetView<zarnokapis_client::JsonCppAssociativeArray<Type>>(key);             \
  }

#endif  // CLIENT_PLENKO_API_V2_JSON_ACCESSORS_H_
