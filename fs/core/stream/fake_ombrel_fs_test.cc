// Tests of the in-memory file system: the tree Init makes, creation and ids, lookups and listings,
// renames with and without replacement, removal of open files, handles, reads and writes, and
// attribute updates.
#include "fs/core/stream/fake_ombrel_fs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/base/manual_clock_for_test.h"

namespace ombrel::fs {
namespace {

using plenko::ds::Status;

class FakeOmbrelFSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<Status> started;
    fs_->Init(Options(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
              [&started](Status status) { started = status; });
    ASSERT_EQ(started, plenko::ds::SUCCESS);
  }

  EntryId Make(EntryId parent, const std::string& name, EntryType type = kFile) {
    EntryMetadata metadata;
    metadata.type = type;
    EntryId made;
    fs_->Create(client_, parent, name, metadata, {}, [&made](Status status, EntryId id) {
      EXPECT_EQ(status, plenko::ds::SUCCESS);
      made = id;
    });
    return made;
  }
  std::pair<Status, EntryId> Find(EntryId parent, const std::string& name) {
    std::pair<Status, EntryId> found;
    fs_->Lookup(client_, parent, name, [&found](Status status, EntryId id) { found = {status, id}; });
    return found;
  }
  std::vector<std::string> Names(EntryId folder) {
    std::vector<std::string> names;
    fs_->LookupAll(client_, folder, [&names](Status status, std::vector<DirEntry> entries) {
      EXPECT_EQ(status, plenko::ds::SUCCESS);
      for (const DirEntry& entry : entries) names.push_back(entry.name);
    });
    return names;
  }
  EntryMetadata Meta(EntryId entry) {
    EntryMetadata metadata;
    EXPECT_EQ(fs_->GetMetadata(client_, entry, &metadata), plenko::ds::SUCCESS);
    return metadata;
  }
  int64_t OpenHandle(EntryId entry) {
    int64_t handle = 0;
    fs_->Open(client_, entry, [&handle](Status status, int64_t h) {
      EXPECT_EQ(status, plenko::ds::SUCCESS);
      handle = h;
    });
    return handle;
  }
  Status CloseHandle(int64_t handle) {
    Status closed = plenko::ds::UNKNOWN_STATUS;
    fs_->Close(handle, [&closed](Status status) { closed = status; });
    return closed;
  }
  Status WriteAt(int64_t handle, int64_t offset, const std::string& bytes) {
    Buffer data;
    data.Append(bytes.data(), bytes.size());
    Status written = plenko::ds::UNKNOWN_STATUS;
    fs_->Write(client_, handle, std::move(data), offset, [&written](Status status) { written = status; });
    return written;
  }
  std::pair<Status, std::string> ReadAt(int64_t handle, int64_t size, int64_t offset) {
    std::pair<Status, std::string> read;
    fs_->Read(client_, handle, size, offset,
              [&read](Status status, Buffer data) { read = {status, std::string(data.AsStringView())}; });
    return read;
  }
  Status Rename(EntryId from, EntryId entry, EntryId to, const std::string& name, OmbrelFS::RenameFlags flags) {
    Status renamed = plenko::ds::UNKNOWN_STATUS;
    fs_->Rename(client_, from, entry, to, name, flags, false, [&renamed](Status status) { renamed = status; });
    return renamed;
  }
  Status Update(EntryId entry, const EntryMetadata& metadata, OmbrelFS::MetadataFlagSet flags) {
    Status updated = plenko::ds::UNKNOWN_STATUS;
    fs_->UpdateMetadata(client_, entry, metadata, flags, [&updated](Status status) { updated = status; });
    return updated;
  }

