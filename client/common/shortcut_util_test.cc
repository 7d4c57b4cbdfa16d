#include "client/common/shortcut_util.h"

#include "client/base/log_capture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Item;
using plenko::ds::ShortcutDetails;

Item Shortcut(int64_t target, ShortcutDetails::TargetLookupStatus status) {
  Item item;
  item.set_id("s");
  item.set_mime_type(kShortcutMimeType);
  item.mutable_shortcut_details()->set_target_stable_id(target);
  item.mutable_shortcut_details()->set_target_lookup_status(status);
  return item;
}

TEST(ShortcutUtilTest, PopulatesResolvedShortcutsOnly) {
  int calls = 0;
  auto lookup = [&calls](int64_t stable_id, Item* out) {
    ++calls;
    out->set_id("target");
    out->set_stable_id(stable_id);
    return plenko::ds::SUCCESS;
  };
  Item folder;
  folder.set_mime_type(kFolderMimeType);
  EXPECT_EQ(MaybePopulateShortcutTarget(lookup, &folder), plenko::ds::SUCCESS);
  Item not_found = Shortcut(5, ShortcutDetails::NOT_FOUND);
  EXPECT_EQ(MaybePopulateShortcutTarget(lookup, &not_found), plenko::ds::SUCCESS);
  EXPECT_EQ(calls, 0);

  Item resolved = Shortcut(5, ShortcutDetails::OK);
  EXPECT_EQ(MaybePopulateShortcutTarget(lookup, &resolved), plenko::ds::SUCCESS);
  EXPECT_EQ(resolved.shortcut_details().target_item().stable_id(), 5);
  EXPECT_EQ(&GetShortcutTargetItem(resolved), &resolved.shortcut_details().target_item());

  Item zero = Shortcut(0, ShortcutDetails::OK);
  EXPECT_EQ(MaybePopulateShortcutTarget(lookup, &zero), plenko::ds::INVALID_STABLE_ID);
  EXPECT_EQ(zero.shortcut_details().target_lookup_status(), ShortcutDetails::OK);
  EXPECT_EQ(calls, 1);
}

TEST(ShortcutUtilTest, FailedLookupMarksTheShortcutUnresolved) {
  auto capture = LogCapture::Install();
  for (auto failure : {plenko::ds::UNAVAILABLE_RESOURCE, plenko::ds::SQLITE_BUSY_ERROR}) {
    Item item = Shortcut(7, ShortcutDetails::OK);
    auto lookup = [failure](int64_t, Item* out) {
      out->set_id("partial");
      return failure;
    };
    EXPECT_EQ(MaybePopulateShortcutTarget(lookup, &item), failure);
    EXPECT_EQ(item.shortcut_details().target_lookup_status(), ShortcutDetails::UNRESOLVED);
    EXPECT_FALSE(item.shortcut_details().has_target_item());
    EXPECT_EQ(&GetShortcutTargetItem(item), &item);
  }
  EXPECT_EQ(capture->Count("Failed to get shortcut target item 7"), 1);
}

}  // namespace
}  // namespace ombrel
