// The process-wide language state, its choice by subtag cutting and fallback rows, and formatting
// through ICU. Nothing is locked: the state is written only by `Create` at start-up.

#include "fs/i18n/i18n.h"

#include <memory>
#include <string_view>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/time/time.h"
#include "client/base/logging.h"
#include "fs/i18n/message_catalog.h"
#include "unicode/datefmt.h"
#include "unicode/locid.h"
#include "unicode/msgfmt.h"
#include "unicode/timezone.h"
#include "unicode/uloc.h"
#include "unicode/utypes.h"

namespace ombrel::i18n {
namespace {

struct LanguageState {
  std::string language;
  bool is_right_to_left = false;
  std::unique_ptr<MessageCatalog> catalog;
};

struct CodePair {
  std::string_view from;
  std::string_view to;
};

// Languages without a catalog of their own and the catalog that serves them; keys match whole.
constexpr CodePair kFallbacks[] = {
    {"as", "en"},         {"chr", "en"},        {"gd", "en"},         {"ha", "en"},
    {"ig", "en"},         {"iu", "en"},         {"kok", "en"},        {"lb", "en"},
    {"mi", "en"},         {"nso", "en"},        {"or", "en"},         {"prs", "en"},
    {"tn", "en"},         {"xh", "en"},         {"yo", "en"},         {"ga", "en-gb"},
    {"mt", "en-gb"},      {"sd", "en-gb"},      {"sq", "en-gb"},      {"ta-lk", "en-gb"},
    {"ta-sg", "en-gb"},   {"ti", "en-gb"},      {"ur-in", "en-gb"},   {"es-bo", "es-419"},
    {"es-co", "es-419"},  {"es-pa", "es-419"},  {"es-pe", "es-419"},  {"quz", "es-419"},
    {"ky", "ru"},         {"tg", "ru"},         {"tk", "ru"},         {"tt", "ru"},
    {"uz", "ru"},         {"ug", "zh-cn"},      {"zh", "zh-cn"},      {"zh-hans", "zh-cn"},
    {"zh-hans-cn", "zh-cn"}, {"zh-hans-sg", "zh-cn"}, {"zh-sg", "zh-cn"}, {"zh-hant", "zh-tw"},
    {"zh-hant-hk", "zh-tw"}, {"zh-hant-mo", "zh-tw"}, {"zh-hant-tw", "zh-tw"}, {"zh-mo", "zh-tw"},
    {"nb", "no"},         {"nn", "no"},         {"rw", "fr"},         {"wo", "fr"},
    {"bs", "hr"},         {"he", "iw"},         {"ku", "tr"},         {"mk", "bg"},
    {"pt", "pt-pt"},      {"rm", "de"},
};

constexpr CodePair kCanonicalCodes[] = {{"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}};

struct MetricValue {
  std::string_view language;
  int value;
};

constexpr MetricValue kMetricValues[] = {
    {"af", 1},     {"am", 2},     {"ar", 3},     {"az", 4},     {"be", 5},     {"bg", 6},
    {"bn", 7},     {"ca", 8},     {"cs", 9},     {"da", 10},    {"de", 11},    {"el", 12},
    {"en-gb", 13}, {"en", 14},    {"es-419", 15}, {"es", 16},   {"et", 17},    {"eu", 18},
    {"fa", 19},    {"fi", 20},    {"fil", 21},   {"fr-ca", 22}, {"fr", 23},    {"gl", 24},
    {"gu", 25},    {"hi", 26},    {"hr", 27},    {"hu", 28},    {"hy", 29},    {"id", 30},
    {"is", 31},    {"it", 32},    {"iw", 33},    {"ja", 34},    {"ka", 35},    {"kk", 36},
    {"km", 37},    {"kn", 38},    {"ko", 39},    {"lo", 40},    {"lt", 41},    {"lv", 42},
    {"ml", 43},    {"mn", 44},    {"mr", 45},    {"ms", 46},    {"ne", 47},    {"nl", 48},
    {"no", 49},    {"pa", 50},    {"pl", 51},    {"pt-br", 52}, {"pt-pt", 53}, {"ro", 54},
    {"ru", 55},    {"si", 56},    {"sk", 57},    {"sl", 58},    {"sr", 59},    {"sv", 60},
    {"sw", 61},    {"ta", 62},    {"te", 63},    {"th", 64},    {"tr", 65},    {"uk", 66},
    {"ur", 67},    {"vi", 68},    {"zh-cn", 69}, {"zh-hk", 70}, {"zh-tw", 71}, {"zu", 72},
    {"my", 73},    {"cy", 74},
};

std::unique_ptr<LanguageState> g_state;

std::string_view LookUpPair(std::span<const CodePair> table, std::string_view key) {
  for (const CodePair& pair : table) {
    if (pair.from == key) return pair.to;
  }
  return {};
}

std::unique_ptr<MessageCatalog> FindMessageCatalog(const std::string& code) {
  if (auto catalog = CreateMessageCatalog(code)) return catalog;
  std::string_view target = LookUpPair(kFallbacks, code);
  if (target.empty()) return nullptr;
  return CreateMessageCatalog(std::string(target));
}

std::unique_ptr<LanguageState> MakeState(std::unique_ptr<MessageCatalog> catalog) {
  auto state = std::make_unique<LanguageState>();
  state->language = catalog->GetLanguageCode();
  state->is_right_to_left = uloc_isRightToLeft(CanonicalizeLanguageCode(state->language).c_str());
  state->catalog = std::move(catalog);
  return state;
}

// The state `Create` built, or English until it runs; the English state is built once, safely
// under concurrent first use.
const LanguageState& State() {
  if (g_state) return *g_state;
  static const LanguageState* const default_state =
      MakeState(CreateMessageCatalog(kDefaultLanguage)).release();
  return *default_state;
}

// The template of `id`; null (after an ERROR line tagged `caller`, a string literal) when the
// catalog has no text for it.
const char* Template(int id, const char* caller) {
  const char* text = State().catalog->GetMessage(id);
  if (text == nullptr) {
    OMBREL_LOG_WITH_LOCATION(ERROR, OMBREL_LOCATION(caller)) << "No message with id=" << id;
  }
  return text;
}

std::string ToUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

void LogFormatFailure(const char* caller, UErrorCode status, const char* pattern) {
  OMBREL_LOG_WITH_LOCATION(ERROR, OMBREL_LOCATION(caller))
      << "Format message failed; error=" << u_errorName(status) << " template=\"" << pattern
      << "\"";
}

// Formats `pattern` with `format_args`, which formats a built MessageFormat into its output.
template <typename FormatArgs>
std::string FormatTemplate(const char* caller, const char* pattern, FormatArgs format_args) {
  UErrorCode status = U_ZERO_ERROR;
  icu::MessageFormat format(icu::UnicodeString::fromUTF8(pattern),
                            icu::Locale(CanonicalizeLanguageCode(State().language).c_str()),
                            status);
  icu::UnicodeString result;
  if (U_SUCCESS(status)) format_args(format, result, status);
  if (U_FAILURE(status)) {
    LogFormatFailure(caller, status, pattern);
    return "";
  }
  return ToUtf8(result);
}

}  // namespace

bool Create(const std::string& language) {
  if (g_state && g_state->language == language) return true;
  g_state.reset();
  std::string code = absl::AsciiStrToLower(language);
  std::unique_ptr<MessageCatalog> catalog = FindMessageCatalog(code);
  while (!catalog) {
    size_t dash = code.rfind('-');
    if (dash == std::string::npos) {
      OMBREL_LOG(INFO) << "language=" << language
                       << " not found; using default language=" << kDefaultLanguage;
      catalog = CreateMessageCatalog(kDefaultLanguage);
      break;
    }
    code.resize(dash);
    catalog = FindMessageCatalog(code);
  }
  g_state = MakeState(std::move(catalog));
  return true;
}

std::string GetLanguage() { return State().language; }

std::string GetCanonicalLanguage() { return CanonicalizeLanguageCode(State().language); }

bool IsRightToLeft() { return State().is_right_to_left; }

std::string GetMessage(int id) {
  const char* text = Template(id, "GetMessage");
  return text == nullptr ? std::string() : std::string(text);
}

std::string GetMessageWithNamedArgs(
    int id, const absl::flat_hash_map<std::string, icu::Formattable>& args) {
  const char* pattern = Template(id, "GetMessageWithNamedArgs");
  if (pattern == nullptr) return "";
  std::vector<icu::UnicodeString> names;
  std::vector<icu::Formattable> values;
  names.reserve(args.size());
  values.reserve(args.size());
  for (const auto& [name, value] : args) {
    names.push_back(icu::UnicodeString::fromUTF8(name));
    values.push_back(value);
  }
  auto format_named = [&](icu::MessageFormat& format, icu::UnicodeString& out,
                          UErrorCode& status) {
    format.format(names.data(), values.data(), static_cast<int32_t>(values.size()), out, status);
  };
  return FormatTemplate("GetMessageWithNamedArgs", pattern, format_named);
}

std::string GetMessageWithNumberedArgs(int id, const std::vector<icu::Formattable>& args) {
  const char* pattern = Template(id, "GetMessageWithNumberedArgs");
  if (pattern == nullptr) return "";
  std::vector<icu::Formattable> values = args;
  auto format_numbered = [&](icu::MessageFormat& format, icu::UnicodeString& out,
                             UErrorCode& status) {
    icu::FieldPosition ignore(icu::FieldPosition::DONT_CARE);
    format.format(values.data(), static_cast<int32_t>(values.size()), out, ignore, status);
  };
  return FormatTemplate("GetMessageWithNumberedArgs", pattern, format_numbered);
}

std::string CanonicalizeLanguageCode(const std::string& code) {
  std::string_view canonical = LookUpPair(kCanonicalCodes, code);
  return canonical.empty() ? code : std::string(canonical);
}

icu::UnicodeString FormatLongDate(absl::CivilSecond time) {
  absl::Time when = absl::FromCivil(time, absl::UTCTimeZone());
  UDate date = static_cast<UDate>(absl::ToUnixMillis(when));
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(
      icu::DateFormat::kLong, icu::Locale(State().language.c_str())));
  icu::UnicodeString result;
  if (!format) return result;
  format->adoptTimeZone(icu::TimeZone::createTimeZone("GMT"));
  format->format(date, result);
  return result;
}

int GetLanguageMetricValue() {
  const std::string& language = State().language;
  for (const MetricValue& row : kMetricValues) {
    if (row.language == language) return row.value;
  }
  return 0;
}

namespace internal {
void ResetLanguageStateForTest() { g_state.reset(); }
}  // namespace internal

}  // namespace ombrel::i18n
