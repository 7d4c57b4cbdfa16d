#include "client/sync/mutation_util.h"

#include <string>
#include <vector>

#include "client/common/item_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;

std::vector<std::string> Keys(const Item& item) {
  std::vector<std::string> keys;
  for (const auto& property : item.property()) keys.push_back(property.key());
  return keys;
}

TEST(ApplyLocalPropertyChangesTest, SetsReplacesAndRemovesKeepingOneEntryPerKeyInOrder) {
  Item item;
  SetInt64LocalOnlyProperty("version-counter", int64_t{3}, &item);
  SetStringLocalOnlyProperty("local-title", "a.txt", &item);
  // A second entry of a key: the first wins.
  auto* duplicate = item.add_property();
  duplicate->set_key("local-title");
  duplicate->set_string_value("dropped");
  SetBoolLocalOnlyProperty("do-not-upload", true, &item);

  MutateItemRequest request;
  auto* replaced = request.add_property_to_set();
  replaced->set_key("version-counter");
  replaced->set_int64_value(4);
  auto* added = request.add_property_to_set();
  added->set_key("delay-upload");
  added->set_bool_value(true);
  request.add_property_to_remove("do-not-upload");
  request.add_property_to_remove("not-there");

  ApplyLocalPropertyChanges(request, &item);
  EXPECT_THAT(Keys(item), ::testing::ElementsAre("delay-upload", "local-title",
                                                 "version-counter"));
  EXPECT_EQ(GetLocalTitle(item), "a.txt");
  EXPECT_EQ(GetVersionCounter(item), 4);
  EXPECT_FALSE(item.has_offline_data());
}

TEST(ApplyLocalPropertyChangesTest, AvailableOfflineFollowsThePinnedProperty) {
  struct Case {
    const char* name;
    bool stored_pinned;   // the item carries "pinned" true before
    int set_pinned;       // -1: not set, else the value set
    bool remove_pinned;
    bool has_offline_data;
    bool available_offline;
  };
  const Case cases[] = {
      {"pin", false, 1, false, true, true},
      {"unpin by value", true, 0, false, true, false},
      {"unpin by removal", true, -1, true, true, false},
      {"unrelated change keeps the pin", true, -1, false, true, true},
      {"no pin at all", false, -1, false, false, false},
  };
  for (const Case& c : cases) {
    Item item;
    if (c.stored_pinned) SetBoolLocalOnlyProperty("pinned", true, &item);
    MutateItemRequest request;
    if (c.set_pinned >= 0) {
      auto* property = request.add_property_to_set();
      property->set_key("pinned");
      property->set_bool_value(c.set_pinned == 1);
    }
    if (c.remove_pinned) request.add_property_to_remove("pinned");
    ApplyLocalPropertyChanges(request, &item);
    EXPECT_EQ(item.has_offline_data(), c.has_offline_data) << c.name;
    EXPECT_EQ(item.offline_data().available_offline(), c.available_offline) << c.name;
  }
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
