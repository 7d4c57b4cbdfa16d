#include "client/common/mirror_content_cache.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "client/base/buffer.h"
#include "client/base/file_stream.h"
#include "client/base/file_system.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/manual_executor_for_test.h"
#include "client/base/task_executor.h"
#include "client/base/temp_dir_for_test.h"
#include "client/base/test_waiting_for_test.h"
#include "client/base/thread.h"
#include "client/common/metrics_delegate.h"
#include "client/proto/options.pb.h"
#include "dataservice/proto/item.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A mirror whose registrations the test sets. Answers the way the mirror's path provider does:
// decided from the registrations, posted to the cache's owner executor, never inside the call.
// Every call is written to `calls`.
class FakePathProvider : public MirrorLocalPathProvider {
 public:
  explicit FakePathProvider(TaskExecutor* reply_executor) : reply_executor_(reply_executor) {}

  void ReadPathForId(int64_t stable_id, PathCallback callback) override {
    calls.push_back(absl::StrCat("ReadPath ", stable_id));
    const auto it = uploads.find(stable_id);
    if (read_path_status.has_value()) {
      Answer(std::move(callback), *read_path_status, std::string());
    } else if (it == uploads.end()) {
      Answer(std::move(callback), plenko::ds::UNAVAILABLE_RESOURCE, std::string());
    } else {
      Answer(std::move(callback), plenko::ds::SUCCESS, it->second);
    }
  }
  void WritePathForId(int64_t stable_id, PathCallback callback) override {
    calls.push_back(absl::StrCat("WritePath ", stable_id));
    const auto it = downloads.find(stable_id);
    if (it == downloads.end()) {
      Answer(std::move(callback), plenko::ds::UNAVAILABLE_RESOURCE, std::string());
    } else {
      Answer(std::move(callback), plenko::ds::SUCCESS, it->second);
    }
  }
  void NotifyFileOpenedForId(int64_t stable_id, const std::string& path, OpenMode mode,
                             StatusCallback callback) override {
    calls.push_back(absl::StrCat("Opened ", stable_id, mode == kRead ? " read " : " write ", path));
    if (open_status.has_value()) {
      Answer(std::move(callback), *open_status);
    } else if (mode == kRead) {
      Answer(std::move(callback),
             uploads.contains(stable_id) ? plenko::ds::SUCCESS : plenko::ds::UNAVAILABLE_RESOURCE);
    } else {
      Answer(std::move(callback), DownloadStatus(stable_id, path));
    }
  }
  void NotifyFileReadForId(int64_t stable_id, StatusCallback callback) override {
    calls.push_back(absl::StrCat("Read ", stable_id));
    Answer(std::move(callback), read_status);
  }
  void NotifyFileWriteForId(int64_t stable_id, const std::string& path,
                            StatusCallback callback) override {
    calls.push_back(absl::StrCat("Write ", stable_id));
    const Status status = DownloadStatus(stable_id, path);
    Answer(std::move(callback), status == plenko::ds::SUCCESS
                                    ? plenko::ds::SUCCESS
                                    : plenko::ds::ITEM_DOWNLOAD_CANCELLED);
  }
  void NotifyFileClosedForId(int64_t stable_id) override {
    calls.push_back(absl::StrCat("Closed ", stable_id));
  }
  void NotifyUploadCompleteForId(int64_t stable_id, const plenko::ds::Item& item) override {
    calls.push_back(absl::StrCat("UploadComplete ", stable_id, " ", item.title()));
  }

  // stable id -> registered file.
  absl::flat_hash_map<int64_t, std::string> uploads;
  absl::flat_hash_map<int64_t, std::string> downloads;
  // When set, replaces the answer decided from the registrations.
  std::optional<Status> read_path_status;
  std::optional<Status> open_status;
  Status read_status = plenko::ds::SUCCESS;
  std::vector<std::string> calls;

 private:
  Status DownloadStatus(int64_t stable_id, const std::string& path) const {
    const auto it = downloads.find(stable_id);
    if (it == downloads.end()) return plenko::ds::UNAVAILABLE_RESOURCE;
    return it->second == path ? plenko::ds::SUCCESS : plenko::ds::ITEM_DOWNLOAD_CANCELLED;
  }
  template <typename Callback, typename... Args>
  void Answer(Callback callback, Args... args) {
    reply_executor_->PostTask(OMBREL_FROM_HERE,
                              [callback = std::move(callback), args...] { callback(args...); });
  }

