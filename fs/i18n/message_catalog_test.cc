#include "fs/i18n/message_catalog.h"

#include <set>
#include <string>

#include "gtest/gtest.h"
#include "unicode/messagepattern.h"
#include "unicode/unistr.h"

namespace ombrel::i18n {
namespace {

// The argument names and numbers of a MessageFormat pattern as ICU parses it, keyed "name:COUNT"
// or "number:0"; one entry "!<ICU error>" when ICU rejects the pattern.
std::set<std::string> ArgumentsOf(const char* text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::MessagePattern pattern(icu::UnicodeString::fromUTF8(text), nullptr, status);
  if (U_FAILURE(status)) return {"!" + std::string(u_errorName(status))};
  std::set<std::string> arguments;
  for (int i = 0; i < pattern.countParts(); ++i) {
    const icu::MessagePattern::Part& part = pattern.getPart(i);
    if (part.getType() == UMSGPAT_PART_TYPE_ARG_NAME) {
      std::string name;
      pattern.getSubstring(part).toUTF8String(name);
      arguments.insert("name:" + name);
    } else if (part.getType() == UMSGPAT_PART_TYPE_ARG_NUMBER) {
      arguments.insert("number:" + std::to_string(part.getValue()));
    }
  }
  return arguments;
}

TEST(MessageCatalogTest, EveryCatalogAnswersEveryIdWithTheArgumentsOfEnglish) {
  std::unique_ptr<MessageCatalog> english = CreateMessageCatalog("en");
  ASSERT_NE(english, nullptr);
  for (const char* code : MessageCatalogCodes()) {
    std::unique_ptr<MessageCatalog> catalog = CreateMessageCatalog(code);
    ASSERT_NE(catalog, nullptr) << code;
    EXPECT_STREQ(catalog->GetLanguageCode(), code);
    for (int id = kFirstMessageId; id <= kLastMessageId; ++id) {
      const char* text = catalog->GetMessage(id);
      ASSERT_NE(text, nullptr) << code << " " << id;
      EXPECT_STRNE(text, "") << code << " " << id;
      EXPECT_EQ(ArgumentsOf(text), ArgumentsOf(english->GetMessage(id))) << code << " " << id;
    }
  }
}

TEST(MessageCatalogTest, EveryEnglishTextIsAPatternIcuAccepts) {
  std::unique_ptr<MessageCatalog> english = CreateMessageCatalog("en");
  for (int id = kFirstMessageId; id <= kLastMessageId; ++id) {
    std::set<std::string> arguments = ArgumentsOf(english->GetMessage(id));
    EXPECT_TRUE(arguments.empty() || arguments.begin()->front() != '!')
        << id << " " << *arguments.begin();
  }
}

TEST(MessageCatalogTest, IdsOutsideTheRangeHaveNoText) {
  for (const char* code : MessageCatalogCodes()) {
    std::unique_ptr<MessageCatalog> catalog = CreateMessageCatalog(code);
    for (int id : {kFirstMessageId - 1, kLastMessageId + 1, 0, -1, -kFirstMessageId}) {
      EXPECT_EQ(catalog->GetMessage(id), nullptr) << code << " " << id;
    }
  }
}

TEST(MessageCatalogTest, EnglishFirstAndLastTexts) {
  std::unique_ptr<MessageCatalog> english = CreateMessageCatalog("en");
  EXPECT_STREQ(english->GetMessage(kFirstMessageId),
               "Plenko Desk is not enabled for the account {0}");
  EXPECT_STREQ(english->GetMessage(kLastMessageId), "Download latest version");
}

TEST(MessageCatalogTest, FactoryMatchesWholeCodesOnly) {
  std::unique_ptr<MessageCatalog> british = CreateMessageCatalog("en-gb");
  ASSERT_NE(british, nullptr);
  EXPECT_STREQ(british->GetLanguageCode(), "en-gb");
  for (const char* code : {"en-GB", "EN", "en_gb", " en", "he", "pt", "zh", "nb", ""}) {
    EXPECT_EQ(CreateMessageCatalog(code), nullptr) << code;
  }
}

TEST(MessageCatalogTest, TextsOutliveTheirCatalog) {
  std::unique_ptr<MessageCatalog> catalog = CreateMessageCatalog("fr");
  const char* text = catalog->GetMessage(kLastMessageId);
  std::string copy = text;
  catalog.reset();
  EXPECT_EQ(std::string(text), copy);
}

}  // namespace
}  // namespace ombrel::i18n
