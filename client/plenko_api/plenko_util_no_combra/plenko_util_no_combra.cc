#include "client/plenko_api/plenko_util_no_combra/plenko_util_no_combra.h"

#include <limits>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/match.h"

namespace ombrel {
namespace no_combra {
namespace {

constexpr char kRfc3339Layout[] = "%Y-%m-%d%ET%H:%M:%E*S%Ez";

// An RFC 3339 time from the current value. Infinite times, which Abseil also accepts, and times
// whose millisecond count would not fit in 64 bits are refused, so the callers' arithmetic cannot
// overflow.
bool ParseRfc3339(json::Parser* parser, absl::Time* out) {
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!parser->GetStringBytes(&begin, &end)) return false;
  absl::Time time;
  std::string error;
  if (!absl::ParseTime(kRfc3339Layout, absl::string_view(begin, static_cast<size_t>(end - begin)),
                       &time, &error)) {
    return false;
  }
  static const absl::Time kEarliest = absl::FromUnixMillis(std::numeric_limits<int64_t>::min());
  static const absl::Time kLatest = absl::FromUnixMillis(std::numeric_limits<int64_t>::max());
  if (time < kEarliest || time > kLatest) return false;
  *out = time;
  return true;
}

// Looks the current value's text (empty for non-strings) up in `words`.
template <typename E>
const E* LookUpWord(json::Parser* parser, const absl::flat_hash_map<std::string, E>& words) {
  const auto found = words.find(parser->GetStringOr(""));
  return found == words.end() ? nullptr : &found->second;
}

// The word's value, or `fallback` when the word is unknown; always succeeds.
template <typename E>
bool LookUpWordOr(json::Parser* parser, const absl::flat_hash_map<std::string, E>& words,
                  E fallback, E* out) {
  const E* value = LookUpWord(parser, words);
  *out = value ? *value : fallback;
  return true;
}

// The word's value; false, with *out untouched, when the word is unknown.
template <typename E>
bool LookUpWordStrict(json::Parser* parser, const absl::flat_hash_map<std::string, E>& words,
                      E* out) {
  const E* value = LookUpWord(parser, words);
  if (value == nullptr) return false;
  *out = *value;
  return true;
}

}  // namespace

bool ParseMillis(json::Parser* parser, int64_t* out) {
  absl::Time time;
  if (!ParseRfc3339(parser, &time)) return false;
  *out = absl::ToUnixMillis(time);
  return true;
}

bool ParseSecondsAsMillis(json::Parser* parser, int64_t* out) {
  absl::Time time;
  if (!ParseRfc3339(parser, &time)) return false;
  *out = absl::ToUnixSeconds(time) * 1000;
  return true;
}

bool ParseInt64(json::Parser* parser, int64_t* out) { return parser->GetInt64(out, 10); }

bool ParsePairedDocType(json::Parser* parser, plenko::ds::PairedDocType* out) {
  static const auto* const words = new absl::flat_hash_map<std::string, plenko::ds::PairedDocType>{
      {"wendal", plenko::ds::WENDAL},
      {"gridel", plenko::ds::GRIDEL},
      {"presko", plenko::ds::PRESKO}};
  return LookUpWordOr(parser, *words, plenko::ds::DOC_TYPE_UNKNOWN, out);
}

bool ParseTargetLookupStatus(json::Parser* parser,
                             plenko::ds::ShortcutDetails::TargetLookupStatus* out) {
  using Status = plenko::ds::ShortcutDetails;
  static const auto* const words =
      new absl::flat_hash_map<std::string, plenko::ds::ShortcutDetails::TargetLookupStatus>{
          {"ok", Status::OK},
          {"notFound", Status::NOT_FOUND},
          {"permissionDenied", Status::PERMISSION_DENIED}};
  return LookUpWordOr(parser, *words, Status::UNKNOWN, out);
}

bool ParseRecencyReason(json::Parser* parser, plenko::ds::RecencyReason* out) {
  static const auto* const words = new absl::flat_hash_map<std::string, plenko::ds::RecencyReason>{
      {"createdByMe", plenko::ds::CREATED_BY_ME},
      {"modifiedByMe", plenko::ds::MODIFIED_BY_ME},
      {"modified", plenko::ds::MODIFIED},
      {"viewedByMe", plenko::ds::VIEWED_BY_ME}};
  return LookUpWordStrict(parser, *words, out);
}

bool ParseRole(json::Parser* parser, plenko::ds::Role* out) {
  static const auto* const words =
      new absl::flat_hash_map<std::string, plenko::ds::Role>{{"owner", plenko::ds::OWNER},
                                                             {"reader", plenko::ds::READER},
                                                             {"writer", plenko::ds::WRITER},
                                                             {"commenter", plenko::ds::COMMENTER},
                                                             {"organizer", plenko::ds::ORGANIZER}};
  return LookUpWordStrict(parser, *words, out);
}

bool ParsePermissionType(json::Parser* parser, plenko::ds::Permission::Type* out) {
  using Permission = plenko::ds::Permission;
  static const auto* const words =
      new absl::flat_hash_map<std::string, Permission::Type>{{"user", Permission::USER},
                                                             {"group", Permission::GROUP},
                                                             {"domain", Permission::VELTO_DOMAIN},
                                                             {"anyone", Permission::ANYONE},
                                                             {"audience", Permission::AUDIENCE}};
  return LookUpWordStrict(parser, *words, out);
}

bool ParseTirsaActionItemType(json::Parser* parser, plenko::ds::ActionItem::Type* out) {
  using ActionItem = plenko::ds::ActionItem;
  static const auto* const words = new absl::flat_hash_map<std::string, ActionItem::Type>{
      {"MENTION", ActionItem::MENTION},
      {"SUGGESTION", ActionItem::SUGGESTION},
      {"ASSIGNMENT", ActionItem::ASSIGNMENT}};
  return LookUpWordStrict(parser, *words, out);
}

void FormatRfc3339Millis(std::string* out, absl::Time time) {
  *out = absl::FormatTime("%Y-%m-%dT%H:%M:%E6SZ", time, absl::UTCTimeZone());
  constexpr absl::string_view kWholeMillisEnd = "000Z";
  if (out->size() > 3 && absl::EndsWith(*out, kWholeMillisEnd)) {
    out->resize(out->size() - kWholeMillisEnd.size());
    out->push_back('Z');
  }
}

}  // namespace no_combra
}  // namespace ombrel
