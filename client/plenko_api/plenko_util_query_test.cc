#include "client/plenko_api/plenko_util_query.h"

#include <limits>
#include <string>

#include "client/base/log_capture_for_test.h"
#include "client/base/manual_clock_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

TEST(GenerateSpacesStringFromEnumTest, NamesEachSpaceAndRefusesUnknown) {
  auto capture = LogCapture::Install();
  EXPECT_EQ(GenerateSpacesStringFromEnum(plenko::ds::SpaceSpec::PLENKO), "plenko");
  EXPECT_EQ(GenerateSpacesStringFromEnum(plenko::ds::SpaceSpec::APP_DATA_FOLDER),
            "appDataFolder");
  EXPECT_EQ(GenerateSpacesStringFromEnum(plenko::ds::SpaceSpec::ZARNOK_LUMBRA), "lumbra");
  EXPECT_EQ(GenerateSpacesStringFromEnum(plenko::ds::SpaceSpec::MOBRIX_BACKUP), "mobrixBackup");
  EXPECT_EQ(capture->Count("SpaceSpec::UNKNOWN"), 0);
  EXPECT_EQ(GenerateSpacesStringFromEnum(plenko::ds::SpaceSpec::UNKNOWN), "");
  EXPECT_EQ(capture->Count("Queries should not be done on SpaceSpec::UNKNOWN"), 1);
}

TEST(GenerateListFieldsTest, JoinsRequestedAndExtraFieldsAtBothLevels) {
  plenko::ds::ItemQueryRequest request;
  request.add_field(plenko::ds::TITLE);
  request.add_field(plenko::ds::SPELL_RESPONSE);
  EXPECT_EQ(GenerateListFields({plenko::ds::ID, plenko::ds::TEAM_PLENKO_ID}, request, true),
            "nextPageToken,incompleteSearch,items(kind,title,id,plenkoId),kind,spellResponse");
  EXPECT_EQ(GenerateListFields({}, plenko::ds::ItemQueryRequest(), false),
            "nextPageToken,incompleteSearch,items(kind),kind");
}

struct OrderByCase {
  plenko::ds::SortSpec::Type type;
  bool descending;
  bool folders_first;
  std::string expected;
};

TEST(GenerateOrderByTest, MapsSortSpecs) {
  const OrderByCase cases[] = {
      {plenko::ds::SortSpec::TITLE, true, true, "folder,title_natural desc"},
      {plenko::ds::SortSpec::TITLE, false, false, "title_natural"},
      {plenko::ds::SortSpec::LAST_MODIFIED, true, false, "modifiedDate desc"},
      {plenko::ds::SortSpec::LAST_MODIFIED_BY_ME, false, false, "modifiedByMeDate"},
      {plenko::ds::SortSpec::USER_QUOTA, false, true, "folder,quotaBytesUsed"},
      {plenko::ds::SortSpec::LAST_VIEWED_BY_ME, false, false, "lastViewedByMeDate"},
      {plenko::ds::SortSpec::SHARED_DATE, false, false, "sharedWithMeDate"},
      {plenko::ds::SortSpec::STARRED, false, false, "starred"},
      {plenko::ds::SortSpec::CREATED_DATE, false, false, "createdDate"},
      {plenko::ds::SortSpec::RECENT, true, false, "recency desc"},
      {plenko::ds::SortSpec::TRASHED_DATE, false, false, "trashedDate"},
      {plenko::ds::SortSpec::RELEVANCE, true, true, ""},
      {plenko::ds::SortSpec::LAST_VIEWED_BY_ME_OR_CREATED, true, true,
       "folder,lastViewedByMeDate desc,createdDate desc"},
      {plenko::ds::SortSpec::LAST_VIEWED_BY_ME_OR_CREATED, false, false,
       "lastViewedByMeDate,createdDate"},
  };
  for (const OrderByCase& c : cases) {
    plenko::ds::SortSpec sort;
    sort.set_type(c.type);
    sort.set_direction(c.descending ? plenko::ds::SortSpec::DESCENDING
                                    : plenko::ds::SortSpec::ASCENDING);
    if (c.folders_first) sort.set_folders_first(true);
    EXPECT_EQ(GenerateOrderBy(sort), c.expected) << sort.ShortDebugString();
  }
}

TEST(ParsePermissionTypeTest, ReadsExactNamesOnly) {
  const std::pair<std::string, plenko::ds::Permission::Type> known[] = {
      {"user", plenko::ds::Permission::USER},
      {"group", plenko::ds::Permission::GROUP},
      {"domain", plenko::ds::Permission::VELTO_DOMAIN},
      {"anyone", plenko::ds::Permission::ANYONE},
      {"audience", plenko::ds::Permission::AUDIENCE},
  };
  for (const auto& [text, expected] : known) {
    plenko::ds::Permission::Type type = plenko::ds::Permission::USER;
    EXPECT_TRUE(ParsePermissionType(text, &type)) << text;
    EXPECT_EQ(type, expected) << text;
  }
  for (const char* text : {"User", "", "users", "domain "}) {
    plenko::ds::Permission::Type type = plenko::ds::Permission::GROUP;
    EXPECT_FALSE(ParsePermissionType(text, &type)) << text;
    EXPECT_EQ(type, plenko::ds::Permission::GROUP) << text;
  }
}

TEST(SearchEndpointForTest, ConfiguredEndpointWinsOverTheBackendsOwn) {
  const std::pair<BackendInstance, options::Endpoint> by_backend[] = {
      {PROD, options::PROD},          {CORP, options::DEFAULT},
      {SCARY, options::DAILY},        {SANDBOX_PROD, options::PROD},
      {SANDBOX_CORP, options::DEFAULT}, {SANDBOX_SCARY, options::DAILY},
      {QA, options::DEFAULT},         {LOCAL, options::DEFAULT},
      {CUSTOM, options::CUSTOM},
  };
  for (const auto& [backend, expected] : by_backend) {
    EXPECT_EQ(SearchEndpointFor(backend, options::DEFAULT), expected) << backend;
    EXPECT_EQ(SearchEndpointFor(backend, options::STAGING), options::STAGING) << backend;
  }
}

TEST(MillisecondsToTimeoutIntTest, SaturatesToInt32) {
  ManualClock clock;
  const int64_t now = clock.NowUnixMillis();
  const int64_t thirty_days = int64_t{30} * 24 * 3600 * 1000;
  EXPECT_EQ(MillisecondsToTimeoutInt(now - 1500, &clock), 1500);
  EXPECT_EQ(MillisecondsToTimeoutInt(now + 20, &clock), -20);
  EXPECT_EQ(MillisecondsToTimeoutInt(now - thirty_days, &clock),
            std::numeric_limits<int32_t>::max());
  EXPECT_EQ(MillisecondsToTimeoutInt(std::numeric_limits<int64_t>::min(), &clock),
            std::numeric_limits<int32_t>::max());
  EXPECT_EQ(MillisecondsToTimeoutInt(std::numeric_limits<int64_t>::max(), &clock),
            std::numeric_limits<int32_t>::min());
}

}  // namespace
}  // namespace ombrel
