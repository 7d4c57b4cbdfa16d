// Opening, reading, writing and closing through the file system against a scripted sync library:
// which handle kind serves an open, what reaches the library, what the caller and the listeners
// hear, and that every acknowledged write reaches the library intact.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/common/item_util.h"
#include "client/sync/content_context_impl.h"
#include "fs/core/stream/client_classes.h"
#include "fs/core/stream/fake_ombrel_for_test.h"
#include "fs/core/stream/fake_ombrel_fs_delegate_for_test.h"
#include "fs/core/stream/ombrel_fs_impl.h"
#include "fs/core/stream/ombrel_fs_impl_test_peer_for_test.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr StableId kFileId = 40;
// What a result holds until its callback runs.
constexpr Status kUnanswered = plenko::ds::GENERIC_ERROR;
const ClientId kUser{100, 1000, "editor"};
const ClientId kIndexer{101, 1000, "tracker-miner-f"};
const ClientId kThumbnailer{102, 1000, "gdk-pixbuf-thum"};

class FakeContext : public ContentContext {
 public:
  explicit FakeContext(std::string extension) : extension_(std::move(extension)) {}
  const std::string& file_extension() const override { return extension_; }
  bool in_shared_store() const override { return false; }

 private:
  std::string extension_;
};

class JournalingListener : public OmbrelFSListener {
 public:
  void OnCreated(const ClientId&, EntryId) override {}
  void OnRenamed(const ClientId&, EntryId, bool) override {}
  void OnOpened(const ClientId& client, EntryId entry, int64_t handle) override {
    journal.push_back("opened " + client.process_name + " " + std::to_string(entry.value()) + " " +
                      std::to_string(handle));
  }
  void OnClosed(int64_t handle) override { journal.push_back("closed " + std::to_string(handle)); }
  std::vector<std::string> journal;
};

plenko::ds::Item MakeFileItem(StableId id, const std::string& title, int64_t version) {
  plenko::ds::Item item;
  item.set_stable_id(id);
  item.set_id("id-" + std::to_string(id));
  item.set_title(title);
  item.set_mime_type("application/octet-stream");
  item.set_owned_by_me(true);
  SetStringLocalOnlyProperty("local-title", title, &item);
  SetInt64LocalOnlyProperty("version-counter", version, &item);
  return item;
}

Buffer BufferOf(const std::string& text) {
  Buffer buffer;
  buffer.Append(text.data(), text.size());
  return buffer;
}

class OpenReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_.set_ombrel(ombrel_);
    peer_.set_delegate(&delegate_);
    peer_.AddListener(&listener_);
    // The local store answers point reads from `stored_`.
    ombrel_->on_run_local_fs_query = [this](const plenko::ds::PlenkoFSQuery& query,
                                            FakeOmbrel::ItemsCallback callback) {
      auto it = stored_.find(query.item_stable_id());
      if (it == stored_.end()) return callback(plenko::ds::SUCCESS, {});
      callback(plenko::ds::SUCCESS, {it->second});
    };
    ombrel_->on_open = [this](int64_t id, FakeOmbrel::ContextCallback callback) {
      opened_.push_back(id);
      callback(open_status_, std::make_shared<FakeContext>("txt"));
    };
    ombrel_->on_close = [this](const FakeOmbrel::Context& context, FakeOmbrel::StatusCallback callback) {
      closed_.push_back(context.get());
      callback(close_status_);
    };
  }

  // Caches an entry of the given kind and answers its entry id.
  EntryId CacheEntry(StableId id, EntryType type, uint32_t attr_mask = kAttrRead | kAttrWrite,
                     uint32_t target_type = kBrokenShortcut) {
    EntryMetadata metadata;
    metadata.id = EntryId(id + 1000);
    metadata.type = type;
    metadata.attr_mask = attr_mask;
    metadata.target_type = target_type;
    metadata.size = 5;
    peer_.entry_cache().Put(std::make_unique<Entry>(id, "name-" + std::to_string(id), 0,
                                                    std::vector<EntryId>{}, 1, metadata, false));
    return metadata.id;
  }

  std::pair<Status, int64_t> OpenNow(const ClientId& client, EntryId entry) {
    std::pair<Status, int64_t> result{kUnanswered, -1};
    fs_.Open(client, entry, [&](Status status, int64_t handle) { result = {status, handle}; });
    return result;
  }
  Status CloseNow(int64_t handle) {
    Status result = kUnanswered;
    fs_.Close(handle, [&](Status status) { result = status; });
    return result;
  }
  std::pair<Status, std::string> ReadNow(const ClientId& client, int64_t handle, int64_t size,
                                         int64_t offset) {
    std::pair<Status, std::string> result{kUnanswered, "unanswered"};
    fs_.Read(client, handle, size, offset, [&](Status status, Buffer buffer) {
      result = {status, std::string(buffer.AsStringView())};
    });
    return result;
  }

  OmbrelFSImpl fs_{nullptr, nullptr, RealClock()};
  OmbrelFSImplTestPeer peer_{&fs_};
  std::shared_ptr<FakeOmbrel> ombrel_ = std::make_shared<FakeOmbrel>();
  FakeOmbrelFSDelegate delegate_;
  JournalingListener listener_;
  absl::flat_hash_map<StableId, plenko::ds::Item> stored_;
  Status open_status_ = plenko::ds::SUCCESS;
  Status close_status_ = plenko::ds::SUCCESS;
  std::vector<int64_t> opened_;
  std::vector<const ContentContext*> closed_;
};

