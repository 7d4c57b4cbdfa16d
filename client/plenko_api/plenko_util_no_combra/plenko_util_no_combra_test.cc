#include "client/plenko_api/plenko_util_no_combra/plenko_util_no_combra.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/plenko_api/plenko_util_no_combra/data_provider.h"
#include "gtest/gtest.h"

// The schema's only double field is deprecated; the setter kind still has to be exercised on one.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ombrel {
namespace no_combra {
namespace {

using plenko::ds::Item;

// Runs one setter on a fresh item with the parser on the JSON value `json`.
Item RunItemSetter(json::FieldSetter<Item> setter, const std::string& json) {
  json::Parser parser;
  parser.Parse(json);
  EXPECT_FALSE(parser.failed()) << json << ": " << parser.error();
  Item item;
  setter(&parser, &item);
  return item;
}

std::string QuotedJson(const std::string& text) { return "\"" + text + "\""; }

TEST(StrClamperTest, CutsAtFourThousandBytesOnACharacterBoundary) {
  const std::string two_byte = "\xC3\xA9";        // é
  const std::string three_byte = "\xE2\x82\xAC";  // €
  struct {
    const char* name;
    std::string text;
    size_t kept;
  } const kCases[] = {
      {"short", "title " + two_byte, 8},
      {"exactly 4000", std::string(4000, 'a'), 4000},
      {"5000 ascii", std::string(5000, 'a'), 4000},
      {"two-byte character across the cut", std::string(3999, 'a') + two_byte + "tail", 3999},
      {"two-byte character ending at the cut", std::string(3998, 'a') + two_byte + "tail", 4000},
      {"three-byte character across the cut", std::string(3998, 'a') + three_byte + "x", 3998},
      {"exactly 4000 ending in a character", std::string(3998, 'a') + two_byte, 4000},
      {"only continuation bytes", std::string(4100, '\x80'), 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Item item = RunItemSetter(&StrClamper<Item, &Item::set_title>, QuotedJson(c.text));
    ASSERT_TRUE(item.has_title());
    EXPECT_EQ(item.title(), c.text.substr(0, c.kept));
  }
  EXPECT_FALSE(RunItemSetter(&StrClamper<Item, &Item::set_title>, "12").has_title());
}

struct RfcTimeCase {
  const char* json;
  std::optional<int64_t> millis;
  std::optional<int64_t> seconds_as_millis;
};

TEST(TimeSettersTest, ReadRfc3339Times) {
  const RfcTimeCase kCases[] = {
      {R"("2020-01-02T03:04:05.678Z")", 1577934245678, 1577934245000},
      {R"("2020-01-02T03:04:05Z")", 1577934245000, 1577934245000},
      {R"("2020-01-02T03:04:05+01:00")", 1577930645000, 1577930645000},
      {R"("2020-01-02T03:04:05.123456789-00:30")", 1577936045123, 1577936045000},
      {R"("1969-12-31T23:59:59.999Z")", -1, -1000},
      {R"("2020-01-02 03:04:05Z")", {}, {}},
      {R"("2020-01-02T03:04:05")", {}, {}},
      {R"("2020-01-02")", {}, {}},
      {R"("")", {}, {}},
      {R"("infinite-future")", {}, {}},
      {R"("infinite-past")", {}, {}},
      {R"("300000000-01-01T00:00:00Z")", {}, {}},
      {"1577934245678", {}, {}},
      {"null", {}, {}},
  };
  for (const RfcTimeCase& c : kCases) {
    SCOPED_TRACE(c.json);
    const Item millis = RunItemSetter(&MillisecSetter<Item, &Item::set_create_date_millis>, c.json);
    EXPECT_EQ(millis.has_create_date_millis(), c.millis.has_value());
    if (c.millis) {
      EXPECT_EQ(millis.create_date_millis(), *c.millis);
    }
    const Item seconds = RunItemSetter(&SecSetter<Item, &Item::set_create_date_millis>, c.json);
    EXPECT_EQ(seconds.has_create_date_millis(), c.seconds_as_millis.has_value());
    if (c.seconds_as_millis) {
      EXPECT_EQ(seconds.create_date_millis(), *c.seconds_as_millis);
    }
  }
}

TEST(Protobuf64SetterTest, ReadsNumbersAndDecimalStrings) {
  const struct {
    const char* json;
    std::optional<int64_t> stored;
  } kCases[] = {
      {R"("12345")", 12345},
      {"12345", 12345},
      {R"("")", 0},
      {R"("12a")", {}},
      {"1.5", {}},
      {"true", {}},
      {R"("-7")", -7},
      {"[1]", {}},
      {"9007199254740993", 9007199254740993},
      {R"("9223372036854775807")", INT64_MAX},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    const Item item = RunItemSetter(&Protobuf64Setter<Item, &Item::set_file_size>, c.json);
    EXPECT_EQ(item.has_file_size(), c.stored.has_value());
    if (c.stored) {
      EXPECT_EQ(item.file_size(), *c.stored);
    }
  }
}

TEST(ScalarSettersTest, StoreOnlyTheirJsonType) {
  const struct {
    json::FieldSetter<Item> setter;
    const char* json;
    bool stored;
  } kCases[] = {
      {&json::Setter<Item, bool, &Item::set_starred>, "true", true},
      {&json::Setter<Item, bool, &Item::set_starred>, "false", true},
      {&json::Setter<Item, bool, &Item::set_starred>, R"("true")", false},
      {&json::Setter<Item, bool, &Item::set_starred>, "1", false},
      {&json::Setter<Item, bool, &Item::set_starred>, "null", false},
      {&json::StrSetter<Item, &Item::set_id>, R"("abc")", true},
      {&json::StrSetter<Item, &Item::set_id>, R"("")", true},
      {&json::StrSetter<Item, &Item::set_id>, "12", false},
      {&json::StrSetter<Item, &Item::set_id>, "{}", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    const Item item = RunItemSetter(c.setter, c.json);
    EXPECT_EQ(item.has_starred() || item.has_id(), c.stored);
  }
  EXPECT_TRUE(RunItemSetter(&json::Setter<Item, bool, &Item::set_starred>, "true").starred());
  EXPECT_EQ(RunItemSetter(&json::StrSetter<Item, &Item::set_id>, R"("a\"b")").id(), "a\"b");
}

TEST(ScalarSettersTest, NumbersOfThirtyTwoBitsAndDoubles) {
  using plenko::ds::Image;
  using plenko::ds::QuickAccess;
  const struct {
    const char* json;
    std::optional<int32_t> width;
    std::optional<double> score;
  } kCases[] = {
      {"640", 640, 640.0},
      {"640.0", 640, 640.0},
      {"640.5", {}, 640.5},
      {"2147483648", {}, 2147483648.0},
      {"-2147483648", INT32_MIN, -2147483648.0},
      {R"("640")", {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    json::Parser parser;
    parser.Parse(c.json);
    Image image;
    json::Setter<Image, int32_t, &Image::set_width>(&parser, &image);
    EXPECT_EQ(image.has_width(), c.width.has_value());
    if (c.width) {
      EXPECT_EQ(image.width(), *c.width);
    }
    QuickAccess quick_access;
    json::Setter<QuickAccess, double, &QuickAccess::set_score>(&parser, &quick_access);
    EXPECT_EQ(quick_access.has_score(), c.score.has_value());
    if (c.score) {
      EXPECT_EQ(quick_access.score(), *c.score);
    }
  }
}

TEST(StrArraySetterTest, AppendsStringElementsInOrder) {
  const struct {
    const char* json;
    std::vector<std::string> added;
  } kCases[] = {
      {R"(["a", 1, null, "b", ["c"], ""])", {"x", "a", "b", ""}},
      {R"("a")", {"x"}},
      {"[]", {"x"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    json::Parser parser;
    parser.Parse(c.json);
    Item item;
    item.add_detectors("x");
    StrArraySetter<Item, &Item::add_detectors>(&parser, &item);
    EXPECT_EQ(std::vector<std::string>(item.detectors().begin(), item.detectors().end()), c.added);
  }
}

TEST(SubMessageSettersTest, MakeTheirSubMessagePresentWhateverTheValue) {
  using plenko::ds::Capabilities;
  const char* const kValues[] = {"true", "null", R"("true")", "{}"};
  for (const char* value : kValues) {
    SCOPED_TRACE(value);
    json::Parser parser;
    parser.Parse(value);
    const bool is_bool = std::string(value) == "true";

    Capabilities capabilities;
    CanShareAsSetter<&plenko::ds::CanShareAs::set_reader>(&parser, &capabilities);
    EXPECT_TRUE(capabilities.has_can_share_as());
    EXPECT_EQ(capabilities.can_share_as().has_reader(), is_bool);

    CapabilitiesSetter<&Capabilities::set_can_copy>(&parser, &capabilities);
    EXPECT_EQ(capabilities.has_can_copy(), is_bool);

    Item item;
    RootDataSetter<bool, &plenko::ds::TeamPlenkoRootData::set_trusted>(&parser, &item);
    EXPECT_TRUE(item.has_team_plenko_root_data());
    EXPECT_EQ(item.team_plenko_root_data().has_trusted(), is_bool);

    plenko::ds::Account account;
    QuotaSetter<&plenko::ds::UserMetadata_Quota::set_bytes_limit>(&parser, &account);
    EXPECT_TRUE(account.metadata().has_quota());
    EXPECT_FALSE(account.metadata().quota().has_bytes_limit());
  }
  json::Parser parser;
  parser.Parse(R"("https://x/img")");
  Item item;
  RootDataSetter<const std::string&, &plenko::ds::TeamPlenkoRootData::set_theme_image_url>(&parser,
                                                                                           &item);
  EXPECT_EQ(item.team_plenko_root_data().theme_image_url(), "https://x/img");
  plenko::ds::Account account;
  parser.Parse(R"("1024")");
  QuotaSetter<&plenko::ds::UserMetadata_Quota::set_bytes_used_by_user>(&parser, &account);
  EXPECT_EQ(account.metadata().quota().bytes_used_by_user(), 1024);
}

// The enumeration value a reader gives for `json`, or nullopt when it fails.
template <typename E>
std::optional<int> ReadEnumWord(bool (*parse)(json::Parser*, E*), const char* json) {
  json::Parser parser;
  parser.Parse(json);
  E value{};
  if (!parse(&parser, &value)) return std::nullopt;
  return static_cast<int>(value);
}

TEST(EnumReadersTest, MatchWordsExactly) {
  struct Case {
    const char* json;
    std::optional<int> expected;
  };
  const Case kPaired[] = {{R"("wendal")", 1}, {R"("gridel")", 2}, {R"("presko")", 3},
                          {R"("Wendal")", 0}, {R"("")", 0},       {"1", 0}};
  for (const Case& c : kPaired)
    EXPECT_EQ(ReadEnumWord(&ParsePairedDocType, c.json), c.expected) << c.json;
  const Case kLookup[] = {{R"("ok")", 1},
                          {R"("notFound")", 2},
                          {R"("permissionDenied")", 3},
                          {R"("OK")", 0},
                          {"null", 0}};
  for (const Case& c : kLookup) {
    EXPECT_EQ(ReadEnumWord(&ParseTargetLookupStatus, c.json), c.expected) << c.json;
  }
  const Case kRecency[] = {{R"("createdByMe")", 1}, {R"("modifiedByMe")", 2}, {R"("modified")", 3},
                           {R"("viewedByMe")", 4},  {R"("viewed")", {}},      {"4", {}}};
  for (const Case& c : kRecency)
    EXPECT_EQ(ReadEnumWord(&ParseRecencyReason, c.json), c.expected) << c.json;
  const Case kRole[] = {
      {R"("owner")", 1},     {R"("reader")", 2},         {R"("writer")", 3},  {R"("commenter")", 4},
      {R"("organizer")", 5}, {R"("fileOrganizer")", {}}, {R"("Writer")", {}}, {"3", {}}};
  for (const Case& c : kRole) EXPECT_EQ(ReadEnumWord(&ParseRole, c.json), c.expected) << c.json;
  const Case kType[] = {{R"("user")", 1},   {R"("group")", 2},    {R"("domain")", 3},
                        {R"("anyone")", 4}, {R"("audience")", 5}, {R"("Domain")", {}}};
  for (const Case& c : kType)
    EXPECT_EQ(ReadEnumWord(&ParsePermissionType, c.json), c.expected) << c.json;
  const Case kAction[] = {{R"("MENTION")", 0},
                          {R"("SUGGESTION")", 1},
                          {R"("ASSIGNMENT")", 2},
                          {R"("mention")", {}},
                          {"0", {}}};
  for (const Case& c : kAction) {
    EXPECT_EQ(ReadEnumWord(&ParseTirsaActionItemType, c.json), c.expected) << c.json;
  }
}

TEST(ConverterTest, SetsTheFieldOnlyWhenTheReaderSucceeds) {
  constexpr auto kSetter = &Converter<Item, plenko::ds::RecencyReason, &ParseRecencyReason,
                                      &Item::set_recency_date_reason>;
  EXPECT_EQ(RunItemSetter(kSetter, R"("modified")").recency_date_reason(), plenko::ds::MODIFIED);
  EXPECT_FALSE(RunItemSetter(kSetter, R"("other")").has_recency_date_reason());
  constexpr auto kAlways =
      &Converter<Item, plenko::ds::PairedDocType, &ParsePairedDocType, &Item::set_paired_doc_type>;
  const Item unknown = RunItemSetter(kAlways, R"("other")");
  EXPECT_TRUE(unknown.has_paired_doc_type());
  EXPECT_EQ(unknown.paired_doc_type(), plenko::ds::DOC_TYPE_UNKNOWN);
}

TEST(FormatRfc3339MillisTest, WholeMillisecondsKeepThreeDigits) {
  const struct {
    absl::Time time;
    const char* text;
  } kCases[] = {
      {absl::FromUnixMillis(1577934245678), "2020-01-02T03:04:05.678Z"},
      {absl::FromUnixMillis(0), "1970-01-01T00:00:00.000Z"},
      {absl::FromUnixMillis(1614834367890), "2021-03-04T05:06:07.890Z"},
      {absl::FromUnixMicros(1577934245678901), "2020-01-02T03:04:05.678901Z"},
      {absl::FromUnixMillis(-1), "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : kCases) {
    std::string text = "old";
    FormatRfc3339Millis(&text, c.time);
    EXPECT_EQ(text, c.text);
  }
}

TEST(DataProviderTest, StringProviderClipsAtTheEnd) {
  StringProvider provider("abcdef");
  uint64_t size = 0;
  provider.GetSize([&](uint64_t reported) { size = reported; });
  EXPECT_EQ(size, 6u);
  const struct {
    uint64_t offset;
    size_t length;
    std::string copied;
  } kCases[] = {{0, 6, "abcdef"}, {4, 10, "ef"}, {1, 2, "bc"}, {6, 3, ""}, {9, 3, ""}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.offset);
    std::string buffer(16, '-');
    plenko::ds::Status status = plenko::ds::GENERIC_ERROR;
    uint64_t count = 99;
    provider.GetData(c.offset, c.length, buffer.data(), [&](plenko::ds::Status s, uint64_t n) {
      status = s;
      count = n;
    });
    EXPECT_EQ(status, plenko::ds::SUCCESS);
    EXPECT_EQ(count, c.copied.size());
    EXPECT_EQ(buffer.substr(0, count), c.copied);
    EXPECT_EQ(buffer[count], '-');
  }
}

TEST(DataProviderTest, EmptyProviderHasNothing) {
  EmptyProvider provider;
  uint64_t size = 99;
  provider.GetSize([&](uint64_t reported) { size = reported; });
  EXPECT_EQ(size, 0u);
  char byte = '-';
  uint64_t count = 99;
  plenko::ds::Status status = plenko::ds::GENERIC_ERROR;
  provider.GetData(0, 1, &byte, [&](plenko::ds::Status s, uint64_t n) {
    status = s;
    count = n;
  });
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(byte, '-');
}

}  // namespace
}  // namespace no_combra
}  // namespace ombrel
