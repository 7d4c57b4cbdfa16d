#include "fs/i18n/i18n.h"

#include <memory>
#include <string>

#include "client/base/log_capture_for_test.h"
#include "gtest/gtest.h"
#include "unicode/timezone.h"

namespace ombrel::i18n {
namespace {

constexpr int kVersionMessage = 17131;     // "Version: {0}"
constexpr int kSyncingFilesMessage = 17053;  // {COUNT, plural, =0 ... =1 ... other {# files}}

class I18nTest : public ::testing::Test {
 protected:
  void SetUp() override { internal::ResetLanguageStateForTest(); }
  void TearDown() override { internal::ResetLanguageStateForTest(); }
};

struct LanguageCase {
  const char* asked;
  const char* language;
  bool right_to_left;
};

TEST_F(I18nTest, ChoosesTheCatalogBySubtagCuttingAndFallbackRows) {
  const LanguageCase cases[] = {
      {"en-US", "en", false},      {"en-AU", "en", false},       {"EN", "en", false},
      {"en-GB", "en-gb", false},   {"ga", "en-gb", false},       {"pt-BR", "pt-br", false},
      {"pt", "pt-pt", false},      {"pt-PT", "pt-pt", false},    {"pt-AO", "pt-pt", false},
      {"es-MX", "es", false},      {"es-AR", "es", false},       {"es-CO", "es-419", false},
      {"es-PE", "es-419", false},  {"es-BO", "es-419", false},   {"es-PA", "es-419", false},
      {"es-419", "es-419", false}, {"zh-Hans-CN", "zh-cn", false}, {"zh-Hans", "zh-cn", false},
      {"zh-SG", "zh-cn", false},   {"zh", "zh-cn", false},       {"zh-Hant-TW", "zh-tw", false},
      {"zh-Hant-HK", "zh-tw", false}, {"zh-HK", "zh-hk", false}, {"he-IL", "iw", true},
      {"nb-NO", "no", false},      {"sr-Latn-RS", "sr", false},  {"ta-LK", "en-gb", false},
      {"ta-IN", "ta", false},      {"ur-IN", "en-gb", false},    {"ur-PK", "ur", true},
      {"ar", "ar", true},          {"fa-IR", "fa", true},        {"fr-CA", "fr-ca", false},
  };
  for (const LanguageCase& c : cases) {
    EXPECT_TRUE(Create(c.asked));
    EXPECT_EQ(GetLanguage(), c.language) << c.asked;
    EXPECT_EQ(IsRightToLeft(), c.right_to_left) << c.asked;
  }
}

TEST_F(I18nTest, HebrewIsServedByTheLegacyCodeAndCanonicalizedForWebPages) {
  Create("he-IL");
  EXPECT_EQ(GetLanguage(), "iw");
  EXPECT_EQ(GetCanonicalLanguage(), "he");
  EXPECT_EQ(CanonicalizeLanguageCode("iw-IL"), "iw-IL");
  EXPECT_EQ(CanonicalizeLanguageCode("in"), "id");
}

TEST_F(I18nTest, UnknownLanguageFallsBackToEnglishWithOneInfoLine) {
  for (const char* asked : {"xx-YY", ""}) {
    Create("fr");
    auto capture = LogCapture::Install();
    Create(asked);
    EXPECT_EQ(GetLanguage(), "en");
    EXPECT_EQ(capture->Count(std::string("language=") + asked +
                             " not found; using default language=en"),
              1)
        << asked;
    EXPECT_EQ(capture->Count("Create"), 1);
  }
}

TEST_F(I18nTest, CreateWithTheCurrentLanguageKeepsTheState) {
  Create("en");
  auto capture = LogCapture::Install();
  Create("en");
  Create("xx");  // Rebuilds: logs its fallback line.
  Create("xx");  // "xx" is not the stored language ("en"), so it rebuilds and logs again.
  EXPECT_EQ(capture->Count("not found"), 2);
  EXPECT_EQ(GetLanguage(), "en");
}

TEST_F(I18nTest, TextsBeforeCreateAreEnglish) {
  EXPECT_EQ(GetLanguage(), "en");
  EXPECT_EQ(GetMessage(kVersionMessage), "Version: {0}");
  EXPECT_EQ(GetLanguageMetricValue(), 14);
}

TEST_F(I18nTest, IdWithoutTextYieldsEmptyAndLogsInsteadOfCrashing) {
  Create("de");
  auto capture = LogCapture::Install();
  EXPECT_EQ(GetMessage(17625), "");
  EXPECT_EQ(GetMessageWithNamedArgs(0, {{"COUNT", icu::Formattable(int32_t{1})}}), "");
  EXPECT_EQ(GetMessageWithNumberedArgs(-5, {icu::Formattable("x")}), "");
  EXPECT_EQ(capture->Count("No message with id="), 3);
  EXPECT_EQ(capture->Count("GetMessageWithNamedArgs"), 1);
}

TEST_F(I18nTest, FormatsNumberedArguments) {
  Create("en-US");
  EXPECT_EQ(GetMessage(kVersionMessage), "Version: {0}");
  EXPECT_EQ(GetMessageWithNumberedArgs(kVersionMessage, {icu::Formattable("1.2.3")}),
            "Version: 1.2.3");
}

TEST_F(I18nTest, FormatsPluralBranchesWithNamedCount) {
  Create("en");
  const std::pair<int32_t, const char*> cases[] = {
      {0, "Done syncing"},
      {1, "Syncing 1 file"},
      {2, "Syncing 2 files"},
      {1234, "Syncing 1,234 files"},
  };
  for (const auto& [count, expected] : cases) {
    EXPECT_EQ(GetMessageWithNamedArgs(kSyncingFilesMessage, {{"COUNT", icu::Formattable(count)}}),
              expected);
  }
}

TEST_F(I18nTest, ArgumentIcuCannotFormatYieldsEmptyAndOneErrorLine) {
  Create("en");
  auto capture = LogCapture::Install();
  EXPECT_EQ(GetMessageWithNamedArgs(kSyncingFilesMessage, {{"COUNT", icu::Formattable("many")}}),
            "");
  EXPECT_EQ(
      capture->Count("Format message failed; error=U_ILLEGAL_ARGUMENT_ERROR template=\"{COUNT"), 1);
}

TEST_F(I18nTest, LongDateShowsTheCivilDayInEveryTimeZone) {
  Create("en");
  std::unique_ptr<icu::TimeZone> saved(icu::TimeZone::createDefault());
  for (const char* zone : {"Pacific/Kiritimati", "Pacific/Pago_Pago", "UTC"}) {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
    std::string date;
    FormatLongDate(absl::CivilSecond(2026, 12, 17)).toUTF8String(date);
    EXPECT_EQ(date, "December 17, 2026") << zone;
  }
  icu::TimeZone::adoptDefault(saved.release());
}

TEST_F(I18nTest, LanguageMetricValues) {
  const std::pair<const char*, int> cases[] = {{"en", 14}, {"en-gb", 13}, {"iw", 33}, {"cy", 74}};
  for (const auto& [language, value] : cases) {
    Create(language);
    EXPECT_EQ(GetLanguageMetricValue(), value) << language;
  }
}

}  // namespace
}  // namespace ombrel::i18n