TEST_F(OpenReadTest, FileHandleLivesInTheTableUntilCloseCommitsAndReloadsTheItem) {
  EntryId entry = CacheEntry(kFileId, kFile);
  auto [status, handle] = OpenNow(kUser, entry);
  ASSERT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_THAT(opened_, ElementsAre(kFileId));
  EXPECT_EQ(peer_.open_entries().GetEntryId(handle), entry);
  EXPECT_THAT(delegate_.opened_extensions, ElementsAre("txt"));
  const ContentContext* context = peer_.open_entries().GetContentContext(handle).get();

  // The close commits through the library, then the cache shows what the store recorded.
  plenko::ds::Item committed = MakeFileItem(kFileId, "name-40", 2);
  stored_[kFileId] = committed;
  ombrel_->content_sizes[kFileId] = 12345;
  EXPECT_EQ(CloseNow(handle), plenko::ds::SUCCESS);
  EXPECT_THAT(closed_, ElementsAre(context));
  EXPECT_FALSE(peer_.open_entries().HasOpenHandles(entry));
  ASSERT_NE(peer_.entry_cache().FindByStableId(kFileId), nullptr);
  EXPECT_EQ(peer_.entry_cache().FindByStableId(kFileId)->metadata.size, 12345);
  EXPECT_THAT(listener_.journal,
              ElementsAre("opened editor " + std::to_string(entry.value()) + " " +
                              std::to_string(handle),
                          "closed " + std::to_string(handle)));

  // A second close finds nothing and reaches neither the library nor the listeners.
  EXPECT_EQ(CloseNow(handle), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(closed_.size(), 1u);
  EXPECT_EQ(listener_.journal.size(), 2u);
}

TEST_F(OpenReadTest, OpenRefusesWhatHasNoReadableContent) {
  struct Case {
    const char* name;
    EntryType type;
    uint32_t attr_mask;
    uint32_t target_type;
    Status library;
    Status expected;
    bool reaches_library;
  } cases[] = {
      {"folder", kFolder, kAttrRead, kBrokenShortcut, plenko::ds::SUCCESS, plenko::ds::UNSUPPORTED,
       false},
      {"shortcut to a folder", kShortcut, kAttrRead, kFolder, plenko::ds::SUCCESS,
       plenko::ds::UNSUPPORTED, false},
      {"no read bit", kFile, kAttrWrite, kBrokenShortcut, plenko::ds::SUCCESS,
       plenko::ds::PERMISSION_DENIED, false},
      {"library not ready", kFile, kAttrRead, kBrokenShortcut, plenko::ds::PRECONDITION_FAILED,
       plenko::ds::PRECONDITION_FAILED, true},
      {"shortcut to a file", kFileShortcut, kAttrRead, kFile, plenko::ds::SUCCESS,
       plenko::ds::SUCCESS, true},
  };
  StableId id = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    opened_.clear();
    open_status_ = c.library;
    EntryId entry = CacheEntry(++id, c.type, c.attr_mask, c.target_type);
    auto [status, handle] = OpenNow(kUser, entry);
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(handle == 0, c.expected != plenko::ds::SUCCESS);
    EXPECT_EQ(!opened_.empty(), c.reaches_library);
  }
  EXPECT_EQ(OpenNow(kUser, EntryId(999)).first, plenko::ds::UNAVAILABLE_RESOURCE);
}

