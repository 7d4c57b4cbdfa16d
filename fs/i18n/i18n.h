// The process-wide user-interface language and the texts in it. `Create` chooses the language once
// on the main thread at start-up, before any thread that shows or formats texts exists; afterwards
// the state is read-only and every other function may be called from any thread. `Create` must not
// run while another function of this file runs.
//
// A function called before `Create` behaves as if `Create(kDefaultLanguage)` had run first.
// Texts are never null: an id without a text yields "" and an ERROR line.

#ifndef FS_I18N_I18N_H_
#define FS_I18N_I18N_H_

#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/time/civil_time.h"
#include "unicode/fmtable.h"
#include "unicode/unistr.h"

namespace ombrel::i18n {

inline constexpr char kDefaultLanguage[] = "en";

// Chooses the language and catalog for `language`, a BCP 47 tag in any case ("zh-Hans-CN"): the
// catalog of the lower-cased tag or its fallback row, else of the tag cut at its last '-', and so
// on; "en" when nothing matches. A call whose argument equals the current language byte for byte
// changes nothing. Always returns true.
bool Create(const std::string& language);

// The chosen catalog's code ("iw"), and its canonical form ("he"), which web pages get.
std::string GetLanguage();
std::string GetCanonicalLanguage();
bool IsRightToLeft();

// The unformatted text of `id` ("" and an ERROR line when the catalog has none).
std::string GetMessage(int id);

// The text of `id` formatted by ICU MessageFormat in the current language; "" and an ERROR line
// naming ICU's error and quoting the template when ICU rejects the template or the arguments.
std::string GetMessageWithNamedArgs(int id,
                                    const absl::flat_hash_map<std::string, icu::Formattable>& args);
std::string GetMessageWithNumberedArgs(int id, const std::vector<icu::Formattable>& args);

// Replaces a legacy ISO 639 code given whole ("in", "iw", "ji", "jw") by its current one.
std::string CanonicalizeLanguageCode(const std::string& code);

// `time`'s calendar date, read in UTC, in the long date style of the current language; the same
// date whatever the machine's time zone. Empty when ICU has no date format for the language.
icu::UnicodeString FormatLongDate(absl::CivilSecond time);

// The number by which the current language is reported in usage metrics (0 for none).
int GetLanguageMetricValue();

namespace internal {
// Drops the state, as before the first `Create`; for tests only.
void ResetLanguageStateForTest();
}  // namespace internal

}  // namespace ombrel::i18n

#endif  // FS_I18N_I18N_H_
