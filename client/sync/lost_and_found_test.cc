// Tests of the lost-and-found copy against the real disk content cache, with the file-system steps
// on a disk thread of their own, as the library runs them.

#include "client/sync/lost_and_found.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/base/buffer.h"
#include "client/base/file_system.h"
#include "client/common/item_util.h"
#include "client/sync/local_store_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;

constexpr int64_t kRescueEntryId = 12;
const absl::Time kRescueNow = absl::FromUnixMicros(1700000000123456);

std::string PatternBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) % 251);
  return bytes;
}

class LostAndFoundTest : public testing_support::LocalStoreFixture {
 protected:
  void SetUp() override {
    LocalStoreFixture::SetUp();
    Start();
    cache_ = StartContentCache(dir_.Join("cache"));
    folder_ = dir_.Join("lost+found");
  }
  void TearDown() override {
    RunOnThread([this] { cache_->Shutdown(); });
    disk_.Stop();
    LocalStoreFixture::TearDown();
  }

  void StoreEntry(const std::string& bytes) {
    WriteCacheEntry(cache_.get(), kRescueEntryId, bytes);
  }

  Status Copy(const plenko::ds::Item& item, std::string* name) {
    Status status = plenko::ds::UNKNOWN_STATUS;
    RunInContext([&](ExecutionContext* context) {
      status = CopyContentCacheEntryToLostAndFound(
          kRescueEntryId, folder_, item, disk_.GetTaskExecutor().get(),
          thread_.GetTaskExecutor().get(), cache_.get(), name, context, [] { return kRescueNow; });
    });
    return status;
  }