TEST_F(OpenReadTest, EntryLeavingTheCacheDuringTheOpenLeavesNoHandle) {
  EntryId entry = CacheEntry(kFileId, kFile);
  ombrel_->on_open = [this](int64_t id, FakeOmbrel::ContextCallback callback) {
    peer_.entry_cache().RemoveEntryForStableId(id);
    callback(plenko::ds::SUCCESS, std::make_shared<FakeContext>("txt"));
  };
  auto [status, handle] = OpenNow(kUser, entry);
  EXPECT_EQ(status, plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(closed_.size(), 1u);
  EXPECT_TRUE(peer_.open_entries().empty());
  EXPECT_THAT(listener_.journal, IsEmpty());
}

TEST_F(OpenReadTest, HostedDocumentOpensAsLinkTextForIndexersOrWhenConfigured) {
  EntryId entry = CacheEntry(kFileId, kHostedDocument);
  stored_[kFileId] = MakeFileItem(kFileId, "Plan.zdoc", 1);
  EXPECT_EQ(OpenNow(kUser, entry).first, plenko::ds::UNSUPPORTED);

  int64_t next = peer_.next_id();
  auto [status, handle] = OpenNow(kIndexer, entry);
  ASSERT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_EQ(handle, next);
  EXPECT_EQ(peer_.next_id(), next + 1);
  const std::string text = MakeHostedDocumentLinkContent("id-40");
  EXPECT_EQ(peer_.link_file_contents().at(handle), text);
  EXPECT_TRUE(opened_.empty());

  // Served from memory, cut at its end. Indexers read nothing, so the feature serves the user.
  Options options;
  options.mutable_feature_config()->mutable_account()->set_supply_json_zdoc_content(true);
  peer_.set_options(options);
  auto [user_status, user_handle] = OpenNow(kUser, entry);
  ASSERT_EQ(user_status, plenko::ds::SUCCESS);
  EXPECT_EQ(ReadNow(kUser, user_handle, 4096, 0), std::make_pair(plenko::ds::SUCCESS, text));
  EXPECT_EQ(ReadNow(kUser, user_handle, 4, 2),
            std::make_pair(plenko::ds::SUCCESS, text.substr(2, 4)));
  EXPECT_EQ(ReadNow(kUser, user_handle, 10, 5000),
            std::make_pair(plenko::ds::SUCCESS, std::string()));

  // Closing drops the text without the library; the closed notification is not sent for it.
  EXPECT_EQ(CloseNow(user_handle), plenko::ds::SUCCESS);
  EXPECT_EQ(CloseNow(user_handle), plenko::ds::INVALID_ARGUMENT);
  EXPECT_TRUE(closed_.empty());
  for (const std::string& line : listener_.journal) EXPECT_EQ(line.rfind("opened", 0), 0u);
}

TEST_F(OpenReadTest, SequentialReadsPrefetchAheadAndBackwardReadsBehind) {
  EntryId entry = CacheEntry(kFileId, kFile);
  int64_t handle = OpenNow(kUser, entry).second;
  std::vector<std::pair<int64_t, int64_t>> reads;
  std::vector<std::pair<int64_t, int64_t>> prefetches;
  ombrel_->on_read = [&](const FakeOmbrel::Context&, int64_t offset, int64_t size,
                         FakeOmbrel::DataCallback callback) {
    reads.emplace_back(offset, size);
    callback(plenko::ds::SUCCESS, BufferOf(std::string(size, 'x')));
  };
  ombrel_->on_fetch_content = [&](const FakeOmbrel::Context&, int64_t offset, int64_t size,
                                  FakeOmbrel::StatusCallback callback) {
    prefetches.emplace_back(offset, size);
    callback(plenko::ds::SUCCESS);
  };
  for (int64_t offset : {0, 65536, 131072, 196608}) {
    EXPECT_EQ(ReadNow(kUser, handle, 65536, offset).second.size(), 65536u);
  }
  // Each read-ahead starts where its read ends and grows with the square of the run.
  EXPECT_THAT(prefetches, ElementsAre(std::make_pair(131072, 65536),
                                      std::make_pair(196608, 262144),
                                      std::make_pair(262144, 589824)));
  EXPECT_EQ(reads.size(), 4u);

  // A fresh handle read backwards prefetches what lies before each read, cut at the file's start;
  // a read at offset 0 has nothing before it.
  prefetches.clear();
  int64_t backward = OpenNow(kUser, entry).second;
  for (int64_t offset : {350, 250, 150, 50}) ReadNow(kUser, backward, 100, offset);
  ReadNow(kUser, backward, 50, 0);
  EXPECT_THAT(prefetches, ElementsAre(std::make_pair(50, 100), std::make_pair(0, 50)));
}

TEST_F(OpenReadTest, IndexersAndThumbnailersReadOnlyWhatNeedsNoDownload) {
  Options options;
  options.mutable_feature_config()->mutable_account()->set_quicklook_thumbnails(true);
  peer_.set_options(options);
  ombrel_->on_read = [](const FakeOmbrel::Context&, int64_t, int64_t size,
                        FakeOmbrel::DataCallback callback) {
    callback(plenko::ds::SUCCESS, BufferOf(std::string(size, 'x')));
  };
  bool fully_cached = false;
  ombrel_->on_has_fully_cached_content = [&](const plenko::ds::Item&,
                                             std::function<void(Status, bool)> callback) {
    callback(plenko::ds::SUCCESS, fully_cached);
  };
  struct Case {
    const char* name;
    ClientId client;
    const char* title;
    bool pinned;
    bool cached;
    Status expected;
  } cases[] = {
      {"user", kUser, "deck.key", false, false, plenko::ds::SUCCESS},
      {"indexer", kIndexer, "photo.jpg", false, true, plenko::ds::NO_OP},
      {"thumbnailer, document not cached", kThumbnailer, "deck.key", false, false,
       plenko::ds::NO_OP},
      {"thumbnailer, media file", kThumbnailer, "clip.MOV", false, false, plenko::ds::SUCCESS},
      {"thumbnailer, pinned", kThumbnailer, "deck.key", true, false, plenko::ds::SUCCESS},
      {"thumbnailer, fully cached", kThumbnailer, "deck.key", false, true, plenko::ds::SUCCESS},
  };
  StableId id = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryId entry = CacheEntry(++id, kFile);
    plenko::ds::Item item = MakeFileItem(id, c.title, 1);
    if (c.pinned) SetBoolLocalOnlyProperty("pinned", true, &item);
    stored_[id] = item;
    fully_cached = c.cached;
    int64_t handle = OpenNow(kUser, entry).second;
    auto [status, data] = ReadNow(c.client, handle, 10, 0);
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(data.size(), c.expected == plenko::ds::SUCCESS ? 10u : 0u);
  }
  EXPECT_EQ(ReadNow(kUser, 777, 10, 0),
            std::make_pair(plenko::ds::INVALID_ARGUMENT, std::string()));
}

