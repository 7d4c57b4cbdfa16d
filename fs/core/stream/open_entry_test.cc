#include "fs/core/stream/open_entry.h"

#include <algorithm>

#include "client/base/log_capture_for_test.h"
#include "client/sync/content_context_impl.h"
#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

class TestContentContext : public ContentContext {
 public:
  const std::string& file_extension() const override { return extension_; }
  bool in_shared_store() const override { return false; }

 private:
  std::string extension_;
};

std::shared_ptr<ContentContext> NewContext() { return std::make_shared<TestContentContext>(); }

std::vector<int64_t> Sorted(std::vector<int64_t> handles) {
  std::sort(handles.begin(), handles.end());
  return handles;
}

class OpenEntryTableTest : public ::testing::Test {
 protected:
  int64_t counter_ = entry_id::kFirstCountedId;
  OpenEntryTable table_{&counter_};
};

TEST_F(OpenEntryTableTest, HandlesComeFromTheSharedIdCounter) {
  EXPECT_EQ(table_.Add(EntryId(30), NewContext()), 17);
  counter_ += 2;  // two entry ids handed out meanwhile
  EXPECT_EQ(table_.Add(EntryId(30), NewContext()), 20);
  EXPECT_EQ(counter_, 21);
}

TEST_F(OpenEntryTableTest, EntryCountsFollowAddsAndRemovals) {
  auto first_context = NewContext();
  const int64_t first = table_.Add(EntryId(30), first_context);
  const int64_t second = table_.Add(EntryId(30), NewContext());
  const int64_t other = table_.Add(EntryId(31), NewContext());
  EXPECT_NE(first, second);
  EXPECT_EQ(Sorted(table_.GetHandlesForEntry(EntryId(30))), std::vector<int64_t>({first, second}));
  EXPECT_TRUE(table_.GetHandlesForEntry(EntryId(32)).empty());

  EXPECT_EQ(table_.Remove(first), first_context);
  EXPECT_TRUE(table_.HasOpenHandles(EntryId(30)));
  EXPECT_EQ(table_.Remove(first), nullptr) << "a second removal finds nothing";
  EXPECT_TRUE(table_.HasOpenHandles(EntryId(30)));
  EXPECT_NE(table_.Remove(second), nullptr);
  EXPECT_FALSE(table_.HasOpenHandles(EntryId(30)));
  EXPECT_FALSE(table_.empty());
  table_.Remove(other);
  EXPECT_TRUE(table_.empty());
}

TEST_F(OpenEntryTableTest, UnknownHandlesAnswerNothing) {
  const int64_t handle = table_.Add(EntryId(30), NewContext());
  table_.Remove(handle);
  for (int64_t unknown : {handle, int64_t{0}, int64_t{999}}) {
    EXPECT_EQ(table_.GetEntryId(unknown), EntryId()) << unknown;
    EXPECT_EQ(table_.GetContentContext(unknown), nullptr) << unknown;
  }
}

TEST_F(OpenEntryTableTest, AddingUnderATakenHandleKeepsTheRowAndTheCount) {
  auto context = NewContext();
  const int64_t handle = table_.Add(EntryId(30), context);
  table_.AddWithHandle(handle, EntryId(31), NewContext());
  EXPECT_EQ(table_.GetEntryId(handle), EntryId(30));
  EXPECT_EQ(table_.GetContentContext(handle), context);
  EXPECT_FALSE(table_.HasOpenHandles(EntryId(31)));
  table_.Remove(handle);
  EXPECT_FALSE(table_.HasOpenHandles(EntryId(30))) << "the entry must not stay counted as open";
}

TEST_F(OpenEntryTableTest, ReopenUnderTheSameHandleLeavesTheCounterAlone) {
  const int64_t handle = table_.Add(EntryId(30), NewContext());
  table_.Remove(handle);
  auto reopened = NewContext();
  table_.AddWithHandle(handle, EntryId(30), reopened);
  EXPECT_EQ(table_.GetContentContext(handle), reopened);
  EXPECT_EQ(counter_, 18);
}

TEST_F(OpenEntryTableTest, HandlesSharingAContextAreFoundByIdentity) {
  auto shared = NewContext();
  const int64_t a = table_.Add(EntryId(30), shared);
  const int64_t b = table_.Add(EntryId(30), shared);
  table_.Add(EntryId(30), NewContext());
  EXPECT_EQ(Sorted(table_.GetHandlesForContentContext(shared.get())), std::vector<int64_t>({a, b}));
}

TEST(OpenEntryTableDestructionTest, LogsTheEntriesThatStillHaveHandles) {
  auto log = LogCapture::Install();
  int64_t counter = entry_id::kFirstCountedId;
  std::weak_ptr<ContentContext> left_open;
  {
    OpenEntryTable table(&counter);
    auto context = NewContext();
    left_open = context;
    table.Add(EntryId(30), context);
    table.Add(EntryId(30), NewContext());
    table.Add(EntryId(31), NewContext());
  }
  EXPECT_EQ(log->Count("2 entries have open handles"), 1);
  EXPECT_TRUE(left_open.expired()) << "the table releases the contexts it held";
}

}  // namespace
}  // namespace ombrel::fs