  std::vector<std::string> FolderNames() {
    std::vector<std::string> names;
    filesystem::ListDir(folder_, &names);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string ReadRescued(const std::string& name) {
    std::ifstream in(filesystem::JoinPath(folder_, name), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  void Touch(const std::string& name, const std::string& bytes = "old") {
    filesystem::CreateDir(folder_);
    std::ofstream(filesystem::JoinPath(folder_, name), std::ios::binary) << bytes;
  }

  Thread disk_{"disk", nullptr};
  std::shared_ptr<ContentCache> cache_;
  std::string folder_;
};

plenko::ds::Item RescueItem(const std::string& title, const std::string& local_title) {
  plenko::ds::Item item = testing_support::MakeItem("cloud-r", 5, title);
  if (!local_title.empty()) SetStringLocalOnlyProperty("local-title", local_title, &item);
  return item;
}

// A name that is taken leads to the next candidate; nothing existing is overwritten.
TEST_F(LostAndFoundTest, TakenNamesLeadToStampedNames) {
  const std::string millis = "Doc.txt.1700000000123";
  const std::string micros = "Doc.txt.1700000000123456";
  const struct {
    std::vector<std::string> existing;
    std::string expected;
  } cases[] = {
      {{}, "Doc.txt"},
      {{"Doc.txt"}, millis},
      {{"Doc.txt", millis}, micros},
      {{"Doc.txt", millis, micros}, "1700000000123456"},
  };
  const std::string content = PatternBytes(300000);
  StoreEntry(content);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.expected);
    filesystem::RemoveDir(folder_);
    for (const std::string& name : test.existing) Touch(name);
    std::string name;
    ASSERT_EQ(Copy(RescueItem("Cloud title", "Doc.txt"), &name), plenko::ds::SUCCESS);
    EXPECT_EQ(name, test.expected);
    EXPECT_EQ(ReadRescued(name), content);
    for (const std::string& old : test.existing) EXPECT_EQ(ReadRescued(old), "old");
    std::vector<std::string> expected_names = test.existing;
    expected_names.push_back(test.expected);
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(FolderNames(), expected_names);  // no temporary file is left behind
  }
}

TEST_F(LostAndFoundTest, RescuedFileIsPrivateAndNamedAfterTheCloudTitleWithoutLocalTitle) {
  StoreEntry("");
  std::string name;
  ASSERT_EQ(Copy(RescueItem("Report.pdf", ""), &name), plenko::ds::SUCCESS);
  EXPECT_EQ(name, "Report.pdf");
  EXPECT_EQ(ReadRescued(name), "");  // an empty entry gives an empty file
  struct stat file_info {};
  ASSERT_EQ(stat(filesystem::JoinPath(folder_, name).c_str(), &file_info), 0);
  EXPECT_EQ(file_info.st_mode & 0777, 0600u);
  struct stat folder_info {};
  ASSERT_EQ(stat(folder_.c_str(), &folder_info), 0);
  EXPECT_EQ(folder_info.st_mode & 0777, 0700u);
}

// Titles come from the service and from other applications: none may name a file outside the
// folder or an invalid one.
TEST_F(LostAndFoundTest, HostileTitlesStayInsideTheFolder) {
  StoreEntry("data");
  const struct {
    std::string title;
    std::string expected;
  } cases[] = {
      {"../escape", ".._escape"},
      {"..", "_.."},
      {".", "_."},
      {std::string("a\0b", 3), "a_b"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.expected);
    filesystem::RemoveDir(folder_);
    std::string name;
    ASSERT_EQ(Copy(RescueItem(test.title, ""), &name), plenko::ds::SUCCESS);
    EXPECT_EQ(name, test.expected);
    EXPECT_EQ(FolderNames(), std::vector<std::string>{test.expected});
  }
  EXPECT_FALSE(filesystem::PathExists(dir_.Join("escape"), false));
}

TEST(LostAndFoundNameTest, LongNamesAreCutOnCharacterBoundaries) {
  // 200 two-byte characters: 400 bytes.
  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "\xC3\xA9";
  const std::string cut = SanitizeLostAndFoundName(long_name);
  EXPECT_EQ(cut.size(), 254u);  // 255 would split a character
  const std::vector<std::string> candidates = LostAndFoundCandidates(long_name, kRescueNow);
  ASSERT_EQ(candidates.size(), 4u);
  for (const std::string& candidate : candidates) {
    EXPECT_LE(candidate.size(), 255u);
    EXPECT_NE(candidate.back(), '\xC3');
  }
  EXPECT_EQ(candidates[1].substr(candidates[1].size() - 14), ".1700000000123");
  EXPECT_EQ(LostAndFoundCandidates("", kRescueNow),
            (std::vector<std::string>{"1700000000123", "1700000000123456"}));
}

// A failed copy leaves nothing under a rescue name, and a planted link is not followed.
TEST_F(LostAndFoundTest, FailuresLeaveNothingBehind) {
  std::string name;
  // No cache entry to copy.
  EXPECT_NE(Copy(RescueItem("Gone.txt", ""), &name), plenko::ds::SUCCESS);
  EXPECT_TRUE(FolderNames().empty());

  // Every candidate is taken.
  StoreEntry("new");
  for (const char* taken :
       {"Doc.txt", "Doc.txt.1700000000123", "Doc.txt.1700000000123456", "1700000000123456"}) {
    Touch(taken);
  }
  EXPECT_EQ(Copy(RescueItem("Doc.txt", ""), &name), plenko::ds::FILE_EXISTS);
  EXPECT_EQ(FolderNames().size(), 4u);
  EXPECT_EQ(ReadRescued("Doc.txt"), "old");

  // The folder is a symbolic link to somewhere else.
  filesystem::RemoveDir(folder_);
  const std::string elsewhere = dir_.Join("elsewhere");
  ASSERT_EQ(filesystem::CreateDir(elsewhere), plenko::ds::SUCCESS);
  ASSERT_EQ(filesystem::CreateSymlink(elsewhere, folder_), plenko::ds::SUCCESS);
  EXPECT_NE(Copy(RescueItem("Doc.txt", ""), &name), plenko::ds::SUCCESS);
  std::vector<std::string> written;
  filesystem::ListDir(elsewhere, &written);
  EXPECT_TRUE(written.empty());
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