TEST_F(OpenReadTest, ReadContentOpensReadsAndClosesOrAnswersTheOpenFailure) {
  EntryId entry = CacheEntry(kFileId, kFile);
  stored_[kFileId] = MakeFileItem(kFileId, "link", 1);
  ombrel_->content_sizes[kFileId] = 6;
  ombrel_->on_read = [](const FakeOmbrel::Context&, int64_t offset, int64_t size,
                        FakeOmbrel::DataCallback callback) {
    callback(plenko::ds::SUCCESS, BufferOf(std::string("target").substr(offset, size)));
  };
  std::pair<Status, std::string> result;
  fs_.ReadContent(kUser, entry, 100, 0, [&](Status status, Buffer buffer) {
    result = {status, std::string(buffer.AsStringView())};
  });
  EXPECT_EQ(result, std::make_pair(plenko::ds::SUCCESS, std::string("target")));
  EXPECT_EQ(closed_.size(), 1u);
  EXPECT_TRUE(peer_.open_entries().empty());

  fs_.ReadContent(kUser, CacheEntry(70, kFolder), 100, 0, [&](Status status, Buffer buffer) {
    result = {status, std::string(buffer.AsStringView())};
  });
  EXPECT_EQ(result, std::make_pair(plenko::ds::UNSUPPORTED, std::string()));
  EXPECT_EQ(closed_.size(), 1u);
}

