#include <cstdint>
#include <limits>
#include <memory>

#include "fs/core/stream/fake_ombrel_for_test.h"
#include "fs/core/stream/folder_thumbnails.h"
#include "fs/core/stream/ombrel_fs_impl.h"
#include "fs/core/stream/ombrel_fs_impl_test_peer_for_test.h"
#include "fs/core/stream/shared_config.h"
#include "fs/core/stream/stored_item_for_test.h"
#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

using plenko::ds::Status;

constexpr pid_t kFinderPid = 10;

class OwnPidConfig : public SharedConfig {
 public:
  bool IsFinderClient(const ClientId& client) override { return client.pid == kFinderPid; }
  bool IsOwnOrFinderProcess(const ClientId& client) override { return client.pid == kFinderPid; }
};

// A hook that answers for one entry with a fixed Status, counting how often it was asked.
class AnsweringHook : public internal::FolderThumbnailsDummy {
 public:
  AnsweringHook(EntryId owned, Status answer) : owned_(owned), answer_(answer) {}
  StructuredLogEntry::FSHandlerType GetType() const override {
    return StructuredLogEntry::VIRTUAL_FOLDER;
  }
  bool MaybeGetMetadata(const ClientId&, EntryId entry, EntryMetadata* metadata,
                        Status* status) override {
    ++asked;
    if (entry != owned_) return false;
    metadata->size = 4242;
    *status = answer_;
    return true;
  }
  int asked = 0;

 private:
  EntryId owned_;
  Status answer_;
};

class AttributesTest : public ::testing::Test {
 protected:
  void SetUp() override { peer_.set_shared_config(&config_); }

  void Put(EntryId id, uint32_t mask, bool writable) {
    auto entry = std::make_unique<Entry>();
    entry->metadata.id = id;
    entry->metadata.attr_mask = mask;
    entry->metadata.writable = writable;
    entry->metadata.size = 12;
    entry->stable_id = 500 + id.value();
    entry->name = "e";
    peer_.entry_cache().Put(std::move(entry));
  }

  OmbrelFSImpl fs_{nullptr, nullptr, RealClock()};
  OmbrelFSImplTestPeer peer_{&fs_};
  OwnPidConfig config_;
};

TEST_F(AttributesTest, OwnAndFileManagerCallersSeeReadWriteExceptOnQueryFolders) {
  struct Case {
    EntryId entry;
    uint32_t stored_mask;
    pid_t pid;
    uint32_t want_mask;
    bool want_writable;
  };
  const Case cases[] = {
      {EntryId(30), 4, kFinderPid, 6, true},              // read-only file, file manager
      {EntryId(30), 4, 99, 4, false},                     // same file, another program
      {EntryId(31), 5, kFinderPid, 7, true},              // read-only folder
      {EntryId(32), 6, kFinderPid, 6, false},             // already read-write: unchanged
      {EntryId(33), 7, 99, 7, false},
      {entry_id::kRecent, 5, kFinderPid, 5, false},       // query folders stay read-only
      {entry_id::kStarred, 5, kFinderPid, 5, false},
  };
  for (const Case& c : cases) {
    Put(c.entry, c.stored_mask, false);
    ClientId client;
    client.pid = c.pid;
    EntryMetadata out;
    ASSERT_EQ(fs_.GetMetadata(client, c.entry, &out), plenko::ds::SUCCESS) << c.entry.value();
    EXPECT_EQ(out.attr_mask, c.want_mask) << c.entry.value() << " pid " << c.pid;
    EXPECT_EQ(out.writable, c.want_writable) << c.entry.value() << " pid " << c.pid;
    EXPECT_EQ(out.size, 12);
    // The cache keeps the stored rights for everyone else.
    EXPECT_EQ(fs_.GetCachedEntry(c.entry)->metadata.attr_mask, c.stored_mask);
  }
}

TEST_F(AttributesTest, FirstAnsweringHookWinsAndUnknownEntriesLeaveTheRecordAlone) {
  AnsweringHook first(EntryId(40), plenko::ds::PERMISSION_DENIED);
  AnsweringHook second(EntryId(40), plenko::ds::SUCCESS);
  peer_.AddHandler(&first);
  peer_.AddHandler(&second);
  Put(EntryId(40), 7, true);

  EntryMetadata out;
  EXPECT_EQ(fs_.GetMetadata(ClientId(), EntryId(40), &out), plenko::ds::PERMISSION_DENIED);
  EXPECT_EQ(out.size, 4242);
  EXPECT_EQ(second.asked, 0);

  EntryMetadata untouched;
  untouched.size = 77;
  EXPECT_EQ(fs_.GetMetadata(ClientId(), EntryId(41), &untouched),
            plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(untouched.size, 77);
}

TEST_F(AttributesTest, IdCountsFollowTheEntriesHandedOut) {
  peer_.set_ombrel(std::make_shared<FakeOmbrel>());
  fs_.UpdateEntryForItem(MakeStoredItem(1, "root", {}, 1), false);
  for (StableId id = 2; id < 11; ++id) {
    fs_.UpdateEntryForItem(MakeStoredItem(id, "f" + std::to_string(id), {1}, 1, "text/plain"),
                           false);
  }
  EXPECT_EQ(fs_.GetAllocatedIdCount(), 27);
  EXPECT_EQ(fs_.GetFreeIdCount(), std::numeric_limits<int64_t>::max() - 27);
}

TEST_F(AttributesTest, SymlinkSwitchesFollowTheAccountFeatures) {
  EXPECT_FALSE(fs_.IsSymlinkToShortcutSupported());
  EXPECT_FALSE(fs_.IsSymlinkCreateSupported());
  EXPECT_FALSE(fs_.IsSymlinkReadSupported());
  auto* account = peer_.options().mutable_feature_config()->mutable_account();
  account->set_fuse_symlink_create_support(true);
  account->set_fuse_symlink_read_support(true);
  EXPECT_FALSE(fs_.IsSymlinkToShortcutSupported());
  EXPECT_TRUE(fs_.IsSymlinkCreateSupported());
  EXPECT_TRUE(fs_.IsSymlinkReadSupported());
}

}  // namespace
}  // namespace ombrel::fs
