// The machinery that fills data-store messages straight from the service's JSON resources: the
// setter kinds that the static field tables are made of, the readers of RFC 3339 times, 64-bit
// numbers and enumeration words that they use, the time formatter for request bodies, and the
// in-memory request-body providers.
//
// A setter reads the parser's current value and, when it has the expected JSON type, stores it into
// one field of its target (which also sets that field's presence); a value of any other type
// leaves the target unchanged. Setters never fail and never log. Tables are function-local statics
// built on first use (thread-safe) and only read afterwards, so any thread may parse at any time.
//
// Service JSON is read leniently: members a table lacks are ignored, presence bits tell an absent
// member from false, 0 or an empty string, long texts are cut to 4000 bytes at a UTF-8 character
// boundary, and enumeration words are matched exactly and case-sensitively.

#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_PLENKO_UTIL_NO_COMBRA_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_PLENKO_UTIL_NO_COMBRA_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "client/base/text.h"
#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/action_item.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/permission.pb.h"

namespace ombrel {
namespace json {

// A JSON string into a string field (or, with an adder, appended to a repeated one).
template <typename T, void (T::*Set)(const std::string&)>
void StrSetter(Parser* parser, T* target) {
  const char* begin = nullptr;
  const char* end = nullptr;
  if (parser->GetStringBytes(&begin, &end)) (target->*Set)(std::string(begin, end));
}

namespace internal {
inline bool Get(const Parser& parser, bool* out) { return parser.GetBool(out); }
inline bool Get(const Parser& parser, int32_t* out) { return parser.GetInt(out); }
inline bool Get(const Parser& parser, double* out) { return parser.GetDouble(out); }
}  // namespace internal

// V = bool: a JSON boolean; V = int32_t: an integral number inside 32 bits; V = double: any number.
template <typename T, typename V, void (T::*Set)(V)>
void Setter(Parser* parser, T* target) {
  V value{};
  if (internal::Get(*parser, &value)) (target->*Set)(value);
}

}  // namespace json

namespace no_combra {

// The longest service text kept in a field, in bytes.
inline constexpr size_t kMaxStringBytes = kMaxServiceTextBytes;

// A JSON string, cut to at most kMaxStringBytes bytes without splitting a UTF-8 character
// (Utf8PrefixLength), into a string field. Only the kept bytes are copied.
template <typename T, void (T::*Set)(const std::string&)>
void StrClamper(json::Parser* parser, T* target) {
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!parser->GetStringBytes(&begin, &end)) return;
  const std::string_view text(begin, static_cast<size_t>(end - begin));
  (target->*Set)(std::string(begin, Utf8PrefixLength(text, kMaxStringBytes)));
}

// Readers of an RFC 3339 time string ("%Y-%m-%d%ET%H:%M:%E*S%Ez", Abseil's parsing rules):
// milliseconds since the Unix epoch, floored; or whole seconds, floored, times 1000. False, with
// *out untouched, for a value that is not a string, does not parse, or lies outside the range of
// a millisecond count.
bool ParseMillis(json::Parser* parser, int64_t* out);
bool ParseSecondsAsMillis(json::Parser* parser, int64_t* out);

// A 64-bit integer: an integral JSON number or a whole decimal string (Parser::GetInt64, base 10).
bool ParseInt64(json::Parser* parser, int64_t* out);

// A value that `Parse` accepts, converted, into a field: the kind behind every reader above and the
// enumeration readers below.
template <typename T, typename V, bool (*Parse)(json::Parser*, V*), void (T::*Set)(V)>
void Converter(json::Parser* parser, T* target) {
  V value{};
  if (Parse(parser, &value)) (target->*Set)(value);
}

template <typename T, void (T::*Set)(int64_t)>
void MillisecSetter(json::Parser* parser, T* target) {
  Converter<T, int64_t, &ParseMillis, Set>(parser, target);
}

template <typename T, void (T::*Set)(int64_t)>
void SecSetter(json::Parser* parser, T* target) {
  Converter<T, int64_t, &ParseSecondsAsMillis, Set>(parser, target);
}

template <typename T, void (T::*Set)(int64_t)>
void Protobuf64Setter(json::Parser* parser, T* target) {
  Converter<T, int64_t, &ParseInt64, Set>(parser, target);
}

// Each string element of a JSON array appended, in order, to a repeated string field; other
// elements are skipped.
template <typename T, void (T::*Add)(const std::string&)>
void StrArraySetter(json::Parser* parser, T* target) {
  parser->ForEachElement([&] { json::StrSetter<T, Add>(parser, target); });
}

// A JSON boolean into one capability.
template <void (plenko::ds::Capabilities::*Set)(bool)>
void CapabilitiesSetter(json::Parser* parser, plenko::ds::Capabilities* target) {
  json::Setter<plenko::ds::Capabilities, bool, Set>(parser, target);
}

// A JSON boolean into `can_share_as`, which is made present whatever the value.
template <void (plenko::ds::CanShareAs::*Set)(bool)>
void CanShareAsSetter(json::Parser* parser, plenko::ds::Capabilities* target) {
  json::Setter<plenko::ds::CanShareAs, bool, Set>(parser, target->mutable_can_share_as());
}

// A JSON string (V = const std::string&) or boolean (V = bool) into `team_plenko_root_data`, which
// is made present whatever the value.
template <typename V, void (plenko::ds::TeamPlenkoRootData::*Set)(V)>
void RootDataSetter(json::Parser* parser, plenko::ds::Item* target) {
  plenko::ds::TeamPlenkoRootData* root_data = target->mutable_team_plenko_root_data();
  if constexpr (std::is_same_v<V, bool>) {
    json::Setter<plenko::ds::TeamPlenkoRootData, bool, Set>(parser, root_data);
  } else {
    json::StrSetter<plenko::ds::TeamPlenkoRootData, Set>(parser, root_data);
  }
}

// A 64-bit integer into the quota of the account's metadata; both are made present whatever the
// value.
template <void (plenko::ds::UserMetadata_Quota::*Set)(int64_t)>
void QuotaSetter(json::Parser* parser, plenko::ds::Account* target) {
  Protobuf64Setter<plenko::ds::UserMetadata_Quota, Set>(
      parser, target->mutable_metadata()->mutable_quota());
}

// Nested setters: a table row for a member that holds an object or an array points to one of these.

// Walks the current value with the table that `Table` returns, ignoring whether it was an object.
template <typename T, const json::FieldTable<T>& (*Table)()>
void TableWalker(json::Parser* parser, T* target) {
  json::ParseFields(parser, Table(), target);
}

// Walks each element of the current array with the table that `Table` returns, all into the same
// target: for arrays of wrapper objects whose members fill fields of the target. Elements that are
// not objects, and a value that is not an array, change nothing.
template <typename T, const json::FieldTable<T>& (*Table)()>
void ElementsWalker(json::Parser* parser, T* target) {
  parser->ForEachElement([&] { json::ParseFields(parser, Table(), target); });
}

// Reads nothing: for a member whose presence alone matters (with SubMessageSetter, it selects a
// one-of member whose content is not read).
template <typename M>
void IgnoreValue(json::Parser* /*parser*/, M* /*target*/) {}

// Makes the sub-message present (created empty when absent), then fills it with `Parse`, so a
// member holding null, an empty object or something else still leaves it present.
template <typename T, typename M, M* (T::*Mutable)(), void (*Parse)(json::Parser*, M*)>
void SubMessageSetter(json::Parser* parser, T* target) {
  Parse(parser, (target->*Mutable)());
}

// For each element of the current array, whatever its type, appends one new message to the
// repeated field and fills it with `Parse`; entries already in the field stay. Nothing happens
// when the current value is not an array.
template <typename T, typename M, M* (T::*Add)(), void (*Parse)(json::Parser*, M*)>
void RepeatedSetter(json::Parser* parser, T* target) {
  parser->ForEachElement([&] { Parse(parser, (target->*Add)()); });
}

// Enumeration readers: the current value as text (the empty text for non-strings), looked up
// exactly. The first two always succeed, with 0 for an unknown word; the others fail on one.
bool ParsePairedDocType(json::Parser* parser, plenko::ds::PairedDocType* out);
bool ParseTargetLookupStatus(json::Parser* parser,
                             plenko::ds::ShortcutDetails::TargetLookupStatus* out);
bool ParseRecencyReason(json::Parser* parser, plenko::ds::RecencyReason* out);
bool ParseRole(json::Parser* parser, plenko::ds::Role* out);
bool ParsePermissionType(json::Parser* parser, plenko::ds::Permission::Type* out);
bool ParseTirsaActionItemType(json::Parser* parser, plenko::ds::ActionItem::Type* out);

// `time` in UTC as "%Y-%m-%dT%H:%M:%E6SZ", with three fraction digits instead of six when the last
// three are zeros (a time in whole milliseconds, which is what callers pass).
void FormatRfc3339Millis(std::string* out, absl::Time time);

}  // namespace no_combra
}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_PLENKO_UTIL_NO_COMBRA_H_