// The library's side of one open file: writes land in `content` when their completions run.
struct LibraryFile {
  std::string content;
  std::vector<std::function<void()>> pending;
  std::vector<const uint8_t*> received_arrays;
};

TEST_F(OpenReadTest, AcknowledgedWritesReachTheLibraryIntactAndShowInTheCache) {
  EntryId entry = CacheEntry(kFileId, kFile);
  int64_t handle = OpenNow(kUser, entry).second;
  LibraryFile file;
  ombrel_->on_write = [&](const FakeOmbrel::Context&, int64_t offset, Buffer data,
                          FakeOmbrel::StatusCallback callback) {
    file.received_arrays.push_back(data.data());
    auto shared = std::make_shared<Buffer>(std::move(data));
    file.pending.push_back([&file, offset, shared, callback] {
      std::string bytes(shared->AsStringView());
      if (file.content.size() < offset + bytes.size()) file.content.resize(offset + bytes.size());
      file.content.replace(offset, bytes.size(), bytes);
      callback(plenko::ds::SUCCESS);
    });
  };
  // Several writes in flight at once, one of them large, completing in reverse order.
  std::string large(1 << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
  struct Write {
    int64_t offset;
    std::string bytes;
  } writes[] = {{0, "hello"}, {100, "tail"}, {5, large}};
  std::vector<Status> answers;
  std::vector<const uint8_t*> sent_arrays;
  for (const Write& w : writes) {
    Buffer buffer = BufferOf(w.bytes);
    sent_arrays.push_back(buffer.data());
    fs_.Write(kUser, handle, std::move(buffer), w.offset,
              [&](Status status) { answers.push_back(status); });
  }
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(file.received_arrays, sent_arrays);  // moved, not copied
  for (auto it = file.pending.rbegin(); it != file.pending.rend(); ++it) (*it)();
  EXPECT_THAT(answers, ElementsAre(plenko::ds::SUCCESS, plenko::ds::SUCCESS, plenko::ds::SUCCESS));
  std::string expected = "hello" + large;
  expected.replace(100, 4, "tail");
  EXPECT_EQ(file.content, expected);

  const Entry* cached = peer_.entry_cache().FindByEntryId(entry);
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(cached->metadata.size, static_cast<int64_t>(expected.size()));
  EXPECT_GT(cached->metadata.mtime, absl::Now() - absl::Minutes(1));
  EXPECT_EQ(cached->metadata.id, entry);
}

TEST_F(OpenReadTest, RefusedOrFailedWritesLeaveTheCacheAlone) {
  Status library = plenko::ds::SUCCESS;
  bool close_before_completion = false;
  int64_t handle = 0;
  ombrel_->on_write = [&](const FakeOmbrel::Context&, int64_t, Buffer,
                          FakeOmbrel::StatusCallback callback) {
    if (close_before_completion) CloseNow(handle);
    callback(library);
  };
  struct Case {
    const char* name;
    bool writable;
    bool link_file;
    bool unknown_handle;
    Status library;
    bool close_before_completion;
    Status expected;
  } cases[] = {
      {"not writable", false, false, false, plenko::ds::SUCCESS, false,
       plenko::ds::PERMISSION_DENIED},
      {"link file", true, true, false, plenko::ds::SUCCESS, false, plenko::ds::UNSUPPORTED},
      {"unknown handle", true, false, true, plenko::ds::SUCCESS, false,
       plenko::ds::INVALID_ARGUMENT},
      {"library not ready", true, false, false, plenko::ds::PRECONDITION_FAILED, false,
       plenko::ds::PRECONDITION_FAILED},
      {"closed while writing", true, false, false, plenko::ds::SUCCESS, true,
       plenko::ds::INVALID_ARGUMENT},
  };
  Options options;
  options.mutable_feature_config()->mutable_account()->set_supply_json_zdoc_content(true);
  peer_.set_options(options);
  StableId id = 80;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryId entry = CacheEntry(++id, c.link_file ? kHostedDocument : kFile);
    stored_[id] = MakeFileItem(id, "doc", 1);
    ombrel_->content_sizes[id] = 5;  // what a close reloads
    if (!c.writable) {
      auto copy = peer_.entry_cache().FindByEntryId(entry)->Clone();
      copy->metadata.writable = false;
      peer_.entry_cache().Put(std::move(copy));
    }
    handle = c.unknown_handle ? 555 : OpenNow(kUser, entry).second;
    library = c.library;
    close_before_completion = c.close_before_completion;
    Status answer = kUnanswered;
    fs_.Write(kUser, handle, BufferOf("0123456789"), 100, [&](Status s) { answer = s; });
    EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(peer_.entry_cache().FindByEntryId(entry)->metadata.size, 5);
  }
}