  TaskExecutor* reply_executor_;
};

class FakeMetricsDelegate : public MetricsDelegate {
 public:
  void ReportFailedCheck(uint32_t code) override { codes.push_back(code); }
  std::vector<uint32_t> codes;
};

ChunkedBuffer Chunks(std::initializer_list<std::string> texts) {
  ChunkedBuffer chunks;
  for (const std::string& text : texts) {
    chunks.emplace_back();
    chunks.back().Append(text.data(), text.size());
  }
  return chunks;
}

template <typename T>
struct Answer {
  std::optional<Status> status;
  T value{};
};

class MirrorContentCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { Initialize(options::ContentCacheOptions()); }

  void Initialize(options::ContentCacheOptions options) {
    // The temporary volume is what the writes probe; a small minimum lets them through.
    if (!options.has_min_free_space_for_writes_kbytes()) {
      options.set_min_free_space_for_writes_kbytes(1);
    }
    cache_ = CreateMirrorContentCache(&provider_);
    std::optional<Status> initialized;
    cache_->Initialize(options, &owner_, &io_, nullptr, &metrics_, nullptr,
                       [&](Status status) { initialized = status; });
    ASSERT_EQ(initialized, plenko::ds::SUCCESS);
  }

  // Runs the two executors until neither has work left.
  void Drain() {
    while (owner_.RunOne() || io_.RunOne()) {
    }
  }

  template <typename T>
  std::function<void(Status, T)> Record(Answer<T>* answer) {
    return [answer](Status status, T value) {
      answer->status = status;
      answer->value = std::move(value);
    };
  }

  std::string MakeFile(const std::string& name, const std::string& text) {
    const std::string path = dir_.Join(name);
    FILE* file = nullptr;
    EXPECT_EQ(filesystem::OpenFile(path, "w", &file), plenko::ds::SUCCESS);
    fputs(text.c_str(), file);
    fclose(file);
    return path;
  }

  std::string Contents(const std::string& path) {
    Buffer buffer;
    if (filesystem::ReadFile(path, &buffer) != plenko::ds::SUCCESS) return "<missing>";
    return std::string(buffer.AsStringView());
  }

  CacheStream* Open(int64_t id, bool output) {
    Answer<CacheStream*> opened;
    if (output) {
      cache_->OpenOutputStream(id, Record(&opened));
    } else {
      cache_->OpenInputStream(id, ContentCache::kDefault, Record(&opened));
    }
    Drain();
    EXPECT_EQ(opened.status, plenko::ds::SUCCESS);
    return opened.value;
  }

  Status WriteText(CacheStream* stream, int64_t offset, std::initializer_list<std::string> texts) {
    Answer<WriteResults> written;
    cache_->Write(Chunks(texts), offset, stream, Record(&written));
    Drain();
    EXPECT_TRUE(written.status.has_value());
    EXPECT_EQ(written.value.contiguous_length, 0);
    EXPECT_EQ(written.value.overlap_bytes, 0);
    return written.status.value_or(plenko::ds::GENERIC_ERROR);
  }

  Answer<std::string> ReadText(CacheStream* stream, int64_t offset, int64_t length,
                               ContentCache::CacheHolesMode mode = ContentCache::kRespectHoles) {
    Answer<Buffer> read;
    cache_->Read(offset, length, mode, stream, Record(&read));
    Drain();
    return {read.status, std::string(read.value.AsStringView())};
  }

  Status CloseStream(CacheStream** stream) {
    std::optional<Status> closed;
    cache_->Close(stream, [&](Status status) { closed = status; });
    EXPECT_EQ(*stream, nullptr);
    Drain();
    return closed.value_or(plenko::ds::GENERIC_ERROR);
  }

  TempDirForTest dir_;
  ManualExecutor owner_;
  ManualExecutor io_;
  FakePathProvider provider_{&owner_};
  FakeMetricsDelegate metrics_;
  std::shared_ptr<LogCapture> log_ = LogCapture::Install();
  std::shared_ptr<ContentCache> cache_;
};

