#include "client/plenko_api/plenko_util_no_combra/field_selectors.h"

#include <set>
#include <string>

#include "client/base/log_capture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

using plenko::ds::Field;
using plenko::ds::SortSpec;

struct SelectorCase {
  const char* name;
  std::set<Field> fields;
  bool search_level;
  bool use_new_names;
  const char* expected;
};

TEST(FieldsToStringTest, BuildsSelectorFromFields) {
  const SelectorCase cases[] = {
      {"empty", {}, false, false, "kind"},
      {"empty search level", {}, true, true, "kind"},
      {"labels group", {plenko::ds::STARRED, plenko::ds::TRASHED}, false, false,
       "kind,labels(starred,trashed)"},
      {"whole person and a part are separate texts",
       {plenko::ds::OWNERS, plenko::ds::OWNERS__ID}, false, false,
       "kind,owners(id,displayName,picture/url,emailAddress,id)"},
      {"creator asks for no e-mail", {plenko::ds::CREATOR}, false, false,
       "kind,creator(id,displayName,picture/url)"},
      {"old shared-store id", {plenko::ds::TEAM_PLENKO_ID}, false, false, "kind,teamPlenkoId"},
      {"new shared-store id", {plenko::ds::TEAM_PLENKO_ID}, false, true, "kind,plenkoId"},
      {"move into derives from out of", {plenko::ds::CAN_MOVE_ITEM_INTO_TEAM_PLENKO}, false, true,
       "kind,capabilities(canMoveItemOutOfPlenko)"},
      {"move into, old names", {plenko::ds::CAN_MOVE_ITEM_INTO_TEAM_PLENKO}, false, false,
       "kind,capabilities(canMoveItemIntoTeamPlenko)"},
      {"into and out of ask once", {plenko::ds::CAN_MOVE_ITEM_INTO_TEAM_PLENKO,
                                    plenko::ds::CAN_MOVE_ITEM_OUT_OF_TEAM_PLENKO},
       false, true, "kind,capabilities(canMoveItemOutOfPlenko)"},
      {"search field skipped at file level", {plenko::ds::SPELL_RESPONSE, plenko::ds::TITLE},
       false, false, "kind,title"},
      {"file field skipped at search level", {plenko::ds::SPELL_RESPONSE, plenko::ds::TITLE},
       true, false, "kind,spellResponse"},
      {"shared text once", {plenko::ds::TOTAL_USER_COUNT, plenko::ds::CONTENT_MODIFIED_MILLIS},
       false, false, "kind,headRevisionCreationDate"},
      {"open url and alternate link", {plenko::ds::OPEN_URL, plenko::ds::ALTERNATE_LINK}, false,
       false, "kind,alternateLink"},
      {"fields without a selector", {plenko::ds::SHAREABLE, plenko::ds::QUICK_ACCESS}, false,
       false, "kind"},
      {"groups in fixed order",
       {plenko::ds::LINK_SHARE_METADATA__SECURITY_UPDATE_ENABLED, plenko::ds::IMAGE_WIDTH,
        plenko::ds::VIDEO_WIDTH, plenko::ds::ID, plenko::ds::MEMBER_COUNT},
       false, false,
       "kind,id,imageMediaMetadata(width),videoMediaMetadata(width),"
       "permissionsSummary(memberCount),linkShareMetadata(securityUpdateEnabled)"},
  };
  for (const SelectorCase& c : cases) {
    EXPECT_EQ(FieldsToString(c.fields, c.search_level, c.use_new_names), c.expected) << c.name;
  }
}

TEST(FieldsToStringTest, DeprecatedVisibilitiesLogsAndAddsNothing) {
  auto capture = LogCapture::Install();
  EXPECT_EQ(FieldsToString({plenko::ds::VISIBILITIES}, false, false), "kind");
  EXPECT_EQ(capture->Count("file.permissions is deprecated. Use permissionsSummary"), 1);
}

// A field that the service can fill but whose row went missing would silently never arrive.
TEST(FieldsToStringTest, EveryFieldButTheKnownExceptionsSelectsSomething) {
  const std::set<Field> without_selector = {
      plenko::ds::SHAREABLE,         plenko::ds::OFFLINE,
      plenko::ds::ZPLUS_MEDIA,       plenko::ds::SOURCES,
      plenko::ds::SUBSCRIBED_DATE_MILLIS, plenko::ds::USER,
      plenko::ds::CHANGED,           plenko::ds::CAN_CHANGE_CATEGORY_LINKS,
      plenko::ds::LINKED_CATEGORIES, plenko::ds::CAN_SET_MISSING_REQUIRED_FIELDS,
      plenko::ds::QUICK_ACCESS,      plenko::ds::PEOPLE_PREDICT,
      plenko::ds::PLENKO_PRIORITY,   plenko::ds::VISIBILITIES};
  const auto* descriptor = plenko::ds::Field_descriptor();
  for (int i = 0; i < descriptor->value_count(); ++i) {
    const Field field = static_cast<Field>(descriptor->value(i)->number());
    const bool search = field == plenko::ds::SPELL_RESPONSE ||
                        field == plenko::ds::SUGGESTED_NLP_QUERIES;
    const std::string selector = FieldsToString({field}, search, false);
    if (without_selector.count(field) != 0) {
      EXPECT_EQ(selector, "kind") << descriptor->value(i)->name();
    } else {
      EXPECT_NE(selector, "kind") << descriptor->value(i)->name();
    }
  }
}

struct OrderCase {
  SortSpec::Type type;
  SortSpec::Direction direction;
  bool folders_first;
  const char* expected;
};

TEST(SortSpecToOrderByTest, BuildsOrderText) {
  const OrderCase cases[] = {
      {SortSpec::TITLE, SortSpec::DESCENDING, true, "folder,title_natural desc"},
      {SortSpec::RECENT, SortSpec::ASCENDING, false, "recency"},
      {SortSpec::LAST_MODIFIED, SortSpec::DESCENDING, false, "modifiedDate desc"},
      {SortSpec::LAST_MODIFIED_BY_ME, SortSpec::ASCENDING, false, "modifiedByMeDate"},
      {SortSpec::USER_QUOTA, SortSpec::ASCENDING, false, "quotaBytesUsed"},
      {SortSpec::LAST_VIEWED_BY_ME, SortSpec::ASCENDING, false, "lastViewedByMeDate"},
      {SortSpec::SHARED_DATE, SortSpec::ASCENDING, false, "sharedWithMeDate"},
      {SortSpec::STARRED, SortSpec::ASCENDING, true, "folder,starred"},
      {SortSpec::CREATED_DATE, SortSpec::ASCENDING, false, "createdDate"},
      {SortSpec::TRASHED_DATE, SortSpec::DESCENDING, false, "trashedDate desc"},
      {SortSpec::RELEVANCE, SortSpec::DESCENDING, true, ""},
      {SortSpec::LAST_VIEWED_BY_ME_OR_CREATED, SortSpec::DESCENDING, true,
       "folder,lastViewedByMeDate desc,createdDate desc"},
      {SortSpec::LAST_VIEWED_BY_ME_OR_CREATED, SortSpec::ASCENDING, false,
       "lastViewedByMeDate,createdDate"},
  };
  for (const OrderCase& c : cases) {
    SortSpec sort;
    sort.set_type(c.type);
    sort.set_direction(c.direction);
    sort.set_folders_first(c.folders_first);
    EXPECT_EQ(SortSpecToOrderBy(sort), c.expected) << SortSpec::Type_Name(c.type);
  }
}

}  // namespace
}  // namespace ombrel::no_combra
