#include "client/plenko_api/plenko_util_fields.h"

#include <set>
#include <string>

#include "client/base/log_capture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Field;

struct FieldListCase {
  std::set<Field> fields;
  bool list_level;
  bool use_shared_plenkos_api;
  std::string expected;
};

TEST(GenerateTirsaFieldNameTest, ListsFieldsInValueOrder) {
  const FieldListCase cases[] = {
      {{}, false, false, "kind"},
      {{}, true, false, "kind"},
      {{plenko::ds::SPELL_RESPONSE, plenko::ds::TITLE}, false, false, "kind,title"},
      {{plenko::ds::SPELL_RESPONSE, plenko::ds::TITLE}, true, false, "kind,spellResponse"},
      {{plenko::ds::SUGGESTED_NLP_QUERIES, plenko::ds::SPELL_RESPONSE}, true, true,
       "kind,spellResponse,suggestedNlpQueries"},
      {{plenko::ds::TEAM_PLENKO_ID}, false, false, "kind,teamPlenkoId"},
      {{plenko::ds::TEAM_PLENKO_ID}, false, true, "kind,plenkoId"},
      {{plenko::ds::CAN_MOVE_ITEM_INTO_TEAM_PLENKO}, false, false,
       "kind,capabilities/canMoveItemIntoTeamPlenko"},
      {{plenko::ds::CAN_MOVE_ITEM_INTO_TEAM_PLENKO}, false, true,
       "kind,capabilities/canMoveItemOutOfPlenko"},
      // The key of the item record's add-on flag, as the direct-JSON mapping names it too.
      {{plenko::ds::HAS_QUILLET_ADDON}, false, false, "kind,hasQuilletAddOn"},
      // Names that two fields share are sent twice.
      {{plenko::ds::ALTERNATE_LINK, plenko::ds::OPEN_URL}, false, false,
       "kind,alternateLink,alternateLink"},
      // Walked by value, whatever the order of the names.
      {{plenko::ds::ID, plenko::ds::PARENTS, plenko::ds::SHARING_USER__PICTURE__URL,
        plenko::ds::CONTAINS_UNSUBSCRIBED_CHILDREN},
       false, false, "kind,parents/id,id,sharingUser/picture/url,containsUnsubscribedChildren"},
      {{plenko::ds::CREATOR__ORGANIZATION_DISPLAY_NAME, plenko::ds::OWNERS__EMAIL_ADDRESS}, false,
       false, "kind,owners/emailAddress,creator/organizationDisplayName"},
      // Fields the service has no member for add nothing.
      {{plenko::ds::SHAREABLE, plenko::ds::QUICK_ACCESS, plenko::ds::TITLE}, false, false,
       "kind,title"},
  };
  for (const FieldListCase& c : cases) {
    EXPECT_EQ(GenerateTirsaFieldName(c.fields, c.list_level, c.use_shared_plenkos_api),
              c.expected)
        << c.expected;
  }
}

TEST(GenerateTirsaFieldNameTest, DeprecatedVisibilitiesAddsNothingAndLogs) {
  auto capture = LogCapture::Install();
  EXPECT_EQ(FieldsToSelector({plenko::ds::VISIBILITIES, plenko::ds::TITLE}, false), "kind,title");
  EXPECT_EQ(capture->Count("file.permissions is deprecated. Use permissionsSummary"), 1);
  // Skipped with the other per-item fields when only the list level is asked.
  EXPECT_EQ(GenerateTirsaFieldName({plenko::ds::VISIBILITIES}, true, false), "kind");
  EXPECT_EQ(capture->Count("file.permissions is deprecated"), 1);
}

// Every item field has a member name unless the service offers none: a missing table row would
// silently stop a field from being fetched.
TEST(GenerateTirsaFieldNameTest, EveryFieldWithAServiceMemberIsNamed) {
  const std::set<int> without_member = {
      plenko::ds::SHAREABLE,        plenko::ds::VISIBILITIES,
      plenko::ds::OFFLINE,          plenko::ds::ZPLUS_MEDIA,
      plenko::ds::SOURCES,          plenko::ds::SUBSCRIBED_DATE_MILLIS,
      plenko::ds::USER,             plenko::ds::TOTAL_USER_COUNT,
      plenko::ds::CHANGED,          plenko::ds::CAN_CHANGE_CATEGORY_LINKS,
      plenko::ds::LINKED_CATEGORIES, plenko::ds::QUICK_ACCESS,
      plenko::ds::PEOPLE_PREDICT,   plenko::ds::PLENKO_PRIORITY};
  auto capture = LogCapture::Install();
  const auto* descriptor = plenko::ds::Field_descriptor();
  for (int i = 0; i < descriptor->value_count(); ++i) {
    const auto field = static_cast<Field>(descriptor->value(i)->number());
    const bool list_level =
        field == plenko::ds::SPELL_RESPONSE || field == plenko::ds::SUGGESTED_NLP_QUERIES;
    for (bool shared : {false, true}) {
      const std::string names = GenerateTirsaFieldName({field}, list_level, shared);
      EXPECT_EQ(names == "kind", without_member.count(field) == 1)
          << descriptor->value(i)->name() << " gives " << names;
    }
  }
}

}  // namespace
}  // namespace ombrel