// A change may drop the record of an open file; its handle keeps working until closed.
TEST_F(OpenReadTest, HandleOutlivingItsRecordStillWritesAndReads) {
  EntryId entry = CacheEntry(kFileId, kFile);
  int64_t handle = OpenNow(kUser, entry).second;
  ombrel_->on_write = [&](const FakeOmbrel::Context&, int64_t, Buffer,
                          FakeOmbrel::StatusCallback callback) {
    peer_.entry_cache().RemoveEntryForStableId(kFileId);
    callback(plenko::ds::SUCCESS);
  };
  Status answer = kUnanswered;
  fs_.Write(kUser, handle, BufferOf("abc"), 0, [&](Status s) { answer = s; });
  EXPECT_EQ(answer, plenko::ds::SUCCESS);
  EXPECT_EQ(peer_.entry_cache().FindByEntryId(entry), nullptr);

  ombrel_->on_read = [](const FakeOmbrel::Context&, int64_t, int64_t,
                        FakeOmbrel::DataCallback callback) {
    callback(plenko::ds::SUCCESS, BufferOf("abc"));
  };
  EXPECT_EQ(ReadNow(kUser, handle, 3, 0), std::make_pair(plenko::ds::SUCCESS, std::string("abc")));
  EXPECT_EQ(CloseNow(handle), plenko::ds::SUCCESS);
}

TEST_F(OpenReadTest, FlushesAnswerTheFirstFailureAfterEveryInputReported) {
  EntryId entry = CacheEntry(kFileId, kFile);
  FakeOmbrel::StatusCallback downloads_closed;
  ombrel_->on_close_all_full_content_downloads = [&](FakeOmbrel::StatusCallback callback) {
    downloads_closed = std::move(callback);
  };
  Status answer = kUnanswered;
  fs_.FlushOpenHandles([&](Status s) { answer = s; });
  EXPECT_EQ(answer, kUnanswered);
  downloads_closed(plenko::ds::GENERIC_ERROR);
  EXPECT_EQ(answer, plenko::ds::GENERIC_ERROR);

  int64_t handle = OpenNow(kUser, entry).second;
  std::vector<FakeOmbrel::StatusCallback> flushes;
  ombrel_->on_flush = [&](const FakeOmbrel::Context&, FakeOmbrel::StatusCallback callback) {
    flushes.push_back(std::move(callback));
  };
  answer = kUnanswered;
  fs_.FlushOpenHandles([&](Status s) { answer = s; });
  downloads_closed(plenko::ds::SUCCESS);
  EXPECT_EQ(answer, kUnanswered);
  ASSERT_EQ(flushes.size(), 1u);
  flushes[0](plenko::ds::DISK_FULL);
  EXPECT_EQ(answer, plenko::ds::DISK_FULL);

  answer = kUnanswered;
  fs_.Flush(kUser, handle, [&](Status s) { answer = s; });
  flushes[1](plenko::ds::SUCCESS);
  EXPECT_EQ(answer, plenko::ds::SUCCESS);
  fs_.Flush(kUser, 555, [&](Status s) { answer = s; });
  EXPECT_EQ(answer, plenko::ds::INVALID_ARGUMENT);
}