  const EntryId kRoot = entry_id::kFSRoot;
  const EntryId kTop = entry_id::kMyPlenko;
  ManualClock clock_;
  std::unique_ptr<FakeOmbrelFS> fs_ = CreateFakeOmbrelFS(&clock_);
  ClientId client_;
};

TEST_F(FakeOmbrelFSTest, InitMakesTheRootWithItsOneFolder) {
  EXPECT_EQ(Meta(kRoot).type, kFolder);
  EXPECT_EQ(Meta(kTop).type, kFolder);
  EXPECT_EQ(Names(kRoot), std::vector<std::string>{""});
  EXPECT_EQ(Find(kRoot, ""), std::make_pair(plenko::ds::SUCCESS, kTop));
  EXPECT_EQ(fs_->GetAllocatedIdCount(), 2);
  EntryMetadata untouched;
  untouched.size = 77;
  EXPECT_EQ(fs_->GetMetadata(client_, EntryId(99), &untouched), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(untouched.size, 77);
}

TEST_F(FakeOmbrelFSTest, CreatedEntriesGetFreshIdsLinkCountsAndPermissions) {
  const EntryId file = Make(kTop, "a");
  EXPECT_EQ(file, EntryId(2));
  EXPECT_EQ(Meta(file).link_count, 1u);
  EXPECT_EQ(Meta(file).attr_mask, kAttrRead | kAttrWrite);
  const EntryId folder = Make(kTop, "d", kFolder);
  Make(folder, "x", kFolder);
  Make(folder, "y", kFolder);
  Make(folder, "f");
  EXPECT_EQ(Meta(folder).link_count, 4u);
  EXPECT_EQ(Meta(folder).attr_mask, kAttrRead | kAttrWrite | kAttrExecute);
  EXPECT_FALSE(fs_->IsVirtualFolderEntry(file));
  EXPECT_TRUE(fs_->IsVirtualFolderEntry(EntryId(11)));

  // Ids step over the folder Init made and are never handed out twice, also after deletion.
  std::vector<EntryId> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(Make(kTop, "n" + std::to_string(i)));
  fs_->Remove(client_, ids.back(), kTop, false, [](Status) {});
  const EntryId after = Make(kTop, "after");
  for (EntryId id : ids) {
    EXPECT_NE(id, kTop);
    EXPECT_NE(id, after);
  }
  EXPECT_EQ(Meta(kTop).type, kFolder);
  EXPECT_EQ(Names(kRoot), std::vector<std::string>{""});
}

TEST_F(FakeOmbrelFSTest, LookupsAreCaseSensitiveAndFindTheFirstOfTwoNames) {
  const EntryId first = Make(kTop, "a");
  Make(kTop, "a");
  EXPECT_EQ(Find(kTop, "a"), std::make_pair(plenko::ds::SUCCESS, first));
  EXPECT_EQ(Names(kTop), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(Find(kTop, "A"), std::make_pair(plenko::ds::UNAVAILABLE_RESOURCE, EntryId()));
  EXPECT_EQ(Find(first, "a").first, plenko::ds::UNAVAILABLE_RESOURCE);
}

TEST_F(FakeOmbrelFSTest, RenameMovesReplacesOrRefuses) {
  const EntryId x = Make(kTop, "X", kFolder);
  const EntryId y = Make(kTop, "Y", kFolder);
  const EntryId xa = Make(x, "a");
  const EntryId ya = Make(y, "a");
  // Onto another entry's name: a no-replace rename refuses and changes nothing.
  EXPECT_EQ(Rename(x, xa, y, "a", OmbrelFS::kRenameNoReplace), plenko::ds::FILE_EXISTS);
  EXPECT_EQ(Names(x), std::vector<std::string>{"a"});
  // Onto its own name: nothing to refuse.
  EXPECT_EQ(Rename(x, xa, x, "a", OmbrelFS::kRenameNoReplace), plenko::ds::SUCCESS);
  // Replacing: the other entry goes, and one "a" is left.
  EXPECT_EQ(Rename(x, xa, y, "a", 1), plenko::ds::SUCCESS);
  EXPECT_EQ(Names(x), std::vector<std::string>{});
  EXPECT_EQ(Names(y), std::vector<std::string>{"a"});
  EXPECT_EQ(Find(y, "a").second, xa);
  EntryMetadata gone;
  EXPECT_EQ(fs_->GetMetadata(client_, ya, &gone), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(Rename(y, EntryId(99), x, "b", 1), plenko::ds::UNAVAILABLE_RESOURCE);
}

TEST_F(FakeOmbrelFSTest, ARemovedOpenFileStaysUsableUntilItsLastClose) {
  const EntryId file = Make(kTop, "f");
  const int64_t handle = OpenHandle(file);
  EXPECT_NE(handle, 0);
  fs_->Remove(client_, file, kTop, false, [](Status status) { EXPECT_EQ(status, plenko::ds::SUCCESS); });
  EXPECT_EQ(Find(kTop, "f").first, plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_TRUE(Names(kTop).empty());
  EXPECT_EQ(Meta(file).id, file);
  EXPECT_EQ(WriteAt(handle, 0, "still"), plenko::ds::SUCCESS);
  EXPECT_EQ(ReadAt(handle, 10, 0), std::make_pair(plenko::ds::SUCCESS, std::string("still")));
  EXPECT_EQ(CloseHandle(handle), plenko::ds::SUCCESS);
  EntryMetadata deleted;
  EXPECT_EQ(fs_->GetMetadata(client_, file, &deleted), plenko::ds::UNAVAILABLE_RESOURCE);
}

TEST_F(FakeOmbrelFSTest, HandlesAreNeverEntryIdsAndBadOnesAreRefused) {
  const EntryId file = Make(kTop, "f");
  const int64_t first = OpenHandle(file);
  const int64_t second = OpenHandle(file);
  EXPECT_NE(first, second);
  EXPECT_NE(first, file.value());
  EXPECT_EQ(CloseHandle(first), plenko::ds::SUCCESS);
  EXPECT_EQ(CloseHandle(first), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(CloseHandle(-1), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(ReadAt(-1, 1, 0).first, plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(WriteAt(-1, 0, "x"), plenko::ds::INVALID_ARGUMENT);
  EXPECT_NE(Make(kTop, "g").value(), second);
}

TEST_F(FakeOmbrelFSTest, ReadsAndWritesFollowTheContent) {
  const EntryId file = Make(kTop, "f");
  const int64_t handle = OpenHandle(file);
  ASSERT_EQ(WriteAt(handle, 0, "hello"), plenko::ds::SUCCESS);
  const struct {
    int64_t size, offset;
    std::string expected;
  } reads[] = {{5, 0, "hello"}, {2, 1, "el"}, {10, 3, "lo"}, {1, 5, ""}, {1, 9, ""}};
  for (const auto& r : reads) {
    EXPECT_EQ(ReadAt(handle, r.size, r.offset), std::make_pair(plenko::ds::SUCCESS, r.expected)) << r.offset;
  }
  ASSERT_EQ(WriteAt(handle, 7, "!"), plenko::ds::SUCCESS);
  EXPECT_EQ(Meta(file).size, 8);
  EXPECT_EQ(ReadAt(handle, 8, 0).second, std::string("hello\0\0!", 8));
}

TEST_F(FakeOmbrelFSTest, TruncatedBytesNeverComeBack) {
  const EntryId file = Make(kTop, "f");
  const int64_t handle = OpenHandle(file);
  ASSERT_EQ(WriteAt(handle, 0, "secret"), plenko::ds::SUCCESS);
  EntryMetadata size;
  size.size = 1;
  ASSERT_EQ(Update(file, size, {.size = true}), plenko::ds::SUCCESS);
  size.size = 6;
  ASSERT_EQ(Update(file, size, {.size = true}), plenko::ds::SUCCESS);
  EXPECT_EQ(ReadAt(handle, 6, 0).second, std::string("s\0\0\0\0\0", 6));
  ASSERT_EQ(Update(file, [] { EntryMetadata m; m.size = 2; return m; }(), {.size = true}), plenko::ds::SUCCESS);
  ASSERT_EQ(WriteAt(handle, 4, "x"), plenko::ds::SUCCESS);
  EXPECT_EQ(ReadAt(handle, 6, 0).second, std::string("s\0\0\0x", 5));
}

TEST_F(FakeOmbrelFSTest, AttributeUpdates) {
  const EntryId file = Make(kTop, "f");
  const EntryMetadata before = Meta(file);
  clock_.Advance(absl::Seconds(10));
  EntryMetadata requested;
  requested.size = 3;
  requested.mtime = absl::FromUnixSeconds(1000);
  requested.atime = absl::FromUnixSeconds(2000);
  requested.attr_mask = 0;
  EXPECT_EQ(Update(file, requested, {.mtime = true, .size = true}), plenko::ds::UNSUPPORTED);
  EXPECT_EQ(Update(file, requested, {.attr_mask = true}), plenko::ds::UNSUPPORTED);
  EXPECT_EQ(Update(file, requested, {}), plenko::ds::UNSUPPORTED);
  EXPECT_EQ(Meta(file), before);

  EXPECT_EQ(Update(file, requested, {.atime = true, .mtime = true}), plenko::ds::SUCCESS);
  const EntryMetadata after = Meta(file);
  EXPECT_EQ(after.mtime, absl::FromUnixSeconds(1000));
  EXPECT_EQ(after.atime, before.atime);
  EXPECT_EQ(after.ctime, before.ctime + absl::Seconds(10));
  EXPECT_EQ(after.attr_mask, before.attr_mask);
  requested.crtime = kRequestedNow;
  EXPECT_EQ(Update(file, requested, {.crtime = true}), plenko::ds::SUCCESS);
  EXPECT_EQ(Meta(file).crtime, after.ctime);
}

TEST_F(FakeOmbrelFSTest, ItemIdAttributeAndFixedAnswers) {
  std::pair<Status, std::string> attribute;
  fs_->GetExtendedAttribute(client_, kTop, kXAttrItemId,
                            [&](Status status, const std::string& value) { attribute = {status, value}; });
  EXPECT_EQ(attribute, std::make_pair(plenko::ds::SUCCESS, std::string("fake-[EntryId: value=12]")));
  fs_->GetExtendedAttribute(client_, kTop, "user.other",
                            [&](Status status, const std::string& value) { attribute = {status, value}; });
  EXPECT_EQ(attribute, std::make_pair(plenko::ds::UNSUPPORTED, std::string()));
  EXPECT_TRUE(fs_->HasPathPrefix("/a/b", ""));
  EXPECT_TRUE(fs_->HasPathPrefix("/a/b", "/a"));
  EXPECT_FALSE(fs_->HasPathPrefix("/a", "/a/b"));
  EXPECT_TRUE(fs_->IsCaseSensitive());
  std::optional<StorageSpaceUsage> usage;
  fs_->GetStorageSpaceUsage([&](Status status, StorageSpaceUsage u) {
    EXPECT_EQ(status, plenko::ds::SUCCESS);
    usage = u;
  });
  ASSERT_TRUE(usage.has_value());
  EXPECT_GT(usage->disk_total_blocks, 0u);
  Status pinned = plenko::ds::UNKNOWN_STATUS;
  fs_->SetPin(kTop, true, [&pinned](Status status) { pinned = status; });
  EXPECT_EQ(pinned, plenko::ds::UNSUPPORTED);
}

}  // namespace
}  // namespace ombrel::fs
