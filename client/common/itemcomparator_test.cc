#include "client/common/itemcomparator.h"

#include <algorithm>
#include <string>
#include <vector>

#include "client/common/text_proto_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Item;
using ::testing::ElementsAreArray;

// The ids of `items` sorted by `sort` (text form), ties broken by id.
std::vector<std::string> SortedIds(const std::string& sort, const std::vector<std::string>& items) {
  std::vector<Item> parsed;
  for (const std::string& text : items) parsed.push_back(ParseTextProto<Item>(text));
  std::vector<const Item*> pointers;
  for (const Item& item : parsed) pointers.push_back(&item);
  const ItemComparator comparator(ParseTextProto<plenko::ds::SortSpec>(sort), true);
  std::sort(pointers.begin(), pointers.end(),
            [&](const Item* a, const Item* b) { return ItemLess(comparator, a, b); });
  std::vector<std::string> ids;
  for (const Item* item : pointers) ids.push_back(item->id());
  return ids;
}

TEST(ItemComparatorTest, Orders) {
  const std::string folder = "mime_type: 'application/vnd.zarnok-apps.folder'";
  const struct {
    const char* sort;
    std::vector<std::string> items;
    std::vector<std::string> ids;
  } cases[] = {
      {"type: TITLE direction: DESCENDING folders_first: true",
       {"id: 'f1' title: 'b' " + folder, "id: 'x' title: 'c'", "id: 'f2' title: 'a' " + folder,
        "id: 'y' title: 'z'"},
       {"f1", "f2", "y", "x"}},
      {"type: LAST_MODIFIED direction: ASCENDING",
       {"id: 'a10' modified_date_millis: 5", "id: 'a1' modified_date_millis: 5",
        "id: 'b' modified_date_millis: 1"},
       {"b", "a1", "a10"}},
      {"type: LAST_MODIFIED direction: DESCENDING",
       {"id: 'a10' modified_date_millis: 5", "id: 'a1' modified_date_millis: 5",
        "id: 'b' modified_date_millis: 1"},
       {"a1", "a10", "b"}},
      {"type: STARRED direction: ASCENDING", {"id: 's' starred: true", "id: 'u'"}, {"u", "s"}},
      {"type: STARRED direction: DESCENDING", {"id: 'u'", "id: 's' starred: true"}, {"s", "u"}},
      {"type: TITLE direction: ASCENDING property_first { key: 'k' } folders_first: true",
       {"id: 'f' title: 'a' " + folder, "id: 'p' title: 'z' property { key: 'k' }"},
       {"p", "f"}},
      // Collation, not bytes: lower case sorts with its upper-case letter.
      {"type: TITLE direction: ASCENDING",
       {"id: '1' title: 'b'", "id: '2' title: 'B'", "id: '3' title: 'a'"},
       {"3", "1", "2"}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(SortedIds(c.sort, c.items), ElementsAreArray(c.ids)) << c.sort;
  }
}

}  // namespace
}  // namespace ombrel