// The keys of an update request's local-only properties, in order.
std::vector<std::string> PropertyKeys(const plenko::ds::UpdateItemRequest& request) {
  std::vector<std::string> keys;
  for (const auto& property : request.property_to_set()) keys.push_back(property.key());
  return keys;
}

TEST_F(OpenReadTest, MetadataUpdatesSendOneRequestOrRefuseWithoutSending) {
  std::vector<plenko::ds::UpdateItemRequest> sent;
  ombrel_->on_update = [&](const plenko::ds::UpdateItemRequest& request,
                           Ombrel::MutateItemCallback callback) {
    sent.push_back(request);
    plenko::ds::MutateItemResponse response;
    response.set_status(plenko::ds::SUCCESS);
    callback(response);
  };
  using Flags = OmbrelFS::MetadataFlagSet;
  struct Case {
    const char* name;
    EntryId entry;
    bool writable;
    Flags flags;
    uint32_t attr_mask;
    Status expected;
    std::vector<std::string> keys;  // of the one request sent; none sent when empty
  } cases[] = {
      {"no flags", EntryId(1090), true, Flags{}, 0, plenko::ds::SUCCESS, {}},
      {"access and modification time", EntryId(1090), true,
       Flags{.atime = true, .mtime = true}, 0, plenko::ds::SUCCESS,
       {"atime", "local-content-modified-date"}},
      {"size with permissions", EntryId(1090), true, Flags{.size = true, .attr_mask = true},
       kAttrRead, plenko::ds::UNSUPPORTED, {}},
      {"write bit on a read-only entry", EntryId(1091), false, Flags{.attr_mask = true},
       kAttrRead | kAttrWrite, plenko::ds::PERMISSION_DENIED, {}},
      {"write bit cleared on a read-only entry", EntryId(1091), false, Flags{.attr_mask = true},
       kAttrRead, plenko::ds::SUCCESS, {"attr-mask"}},
      {"trash folder", entry_id::kTrashes, true, Flags{.mtime = true, .size = true}, 0,
       plenko::ds::SUCCESS, {}},
      {"user's trash", entry_id::kUserTrashes, true, Flags{.attr_mask = true}, 0,
       plenko::ds::SUCCESS, {}},
      {"unknown entry", EntryId(999), true, Flags{.crtime = true}, 0,
       plenko::ds::UNAVAILABLE_RESOURCE, {}},
  };
  CacheEntry(90, kFile);
  CacheEntry(91, kFile);
  auto read_only = peer_.entry_cache().FindByEntryId(EntryId(1091))->Clone();
  read_only->metadata.writable = false;
  peer_.entry_cache().Put(std::move(read_only));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    EntryMetadata metadata;
    metadata.attr_mask = c.attr_mask;
    metadata.atime = absl::FromUnixMillis(-5000);  // before 1970, kept as it is
    metadata.mtime = absl::FromUnixMillis(1700000000000);
    Status answer = kUnanswered;
    fs_.UpdateMetadata(kUser, c.entry, metadata, c.flags, [&](Status s) { answer = s; });
    EXPECT_EQ(answer, c.expected);
    if (c.keys.empty()) {
      EXPECT_THAT(sent, IsEmpty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(PropertyKeys(sent[0]), c.keys);
    EXPECT_EQ(sent[0].stable_id(), c.entry.value() - 1000);
    if (c.flags.atime) {
      EXPECT_EQ(sent[0].property_to_set(0).int64_value(), -5000);
    }
  }
}

TEST_F(OpenReadTest, TruncationOpensCutsAndClosesWithTheCachedPermission) {
  std::vector<int64_t> truncated;
  ombrel_->on_truncate = [&](const FakeOmbrel::Context&, int64_t size,
                             FakeOmbrel::StatusCallback callback) {
    truncated.push_back(size);
    callback(plenko::ds::SUCCESS);
  };
  Options options;
  options.mutable_feature_config()->mutable_account()->set_supply_json_zdoc_content(true);
  peer_.set_options(options);
  struct Case {
    const char* name;
    EntryType type;
    uint32_t attr_mask;
    bool writable;
    Status expected;
    bool cut;
  } cases[] = {
      {"regular file", kFile, kAttrRead | kAttrWrite, true, plenko::ds::SUCCESS, true},
      {"read-only item", kFile, kAttrRead, false, plenko::ds::PERMISSION_DENIED, false},
      {"no read bit", kFile, kAttrWrite, true, plenko::ds::PERMISSION_DENIED, false},
      {"hosted document", kHostedDocument, kAttrRead, true, plenko::ds::UNSUPPORTED_FOR_SPOTLIGHT,
       false},
      {"folder", kFolder, kAttrRead, true, plenko::ds::UNSUPPORTED, false},
  };
  StableId id = 120;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    truncated.clear();
    EntryId entry = CacheEntry(++id, c.type, c.attr_mask);
    auto record = peer_.entry_cache().FindByEntryId(entry)->Clone();
    record->metadata.writable = c.writable;
    peer_.entry_cache().Put(std::move(record));
    stored_[id] = MakeFileItem(id, "doc", 1);
    ombrel_->content_sizes[id] = c.cut ? 2 : 5;  // what the close reloads
    // The bridge's record: defaults apart from the size, so `writable` reads true.
    EntryMetadata request;
    request.size = 2;
    Status answer = kUnanswered;
    fs_.UpdateMetadata(kUser, entry, request, OmbrelFS::MetadataFlagSet{.size = true},
                       [&](Status s) { answer = s; });
    EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(!truncated.empty(), c.cut);
    EXPECT_TRUE(peer_.open_entries().empty());
    EXPECT_TRUE(peer_.link_file_contents().empty());
    EXPECT_EQ(peer_.entry_cache().FindByEntryId(entry)->metadata.size, c.cut ? 2 : 5);
  }
}