TEST_F(MirrorContentCacheTest, DownloadIsWrittenToTheRegisteredFile) {
  const std::string path = dir_.Join("item.download");
  provider_.downloads[500] = path;
  cache_->SetEntryContentId(10, 500);

  Answer<CacheStream*> opened;
  cache_->OpenOutputStream(10, Record(&opened));
  // The open is answered only after the path provider and the I/O executor have had their turn.
  EXPECT_FALSE(opened.status.has_value());
  while (owner_.RunOne()) {
  }
  EXPECT_FALSE(opened.status.has_value());
  EXPECT_FALSE(filesystem::PathExists(path, false));
  Drain();
  ASSERT_EQ(opened.status, plenko::ds::SUCCESS);
  CacheStream* stream = opened.value;
  ASSERT_NE(stream, nullptr);

  EXPECT_EQ(WriteText(stream, 0, {"hel", "lo"}), plenko::ds::SUCCESS);
  EXPECT_EQ(WriteText(stream, 5, {" world"}), plenko::ds::SUCCESS);
  EXPECT_EQ(Contents(path), "hello world");
  int64_t size = 0;
  EXPECT_EQ(cache_->GetSize(stream, &size), plenko::ds::SUCCESS);
  EXPECT_EQ(size, 11);

  EXPECT_EQ(CloseStream(&stream), plenko::ds::SUCCESS);
  EXPECT_THAT(provider_.calls, ElementsAre("WritePath 500", "Opened 500 write " + path, "Write 500",
                                           "Write 500", "Closed 500"));
}

TEST_F(MirrorContentCacheTest, UploadIsReadFromTheRegisteredCopyWhateverTheModes) {
  const std::string path = MakeFile("upload.copy", "0123456789");
  provider_.uploads[700] = path;
  cache_->SetEntryContentId(11, 700);

  Answer<int64_t> size;
  cache_->GetEntrySize(11, Record(&size));
  Drain();
  EXPECT_EQ(size.status, plenko::ds::SUCCESS);
  EXPECT_EQ(size.value, 10);

  Answer<CacheStream*> opened;
  cache_->OpenInputStream(11, ContentCache::kFailIfModified, Record(&opened));
  Drain();
  ASSERT_EQ(opened.status, plenko::ds::SUCCESS);
  CacheStream* stream = opened.value;

  std::vector<std::string> events;
  cache_->SetReadObserver(stream, [&](Status status, int64_t offset, int64_t length) {
    events.push_back(absl::StrCat("observer ", status, " ", offset, " ", length));
  });
  // No range bookkeeping: both holes modes give the file's bytes, short at its end.
  for (auto mode : {ContentCache::kRespectHoles, ContentCache::kIgnoreHoles}) {
    const Answer<std::string> read = ReadText(stream, 6, 100, mode);
    EXPECT_EQ(read.status, plenko::ds::SUCCESS);
    EXPECT_EQ(read.value, "6789");
  }
  EXPECT_THAT(events, ElementsAre("observer 1 6 100", "observer 1 6 100"));
  // Writing the file behind the stream's back raises no staleness.
  MakeFile("upload.copy", "abcdefghij");
  EXPECT_EQ(ReadText(stream, 0, 3).value, "abc");

  EXPECT_EQ(CloseStream(&stream), plenko::ds::SUCCESS);
  EXPECT_THAT(provider_.calls,
              ElementsAre("ReadPath 700", "ReadPath 700", "Opened 700 read " + path, "Read 700",
                          "Read 700", "Read 700", "Closed 700"));
}

TEST_F(MirrorContentCacheTest, ObserverSeesARefusedReadBeforeTheCaller) {
  provider_.uploads[700] = MakeFile("upload.copy", "0123456789");
  cache_->SetEntryContentId(11, 700);
  CacheStream* stream = Open(11, /*output=*/false);

  std::vector<std::string> events;
  cache_->SetReadObserver(stream, [&](Status status, int64_t offset, int64_t length) {
    events.push_back(absl::StrCat("observer ", status, " ", offset, " ", length));
  });
  provider_.read_status = plenko::ds::PRECONDITION_FAILED;
  cache_->Read(2, 4, ContentCache::kRespectHoles, stream, [&](Status status, Buffer buffer) {
    events.push_back(absl::StrCat("caller ", status, " ", buffer.size()));
  });
  Drain();
  EXPECT_THAT(events,
              ElementsAre(absl::StrCat("observer ", plenko::ds::PRECONDITION_FAILED, " 2 4"),
                          absl::StrCat("caller ", plenko::ds::PRECONDITION_FAILED, " 0")));
  EXPECT_EQ(CloseStream(&stream), plenko::ds::SUCCESS);
}

