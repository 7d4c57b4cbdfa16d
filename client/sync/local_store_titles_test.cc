#include "client/sync/local_store_titles.h"

#include <memory>
#include <string>

#include "client/base/temp_dir_for_test.h"
#include "client/common/item_util.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_local_store.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;
using testing_support::MakeItem;

// The title rules against a real SQLite store, called directly on the test's thread (they are
// synchronous, as on the data source's worker).
class LocalTitlesTest : public testing_support::SqliteStoreTest {
 protected:
  void SetUp() override {
    SqliteStoreTest::SetUp();
    unique_.generate_local_title = true;
    unique_.file_name_uniqueness = true;
  }

  // The title that `generator` gives a new item.
  std::string Generate(ItemTitleGenerator* generator, Item item) {
    EXPECT_EQ(GenerateLocalTitle(unique_, IsTeamPlenkoRoot(item), Item(), &item, generator),
              plenko::ds::SUCCESS);
    return GetLocalTitle(item);
  }

  LocalStore::PersistOptions unique_;
};

TEST_F(LocalTitlesTest, PreloadedTitlesOfTrashedItemsCountAsTaken) {
  Item trashed = MakeItem("t", 10, "T.txt", {{"p", 1}});
  trashed.set_trashed(true);
  Put(trashed);
  {
    ItemTitleGenerator generator(store_.get(), &platform_, nullptr);
    EXPECT_EQ(Generate(&generator, MakeItem("n", 11, "T.txt", {{"p", 1}})), "T.txt");
  }
  ItemTitleGenerator preloaded(store_.get(), &platform_, nullptr);
  ASSERT_EQ(preloaded.PreloadAllTitles(), plenko::ds::SUCCESS);
  EXPECT_EQ(Generate(&preloaded, MakeItem("n", 11, "t.TXT", {{"p", 1}})), "t (1).TXT");
}

TEST_F(LocalTitlesTest, PreloadedItemDoesNotCollideWithItselfNorWithEarlierConflictChecks) {
  Item stored = Put(MakeItem("a", 10, "Doc.txt", {{"p", 1}}));
  ItemTitleGenerator generator(store_.get(), &platform_, nullptr);
  ASSERT_EQ(generator.PreloadAllTitles(), plenko::ds::SUCCESS);
  // The caller's copy carries no local title, so the title is generated again.
  Item rewritten = MakeItem("a", 10, "Doc.txt", {{"p", 1}});
  ASSERT_EQ(GenerateLocalTitle(unique_, false, stored, &rewritten, &generator),
            plenko::ds::SUCCESS);
  EXPECT_EQ(GetLocalTitle(rewritten), "Doc.txt");

  // With conflicts reported, a title handed out is remembered for the rest of the batch.
  LocalStore::PersistOptions report = unique_;
  report.report_title_conflicts = true;
  Item first = MakeItem("b", 11, "New.txt", {{"p", 1}});
  Item second = MakeItem("c", 12, "New.txt", {{"p", 1}});
  EXPECT_EQ(GenerateLocalTitle(report, false, Item(), &first, &generator), plenko::ds::SUCCESS);
  EXPECT_EQ(GenerateLocalTitle(report, false, Item(), &second, &generator),
            plenko::ds::FILE_EXISTS);
}

TEST_F(LocalTitlesTest, TrashedItemsLeaveNothingBehindInTheBatch) {
  ItemTitleGenerator generator(store_.get(), &platform_, nullptr);
  Item trashed = MakeItem("a", 10, "X.txt", {{"p", 1}});
  trashed.set_trashed(true);
  EXPECT_EQ(Generate(&generator, trashed), "X.txt");
  EXPECT_EQ(Generate(&generator, MakeItem("b", 11, "X.txt", {{"p", 1}})), "X.txt");
  EXPECT_EQ(Generate(&generator, MakeItem("c", 12, "X.txt", {{"p", 1}})), "X (1).txt");
  // Another parent is another namespace.
  EXPECT_EQ(Generate(&generator, MakeItem("d", 13, "X.txt", {{"q", 2}})), "X.txt");
}

TEST_F(LocalTitlesTest, SharedStoreRootsAreNumberedAmongThemselves) {
  ItemTitleGenerator generator(store_.get(), &platform_, nullptr);
  auto root = [](const std::string& id, int64_t stable_id) {
    Item item = MakeItem(id, stable_id, "Team", {}, kFolderMimeType);
    item.set_team_plenko_id(id);
    item.set_team_plenko_stable_id(stable_id);
    return item;
  };
  EXPECT_EQ(Generate(&generator, root("t1", 30)), "Team");
  EXPECT_EQ(Generate(&generator, root("t2", 31)), "Team (1)");
  EXPECT_EQ(Generate(&generator, root("t3", 32)), "Team (2)");
}

TEST_F(LocalTitlesTest, CallerGivenTitlesAreCheckedOnlyWithUniqueness) {
  ItemTitleGenerator generator(store_.get(), &platform_, nullptr);
  Put(MakeItem("a", 10, "Taken.txt", {{"p", 1}}));
  struct Case {
    const char* name;
    bool uniqueness;
    std::string title;
    Status expected;
  };
  const Case cases[] = {
      {"unchecked", false, "Taken.txt", plenko::ds::SUCCESS},
      {"taken", true, "taken.txt", plenko::ds::FILE_EXISTS},
      {"free", true, "Free.txt", plenko::ds::SUCCESS},
      {"separator", true, "a/b", plenko::ds::INVALID_LOCAL_TITLE},
      {"unsafe without uniqueness", false, "..", plenko::ds::INVALID_LOCAL_TITLE},
  };
  for (const Case& c : cases) {
    LocalStore::PersistOptions options;
    options.file_name_uniqueness = c.uniqueness;
    Item item = MakeItem("n", 11, "whatever", {{"p", 1}});
    SetStringLocalOnlyProperty("local-title", c.title, &item);
    EXPECT_EQ(GenerateLocalTitle(options, false, Item(), &item, &generator), c.expected)
        << c.name;
  }
}

TEST_F(LocalTitlesTest, LongTitlesAreShortenedKeepingTheNumberAndExtension) {
  ItemTitleGenerator generator(store_.get(), &platform_, nullptr);
  // Multi-byte characters: the cut must not split one.
  std::string long_title;
  for (int i = 0; i < 150; ++i) long_title += "\xC3\xA9";
  long_title += ".pdf";
  const std::string first = Generate(&generator, MakeItem("a", 10, long_title, {{"p", 1}}));
  const std::string second = Generate(&generator, MakeItem("b", 11, long_title, {{"p", 1}}));
  for (const std::string& title : {first, second}) {
    EXPECT_LE(title.size(), 255u);
    EXPECT_NE(title.find('~'), std::string::npos);
    EXPECT_EQ(title.substr(title.size() - 4), ".pdf");
    for (size_t i = 0; i < title.size(); ++i) {
      // No lone continuation byte right after an ASCII one.
      if ((title[i] & 0xC0) == 0x80) {
        ASSERT_GT(i, 0u);
        EXPECT_NE(title[i - 1] & 0x80, 0) << i;
      }
    }
  }
  EXPECT_NE(first, second);
  EXPECT_NE(second.find(" (1).pdf"), std::string::npos);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