TEST(ClientClassesTest, NamesAndMediaExtensions) {
  const ClientProcessClasses& defaults = GetClientProcessClasses(Options());
  EXPECT_TRUE(IsSpotlightProcess(defaults, kIndexer));
  EXPECT_TRUE(IsThumbnailingProcess(defaults, kIndexer));
  EXPECT_FALSE(IsSpotlightProcess(defaults, ClientId{1, 1, "tracker-miner"}));
  Options options;
  options.mutable_client_process_classes()->add_thumbnailer("com.example.ThumbnailsAgent");
  const ClientProcessClasses& set = GetClientProcessClasses(options);
  EXPECT_FALSE(IsSpotlightProcess(set, kIndexer));
  // A long name compares by its first 16 characters, as the system may have cut it.
  EXPECT_TRUE(IsThumbnailingProcess(set, ClientId{1, 1, "com.example.Thum"}));
  EXPECT_TRUE(IsThumbnailingProcess(set, ClientId{1, 1, "com.example.ThumbnailsOther"}));
  EXPECT_FALSE(IsThumbnailingProcess(set, ClientId{1, 1, "com.example.Thu"}));

  for (const char* name : {"a.jpg", "B.PDF", "x.y.3gp2", "..a.mov"}) {
    EXPECT_TRUE(HasMediaExtension(name)) << name;
  }
  for (const char* name : {"", "...", "jpg", ".jpg", "..jpg", "a.jpgx", "a.", "a.key"}) {
    EXPECT_FALSE(HasMediaExtension(name)) << name;
  }
}

}  // namespace
}  // namespace ombrel::fs
