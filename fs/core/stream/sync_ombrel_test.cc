#include "fs/core/stream/sync_ombrel.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fs/core/stream/fake_ombrel_for_test.h"
#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

using plenko::ds::Status;

plenko::ds::Item ItemTitled(StableId id, const std::string& title) {
  plenko::ds::Item item;
  item.set_stable_id(id);
  item.set_title(title);
  return item;
}

TEST(SyncOmbrelTest, InlineAnswersAreReturned) {
  struct Case {
    Status answered;
    std::vector<plenko::ds::Item> items;
    Status expected;
    std::string title;
  };
  const std::vector<Case> cases = {
      {plenko::ds::SUCCESS, {ItemTitled(7, "a.txt")}, plenko::ds::SUCCESS, "a.txt"},
      {plenko::ds::SUCCESS, {}, plenko::ds::UNAVAILABLE_RESOURCE, "unchanged"},
      {plenko::ds::PRECONDITION_FAILED, {ItemTitled(7, "a.txt")}, plenko::ds::PRECONDITION_FAILED,
       "unchanged"},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<FakeOmbrel>();
    int64_t asked = 0;
    fake->on_run_local_fs_query = [&](const plenko::ds::PlenkoFSQuery& query,
                                      FakeOmbrel::ItemsCallback callback) {
      asked = query.item_stable_id();
      callback(c.answered, c.items);
    };
    SyncOmbrel sync(fake);
    plenko::ds::Item item = ItemTitled(0, "unchanged");
    EXPECT_EQ(sync.GetItemByStableId(7, &item), c.expected);
    EXPECT_EQ(asked, 7);
    EXPECT_EQ(item.title(), c.title);
  }
}

// Waiting on the loop for an answer that the loop itself would deliver hangs it: the read fails
// instead, and the answer arriving later from another thread changes nothing.
TEST(SyncOmbrelTest, AnswerAfterReturnFailsTheReadAndIsDropped) {
  auto fake = std::make_shared<FakeOmbrel>();
  FakeOmbrel::ItemsCallback held;
  fake->on_run_local_fs_query = [&](const plenko::ds::PlenkoFSQuery&,
                                    FakeOmbrel::ItemsCallback callback) {
    held = std::move(callback);
  };
  SyncOmbrel sync(fake);
  plenko::ds::Item item = ItemTitled(0, "unchanged");
  EXPECT_EQ(sync.GetItemByStableId(9, &item), plenko::ds::TEMPORARILY_UNAVAILABLE);
  ASSERT_TRUE(held);
  std::thread late([&held] { held(plenko::ds::SUCCESS, {ItemTitled(9, "late.txt")}); });
  late.join();
  EXPECT_EQ(item.title(), "unchanged");
}

}  // namespace
}  // namespace ombrel::fs