TEST_F(MirrorContentCacheTest, SecondReadObserverIsAFailedCheck) {
  provider_.uploads[700] = MakeFile("upload.copy", "x");
  cache_->SetEntryContentId(11, 700);
  CacheStream* stream = Open(11, /*output=*/false);
  int first = 0;
  int second = 0;
  cache_->SetReadObserver(stream, [&](Status, int64_t, int64_t) { ++first; });
  EXPECT_THAT(metrics_.codes, IsEmpty());

  // The delegate does not ask for an abort: the check is reported and the new observer kept.
  cache_->SetReadObserver(stream, [&](Status, int64_t, int64_t) { ++second; });
  EXPECT_EQ(metrics_.codes.size(), 1u);
  EXPECT_EQ(log_->Count("Assertion failed: !stream_impl->read_observer"), 1);
  ReadText(stream, 0, 1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(CloseStream(&stream), plenko::ds::SUCCESS);
}

TEST_F(MirrorContentCacheTest, EntryWithoutItemIsRefusedWithoutAskingTheMirror) {
  Answer<CacheStream*> output;
  cache_->OpenOutputStream(3, Record(&output));
  Answer<CacheStream*> input;
  cache_->OpenInputStream(3, ContentCache::kDefault, Record(&input));
  Answer<int64_t> size;
  size.value = 9;
  cache_->GetEntrySize(3, Record(&size));
  // Answered before the calls returned.
  EXPECT_EQ(output.status, plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(output.value, nullptr);
  EXPECT_EQ(input.status, plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(input.value, nullptr);
  EXPECT_EQ(size.status, plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(size.value, 0);
  EXPECT_TRUE(owner_.idle());
  EXPECT_THAT(provider_.calls, IsEmpty());
}

TEST_F(MirrorContentCacheTest, LaterAssociationReplacesTheEarlierItem) {
  provider_.uploads[600] = MakeFile("new.copy", "new!");
  cache_->SetEntryContentId(12, 500);
  cache_->SetEntryContentId(12, 600);
  Answer<int64_t> size;
  cache_->GetEntrySize(12, Record(&size));
  Drain();
  EXPECT_EQ(size.status, plenko::ds::SUCCESS);
  EXPECT_EQ(size.value, 4);
  EXPECT_THAT(provider_.calls, ElementsAre("ReadPath 600"));
}

TEST_F(MirrorContentCacheTest, RefusalsOfThePathProviderReachTheCaller) {
  struct Case {
    const char* name;
    bool output;
    std::function<void()> arrange;
    Status expected;
    std::vector<std::string> calls;
  };
  const std::string registered = dir_.Join("registered");
  const std::vector<Case> cases = {
      {"no download registered", true, [] {}, plenko::ds::UNAVAILABLE_RESOURCE, {"WritePath 1"}},
      {"download cancelled at open",
       true,
       [&] { provider_.open_status = plenko::ds::ITEM_DOWNLOAD_CANCELLED; },
       plenko::ds::ITEM_DOWNLOAD_CANCELLED,
       {"WritePath 1", "Opened 1 write " + registered}},
      {"upload pending",
       false,
       [&] { provider_.read_path_status = plenko::ds::TEMPORARILY_UNAVAILABLE; },
       plenko::ds::TEMPORARILY_UNAVAILABLE,
       {"ReadPath 1"}},
      {"upload not tracked",
       false,
       [&] { provider_.open_status = plenko::ds::UNAVAILABLE_RESOURCE; },
       plenko::ds::UNAVAILABLE_RESOURCE,
       {"ReadPath 1", "Opened 1 read " + registered}},
  };
  const int open_streams = FileStream::OpenStreamCount();
  for (const Case& c : cases) {
    provider_ = FakePathProvider(&owner_);
    if (c.name != std::string("no download registered")) {
      provider_.downloads[1] = registered;
      provider_.uploads[1] = registered;
    }
    c.arrange();
    cache_->SetEntryContentId(20, 1);
    Answer<CacheStream*> opened;
    opened.value = reinterpret_cast<CacheStream*>(&opened);
    if (c.output) {
      cache_->OpenOutputStream(20, Record(&opened));
    } else {
      cache_->OpenInputStream(20, ContentCache::kDefault, Record(&opened));
    }
    Drain();
    EXPECT_EQ(opened.status, c.expected) << c.name;
    EXPECT_EQ(opened.value, nullptr) << c.name;
    EXPECT_EQ(provider_.calls, c.calls) << c.name;
    EXPECT_FALSE(filesystem::PathExists(registered, false)) << c.name;
  }
  EXPECT_EQ(FileStream::OpenStreamCount(), open_streams);
}

TEST_F(MirrorContentCacheTest, FailedFileOpenDropsTheStreamAndClosesOnlyUploads) {
  // Registered, but the files are not there (the download's folder is missing too).
  provider_.uploads[1] = dir_.Join("gone.copy");
  provider_.downloads[2] = dir_.Join("missing-folder/item.download");
  cache_->SetEntryContentId(31, 1);
  cache_->SetEntryContentId(32, 2);

  Answer<CacheStream*> input;
  cache_->OpenInputStream(31, ContentCache::kDefault, Record(&input));
  Drain();
  EXPECT_EQ(input.status, plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(input.value, nullptr);
  EXPECT_THAT(provider_.calls,
              ElementsAre("ReadPath 1", "Opened 1 read " + dir_.Join("gone.copy"), "Closed 1"));

  provider_.calls.clear();
  Answer<CacheStream*> output;
  cache_->OpenOutputStream(32, Record(&output));
  Drain();
  EXPECT_EQ(output.status, plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(output.value, nullptr);
  EXPECT_THAT(
      provider_.calls,
      ElementsAre("WritePath 2", "Opened 2 write " + dir_.Join("missing-folder/item.download")));
}

TEST_F(MirrorContentCacheTest, DownloadIsNeverWrittenThroughASymbolicLink) {
  const std::string elsewhere = MakeFile("elsewhere", "precious");
  const std::string path = dir_.Join("item.download");
  ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
  provider_.downloads[500] = path;
  cache_->SetEntryContentId(10, 500);

  Answer<CacheStream*> opened;
  cache_->OpenOutputStream(10, Record(&opened));
  Drain();
  EXPECT_TRUE(opened.status.has_value());
  EXPECT_NE(opened.status, plenko::ds::SUCCESS);
  EXPECT_EQ(opened.value, nullptr);
  EXPECT_EQ(Contents(elsewhere), "precious");
}

TEST_F(MirrorContentCacheTest, RefusedWriteLeavesTheFileAlone) {
  const std::string path = dir_.Join("item.download");
  provider_.downloads[500] = path;
  cache_->SetEntryContentId(10, 500);
  CacheStream* stream = Open(10, /*output=*/true);
  ASSERT_EQ(WriteText(stream, 0, {"first"}), plenko::ds::SUCCESS);

  // The mirror registered another download file meanwhile.
  provider_.downloads[500] = dir_.Join("other.download");
  EXPECT_EQ(WriteText(stream, 0, {"second"}), plenko::ds::ITEM_DOWNLOAD_CANCELLED);
  EXPECT_EQ(Contents(path), "first");
  EXPECT_EQ(CloseStream(&stream), plenko::ds::SUCCESS);
}

TEST_F(MirrorContentCacheTest, WriteBelowTheFreeSpaceMinimumIsRefused) {
  options::ContentCacheOptions options;
  options.set_min_free_space_for_writes_kbytes(int64_t{1} << 50);
  Initialize(options);
  const std::string path = dir_.Join("item.download");
  provider_.downloads[500] = path;
  cache_->SetEntryContentId(10, 500);
  CacheStream* stream = Open(10, /*output=*/true);

  EXPECT_EQ(WriteText(stream, 0, {"data"}), plenko::ds::DISK_FREE_SPACE_TOO_LOW);
  EXPECT_EQ(Contents(path), "");
  EXPECT_EQ(CloseStream(&stream), plenko::ds::SUCCESS);
}

TEST_F(MirrorContentCacheTest, FailedProbeJudgesLaterWritesAgainstNothingUntilTheNextProbe) {
  options::ContentCacheOptions options;
  options.set_get_free_space_interval_msec(3600 * 1000);
  Initialize(options);
  const std::string folder = dir_.Join("downloads");
  ASSERT_EQ(filesystem::CreateDir(folder), plenko::ds::SUCCESS);
  provider_.downloads[500] = folder + "/item.download";
  cache_->SetEntryContentId(10, 500);
  CacheStream* stream = Open(10, /*output=*/true);

  // The folder goes away before the first write probes it.
  ASSERT_EQ(filesystem::Rename(folder, dir_.Join("moved")), plenko::ds::SUCCESS);
  EXPECT_EQ(WriteText(stream, 0, {"a"}), plenko::ds::UNAVAILABLE_RESOURCE);
  // Back again, with plenty of space: the failed probe still stands within the interval.
  ASSERT_EQ(filesystem::CreateDir(folder), plenko::ds::SUCCESS);
  EXPECT_EQ(WriteText(stream, 0, {"b"}), plenko::ds::DISK_FREE_SPACE_TOO_LOW);
  EXPECT_EQ(Contents(dir_.Join("moved/item.download")), "");
  EXPECT_EQ(CloseStream(&stream), plenko::ds::SUCCESS);
}

TEST_F(MirrorContentCacheTest, SizeOfAStreamWhoseFileIsGoneIsAFailure) {
  const std::string path = MakeFile("upload.copy", "abc");
  provider_.uploads[700] = path;
  cache_->SetEntryContentId(11, 700);
  CacheStream* stream = Open(11, /*output=*/false);
  ASSERT_EQ(filesystem::DeleteFile(path), plenko::ds::SUCCESS);
  int64_t size = 77;
  EXPECT_EQ(cache_->GetSize(stream, &size), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(size, 77);
  EXPECT_EQ(CloseStream(&stream), plenko::ds::SUCCESS);
}

TEST_F(MirrorContentCacheTest, TasksNameTheOperationThatPostedThem) {
  provider_.uploads[700] = MakeFile("upload.copy", "abc");
  cache_->SetEntryContentId(11, 700);
  CacheStream* stream = Open(11, /*output=*/false);
  // The open's file work is posted from within the path provider's answer.
  ASSERT_EQ(io_.locations.size(), 1u);
  EXPECT_STREQ(io_.locations[0].function_name, "operator()");
  owner_.locations.clear();
  io_.locations.clear();
  ReadText(stream, 0, 3);
  ASSERT_EQ(io_.locations.size(), 1u);
  EXPECT_STREQ(io_.locations[0].function_name, "operator()");
  EXPECT_STREQ(io_.locations[0].file_name, "mirror_content_cache.cc");
  ASSERT_FALSE(owner_.locations.empty());
  EXPECT_STREQ(owner_.locations.back().function_name, "Read");

  io_.locations.clear();
  owner_.locations.clear();
  CloseStream(&stream);
  ASSERT_EQ(io_.locations.size(), 1u);
  EXPECT_STREQ(io_.locations[0].function_name, "Close");
  EXPECT_STREQ(owner_.locations.back().function_name, "Close");
}

TEST_F(MirrorContentCacheTest, FullyUploadedContentIsHandedToTheMirror) {
  ContentFullyUploadedSubscriber* subscriber = cache_->GetContentFullyUploadedSubscriber();
  ASSERT_NE(subscriber, nullptr);
  plenko::ds::Item item;
  item.set_title("report.txt");
  subscriber->OnContentFullyUploaded(700, item);
  EXPECT_THAT(provider_.calls, ElementsAre("UploadComplete 700 report.txt"));
}

TEST_F(MirrorContentCacheTest, DestroyingTheCacheClosesFilesAndDropsPendingAnswers) {
  provider_.uploads[700] = MakeFile("upload.copy", "abc");
  provider_.downloads[500] = dir_.Join("item.download");
  cache_->SetEntryContentId(11, 700);
  cache_->SetEntryContentId(10, 500);
  const int open_streams = FileStream::OpenStreamCount();
  CacheStream* input = Open(11, /*output=*/false);
  CacheStream* output = Open(10, /*output=*/true);
  EXPECT_EQ(FileStream::OpenStreamCount(), open_streams + 2);

  bool answered = false;
  cache_->Read(0, 3, ContentCache::kRespectHoles, input, [&](Status, Buffer) { answered = true; });
  Answer<int64_t> size;
  cache_->GetEntrySize(11, Record(&size));
  provider_.calls.clear();
  cache_.reset();
  Drain();

  EXPECT_FALSE(answered);
  EXPECT_FALSE(size.status.has_value());
  EXPECT_EQ(FileStream::OpenStreamCount(), open_streams);
  EXPECT_THAT(provider_.calls, IsEmpty());
  (void)output;
}

TEST_F(MirrorContentCacheTest, BookkeepingAnswersAreFixedAndImmediate) {
  struct Int64Case {
    const char* name;
    std::function<void(ContentCache::Int64Callback)> call;
    Status status;
    int64_t value;
  };
  const Int64Case cases[] = {
      {"GetMaxId", [&](auto cb) { cache_->GetMaxId(cb); }, plenko::ds::SUCCESS, 1},
      {"GetAvailableLength",
       [&](auto cb) { cache_->GetAvailableLength(3, 0, ContentCache::kRespectHoles, cb); },
       plenko::ds::SUCCESS, 0},
      {"GetNextAvailableRange",
       [&](auto cb) { cache_->GetNextAvailableRange(3, 0, ContentCache::kRespectHoles, 5, cb); },
       plenko::ds::SUCCESS, -1},
      {"GetEntryUsage", [&](auto cb) { cache_->GetEntryUsage(3, cb); },
       plenko::ds::UNAVAILABLE_RESOURCE, 0},
  };
  for (const Int64Case& c : cases) {
    Answer<int64_t> answer;
    answer.value = 12345;
    c.call(Record(&answer));
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.value, c.value) << c.name;
  }
  Answer<bool> has_entry;
  has_entry.value = true;
  cache_->HasEntry(3, Record(&has_entry));
  EXPECT_EQ(has_entry.status, plenko::ds::UNSUPPORTED);
  EXPECT_FALSE(has_entry.value);
  Answer<bool> space;
  cache_->HasEnoughSpace(int64_t{1} << 60, Record(&space));
  EXPECT_EQ(space.status, plenko::ds::SUCCESS);
  EXPECT_TRUE(space.value);
  std::optional<Status> reset;
  cache_->ResetContentCache(CacheResetOptions(), [&](Status status) { reset = status; });
  EXPECT_EQ(reset, plenko::ds::SUCCESS);
  std::optional<Status> truncated;
  cache_->Truncate(0, nullptr, [&](Status status) { truncated = status; });
  EXPECT_EQ(truncated, plenko::ds::UNSUPPORTED);

  int64_t usage = 5;
  EXPECT_EQ(cache_->GetUsageBytes(&usage), plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(usage, 0);
  int64_t evictable = 5;
  EXPECT_EQ(cache_->GetEvictableUsageBytes(&evictable), plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(evictable, 5);
  EXPECT_EQ(cache_->GetCapacityBytes(), -1);
  EXPECT_TRUE(cache_->SupportsDirtyCounts());
  EXPECT_EQ(cache_->IncrementDirtyCount(3), plenko::ds::SUCCESS);
  EXPECT_TRUE(cache_->HasDirtyCount(3));
  EXPECT_TRUE(cache_->CanEvict(3));
  EXPECT_EQ(cache_->LockEntry(3), plenko::ds::SUCCESS);
  EXPECT_FALSE(cache_->IsEntryLocked(3));
  EXPECT_EQ(cache_->GetEntryState(3), ContentCache::kEntryPresent);
  EXPECT_FALSE(cache_->IsResetInProgress());

  bool scanned = false;
  cache_->SetDidInitialDiskScanCallback([&] { scanned = true; });
  EXPECT_TRUE(scanned);
  bool writes_done = false;
  cache_->WaitForPendingWrites([&] { writes_done = true; });
  EXPECT_TRUE(writes_done);
  int deleted = 0;
  absl::flat_hash_map<int64_t, std::function<void()>> callbacks;
  callbacks[3] = [&] { ++deleted; };
  cache_->ScheduleDeleteWithCallbacks({3}, std::move(callbacks));
  EXPECT_EQ(deleted, 1);
  EXPECT_TRUE(owner_.idle());
  EXPECT_TRUE(io_.idle());
  EXPECT_THAT(provider_.calls, IsEmpty());
}

TEST_F(MirrorContentCacheTest, WriteStatusRefusesNothing) {
  const std::string path = dir_.Join("item.download");
  provider_.downloads[500] = path;
  cache_->SetEntryContentId(10, 500);
  CacheStream* stream = Open(10, /*output=*/true);
  cache_->SetWriteStatus(plenko::ds::DISK_FULL);
  EXPECT_EQ(WriteText(stream, 0, {"ok"}), plenko::ds::SUCCESS);
  EXPECT_EQ(Contents(path), "ok");
  EXPECT_EQ(CloseStream(&stream), plenko::ds::SUCCESS);
}

TEST_F(MirrorContentCacheTest, MalformedCallsAreRefusedRatherThanCrashing) {
  provider_.uploads[700] = MakeFile("upload.copy", "abc");
  cache_->SetEntryContentId(11, 700);
  CacheStream* stream = Open(11, /*output=*/false);
  // A negative count would otherwise become an enormous unsigned read size.
  const Answer<std::string> read = ReadText(stream, 0, -1);
  EXPECT_EQ(read.status, plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(read.value, "");
  EXPECT_EQ(ReadText(stream, -5, 2).status, plenko::ds::INVALID_ARGUMENT);

  CacheStream* none = nullptr;
  std::optional<Status> closed;
  cache_->Close(&none, [&](Status status) { closed = status; });
  EXPECT_EQ(closed, plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(CloseStream(&stream), plenko::ds::SUCCESS);
}

// The same road on real threads: the cache's owner thread, its I/O thread, and a path provider
// answering on the owner thread.
TEST(MirrorContentCacheThreadTest, DownloadRoundTripOnTwoThreads) {
  TempDirForTest dir;
  Thread owner("owner", nullptr);
  Thread io("io", nullptr);
  FakePathProvider provider(owner.GetTaskExecutor().get());
  provider.downloads[500] = dir.Join("item.download");
  std::shared_ptr<ContentCache> cache = CreateMirrorContentCache(&provider);
  options::ContentCacheOptions options;
  options.set_min_free_space_for_writes_kbytes(1);

  TestEvent done;
  std::vector<Status> results;
  owner.PostTask(OMBREL_FROM_HERE, [&] {
    cache->Initialize(options, owner.GetTaskExecutor().get(), io.GetTaskExecutor().get(), nullptr,
                      nullptr, nullptr, [](Status) {});
    cache->SetEntryContentId(10, 500);
    cache->OpenOutputStream(10, [&](Status status, CacheStream* stream) {
      results.push_back(status);
      if (stream == nullptr) return done.Signal();
      cache->Write(Chunks({"on ", "threads"}), 0, stream, [&, stream](Status status, WriteResults) {
        results.push_back(status);
        CacheStream* closing = stream;
        cache->Close(&closing, [&](Status status) {
          results.push_back(status);
          done.Signal();
        });
      });
    });
  });
  ASSERT_TRUE(done.Wait());
  owner.Stop();
  io.Stop();
  cache.reset();

  EXPECT_EQ(results,
            (std::vector<Status>{plenko::ds::SUCCESS, plenko::ds::SUCCESS, plenko::ds::SUCCESS}));
  Buffer contents;
  ASSERT_EQ(filesystem::ReadFile(dir.Join("item.download"), &contents), plenko::ds::SUCCESS);
  EXPECT_EQ(contents.AsStringView(), "on threads");
}

// Opening more than a thousand streams needs a fresh process whose descriptor limit allows it.
class MirrorContentCacheDeathTest : public MirrorContentCacheTest {
 protected:
  // Returns 0 when every open succeeded and the warning came exactly with the 1001st and 1002nd.
  int OpenStreamsPastTheWarning() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    provider_.uploads[700] = MakeFile("upload.copy", "abc");
    cache_->SetEntryContentId(11, 700);
    const std::string warning = "Content cache has over 1000 open streams. Stream leak?";
    for (int i = 1; i <= 1002; ++i) {
      Answer<CacheStream*> opened;
      cache_->OpenInputStream(11, ContentCache::kDefault, Record(&opened));
      Drain();
      if (opened.status != plenko::ds::SUCCESS || opened.value == nullptr) return 3;
      if (log_->Count(warning) != std::max(0, i - 1000)) return 4;
    }
    return 0;
  }
};

TEST_F(MirrorContentCacheDeathTest, StreamsBeyondAThousandAreWarnedAboutButOpened) {
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // File streams stay below three quarters of the descriptor limit.
  if (limit.rlim_max < 1400) GTEST_SKIP() << "descriptor limit too low: " << limit.rlim_max;
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // A fresh process computes the stream limit.
  EXPECT_EXIT(_exit(OpenStreamsPastTheWarning()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ombrel
