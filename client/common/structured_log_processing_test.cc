#include "client/common/structured_log_processing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/strings/str_cat.h"
#include "client/base/log_capture_for_test.h"
#include "client/common/structured_log_test_util.h"
#include "gmock/gmock.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "google/protobuf/util/delimited_message_util.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using Entry = StructuredLogEntry;
using structured_log_test::kT0;
using structured_log_test::Make;
using structured_log_test::Record;
using testing::ElementsAre;

class StructuredLogProcessingTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/structured_log_processing_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::vector<Entry> Read(const std::string& path, plenko::ds::Status* status) {
    std::vector<Entry> entries;
    *status = ProcessStructuredLogs(path, [&](const Entry& e) { entries.push_back(e); });
    return entries;
  }

  std::string dir_;
  absl::FlagSaver flag_saver_;
};

TEST_F(StructuredLogProcessingTest, ShortAndEmptyFiles) {
  plenko::ds::Status status;
  EXPECT_TRUE(Read(Write("empty", ""), &status).empty());
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_TRUE(Read(Write("short", "abc"), &status).empty());
  EXPECT_EQ(status, plenko::ds::GENERIC_ERROR);
  Read(dir_ + "/missing", &status);
  EXPECT_EQ(status, plenko::ds::UNAVAILABLE_RESOURCE);
}

// What is not a regular file of plausible size is refused before anything is read: a pipe without
// a writer would block the reader for ever, a device like /dev/zero never ends.
TEST_F(StructuredLogProcessingTest, OnlyRegularFilesOfPlausibleSizeAreRead) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string too_large = Write("too_large", "");
  ASSERT_EQ(truncate(too_large.c_str(), kMaxStructuredLogFileBytes + 1), 0);
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {{fifo, "not a regular file"},
               {"/dev/zero", "not a regular file"},
               {dir_, "not a regular file"},
               {too_large, absl::StrCat(kMaxStructuredLogFileBytes + 1, " bytes, more than the ",
                                        kMaxStructuredLogFileBytes)}};
  for (const Case& c : cases) {
    auto capture = LogCapture::Install();
    plenko::ds::Status status;
    EXPECT_TRUE(Read(c.path, &status).empty()) << c.path;
    EXPECT_EQ(status, plenko::ds::INVALID_ARGUMENT) << c.path;
    EXPECT_EQ(capture->Count(absl::StrCat("Unable to read file ", c.path,
                                          " with status Status::INVALID_ARGUMENT: ", c.reason)),
              1)
        << c.path;
  }
}

TEST_F(StructuredLogProcessingTest, FileOfTheLargestSizeIsRead) {
  const std::string largest = Write("largest", Record(Make(Entry::SWAP, kT0)));
  ASSERT_EQ(truncate(largest.c_str(), kMaxStructuredLogFileBytes), 0);
  plenko::ds::Status status;
  auto entries = Read(largest, &status);
  EXPECT_EQ(status, plenko::ds::GENERIC_ERROR);  // zeros to the end, then too little for a header
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].type(), Entry::SWAP);
  EXPECT_EQ(entries[1].type(), Entry::INVALID_ENTRY);
}

// --- Work spent on damage ---------------------------------------------------------------------

std::string Repeat(const std::string& unit, size_t count) {
  std::string bytes;
  bytes.reserve(unit.size() * count);
  for (size_t i = 0; i < count; ++i) bytes += unit;
  return bytes;
}

std::vector<Entry> Scan(const std::string& content, plenko::ds::Status* status,
                        StructuredLogScanCost* cost) {
  std::vector<Entry> entries;
  *status = ScanStructuredLogRecords(
      content, [&](const Entry& e, std::string_view) { entries.push_back(e); }, cost);
  return entries;
}

// Every fourth offset holds a record of about 1 MiB (type SYNC_ENGINE_INIT, time stamp 0) that
// decodes in full: one stretch, one decode (where it begins), one report.
TEST_F(StructuredLogProcessingTest, RecordsWithZeroTimestampAtEveryOffsetAreOneStretchDecodedOnce) {
  const std::string content = Repeat(std::string("\x08\x01\x10\x00", 4), (1 << 18) + 256);
  auto capture = LogCapture::Install();
  StructuredLogScanCost cost;
  plenko::ds::Status status;
  auto entries = Scan(content, &status, &cost);
  EXPECT_EQ(status, plenko::ds::GENERIC_ERROR);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type(), Entry::INVALID_ENTRY);
  EXPECT_EQ(cost.decodes, 1);
  EXPECT_EQ(capture->Count("Invalid timestamp 0"), 1);
  EXPECT_EQ(capture->Count("Found invalid entry"), 1);
  EXPECT_EQ(
      capture->Count("Found invalid entry at offset 0: Not a valid entry: type: SYNC_ENGINE_INIT\n"
                     "timestamp_usec: 0\n"),
      1);
}

// Crafted damage whose every 16th offset looks like a writer's record: a length, then a payload
// that opens with a good type and time stamp, and a fixed32 field (number 3) that swallows the next
// unit's length, so that a decode runs on through the following units and breaks only where the
// length ends, inside a time stamp.
std::string CraftedHeads(size_t units, size_t units_per_record) {
  const std::string head = Make(Entry::OMBREL_FS_OPEN, kT0).SerializePartialAsString();
  const size_t unit_size = 4 + head.size() + 1;
  const uint32_t length = static_cast<uint32_t>(unit_size * units_per_record + 6);
  const char length_bytes[4] = {static_cast<char>(length), static_cast<char>(length >> 8),
                                static_cast<char>(length >> 16), static_cast<char>(length >> 24)};
  return Repeat(std::string(length_bytes, 4) + head + "\x1d", units);
}

// The bytes given to decodes stay within a fixed allowance and a few times the file's size, instead
// of growing with the square of it (here about 500 decodes of 8 KiB each).
TEST_F(StructuredLogProcessingTest, CraftedRecordHeadsCostLinearDecoding) {
  const std::string content = CraftedHeads(1024, 512);
  ASSERT_EQ(content.size(), 1024u * 16);
  StructuredLogScanCost cost;
  plenko::ds::Status status;
  auto entries = Scan(content, &status, &cost);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type(), Entry::INVALID_ENTRY);
  EXPECT_GT(cost.decodes, 1);
  EXPECT_LE(cost.decoded_bytes, (1 << 20) + static_cast<int64_t>(5 * content.size()));
}

// Good records are still found between stretches of damage that cost decoding, and each stretch is
// reported once.
TEST_F(StructuredLogProcessingTest, GoodRecordsBetweenCostlyDamageAreFound) {
  const std::string damage = CraftedHeads(64, 32);
  const std::string content = damage + Record(Make(Entry::SWAP, kT0)) + damage +
                              Record(Make(Entry::OMBREL_FS_OPEN, kT0 + 1));
  auto capture = LogCapture::Install();
  StructuredLogScanCost cost;
  plenko::ds::Status status;
  auto entries = Scan(content, &status, &cost);
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  std::vector<int> types;
  for (const auto& e : entries) types.push_back(e.type());
  EXPECT_THAT(types, ElementsAre(Entry::INVALID_ENTRY, Entry::SWAP, Entry::INVALID_ENTRY,
                                 Entry::OMBREL_FS_OPEN));
  EXPECT_EQ(entries[2].timestamp_usec(), kT0);
  EXPECT_EQ(capture->Count("Found invalid entry"), 2);
  EXPECT_GT(cost.decodes, 2);
}

TEST_F(StructuredLogProcessingTest, DamageIsReportedOncePerStretchAndSkipped) {
  const Entry a = Make(Entry::OMBREL_FS_OPEN, kT0);
  const Entry b = Make(Entry::OMBREL_FS_CLOSE, kT0 + 10);
  Entry no_type;
  no_type.set_timestamp_usec(kT0);
  // A zero length, then a record without type: one stretch, one marker after `a`.
  const std::string content = Record(a) + std::string(4, '\0') + Record(no_type) + Record(b);
  plenko::ds::Status status;
  auto entries = Read(Write("f", content), &status);
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].type(), Entry::OMBREL_FS_OPEN);
  EXPECT_EQ(entries[1].type(), Entry::INVALID_ENTRY);
  EXPECT_EQ(entries[1].timestamp_usec(), kT0);
  EXPECT_EQ(entries[2].type(), Entry::OMBREL_FS_CLOSE);
}

TEST_F(StructuredLogProcessingTest, CutLastRecordGivesMarkerAndHeaderError) {
  const std::string good = Record(Make(Entry::SWAP, kT0));
  std::string cut = Record(Make(Entry::SWAP, kT0 + 1));
  cut.resize(cut.size() - 2);
  plenko::ds::Status status;
  auto entries = Read(Write("f", good + cut), &status);
  EXPECT_EQ(status, plenko::ds::GENERIC_ERROR);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].type(), Entry::INVALID_ENTRY);
  EXPECT_EQ(entries[1].timestamp_usec(), kT0);
}

TEST_F(StructuredLogProcessingTest, TimestampWindowIsInclusive) {
  struct Case {
    int64_t timestamp;
    bool valid;
  } cases[] = {{946080000000000, true},
               {4099680000000000, true},
               {946079999999999, false},
               {4099680000000001, false},
               {-1, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidEntry(Make(Entry::SWAP, c.timestamp)), c.valid) << c.timestamp;
  }
  Entry untyped;
  untyped.set_timestamp_usec(kT0);
  EXPECT_FALSE(IsValidEntry(untyped));
}

TEST_F(StructuredLogProcessingTest, UserIdNeedsTwoDigitsAndNothingElse) {
  EXPECT_EQ(ParseUserIdFromFileName("/x/structured_log_42"), "42");
  for (const char* name : {"/x/structured_log_4", "/x/structured_log", "/x/structured_log_42x"}) {
    EXPECT_EQ(ParseUserIdFromFileName(name), std::nullopt) << name;
  }
}

TEST_F(StructuredLogProcessingTest, SetIsMergedByStartOrTimestampKeepingReadingOrder) {
  Entry late_start = Make(Entry::END_HTTP_REQUEST, kT0 + 100);
  late_start.set_start_timestamp_usec(kT0 + 5);
  Write("structured_log_42", Record(Make(Entry::SWAP, kT0 + 10)) + Record(late_start));
  Write("structured_log_422", Record(Make(Entry::OMBREL_FS_OPEN, kT0 + 10)));
  Write("structured_log_424", Record(Make(Entry::OMBREL_FS_CLOSE, kT0 + 20)));
  auto entries = ReadStructuredLogSet(dir_ + "/structured_log_42");
  std::vector<int> types;
  for (const auto& e : entries) types.push_back(e.type());
  EXPECT_THAT(types, ElementsAre(Entry::END_HTTP_REQUEST, Entry::OMBREL_FS_OPEN, Entry::SWAP,
                                 Entry::OMBREL_FS_CLOSE));
}

// --- Hydration --------------------------------------------------------------------------------

Entry Session(const char* email) {
  Entry e = Make(Entry::SESSION_INFO, kT0);
  if (email != nullptr) e.set_user_email(email);
  return e;
}

TEST_F(StructuredLogProcessingTest, HydrationFillsFromOpenEntriesProcessesAndLaterIds) {
  std::vector<Entry> log;
  log.push_back(Session("a@x"));
  Entry open = Make(Entry::OMBREL_FS_OPEN, kT0);
  open.set_handle(5);
  open.set_stable_id(7);
  open.set_entry_id(9);
  open.set_pid(11);
  log.push_back(open);
  Entry read = Make(Entry::OMBREL_FS_READ, kT0);
  read.set_handle(5);
  log.push_back(read);
  Entry close = Make(Entry::OMBREL_FS_CLOSE, kT0);
  close.set_handle(5);
  log.push_back(close);
  Entry after_close = Make(Entry::OMBREL_FS_READ, kT0);
  after_close.set_handle(5);
  log.push_back(after_close);
  Entry learn = Make(Entry::PERSIST_ITEM, kT0);  // item id learned only later in time
  learn.set_stable_id(7);
  learn.set_item_id("cloud-7");
  log.push_back(learn);
  Entry local = Make(Entry::PERSIST_ITEM, kT0);
  local.set_stable_id(8);
  local.set_item_id("local-8");
  log.push_back(local);
  Entry wants_local = Make(Entry::PERSIST_ITEM, kT0);
  wants_local.set_stable_id(8);
  log.push_back(wants_local);
  Entry process = Make(Entry::DISCOVER_PROCESS, kT0);
  process.set_pid(11);
  process.set_process_name("editor");
  log.push_back(process);

  HydrateStructuredLogEntries(&log);
  EXPECT_EQ(log[1].process_name(), "editor");
  EXPECT_EQ(log[1].item_id(), "cloud-7");
  EXPECT_EQ(log[1].total_open_files(), 1);
  EXPECT_EQ(log[2].stable_id(), 7);
  EXPECT_EQ(log[2].entry_id(), 9);
  EXPECT_EQ(log[2].item_id(), "cloud-7");
  EXPECT_EQ(log[3].stable_id(), 7);
  EXPECT_EQ(log[3].total_open_files(), 0);
  EXPECT_FALSE(log[4].has_stable_id());
  EXPECT_FALSE(log[7].has_item_id());
}

TEST_F(StructuredLogProcessingTest, HydrationTitlesFollowRenamesAndSwapsPerUser) {
  auto titled = [](Entry::EntryType type, int64_t stable_id, const char* title) {
    Entry e = Make(type, kT0);
    e.set_stable_id(stable_id);
    if (title != nullptr) e.set_title(title);
    return e;
  };
  std::vector<Entry> log = {
      titled(Entry::PERSIST_ITEM, 1, "before session"),  // 0: no user yet
      Session("a@x"),                                      // 1
      titled(Entry::OMBREL_FS_RENAME, 1, "one"),           // 2
      titled(Entry::SWAP, 1, nullptr),                     // 3: swap 1 <-> 2
      titled(Entry::OMBREL_FS_READ, 2, nullptr),           // 4: gets "one"
      titled(Entry::OMBREL_FS_READ, 1, nullptr),           // 5: gets nothing
      Session("b@x"),                                      // 6
      titled(Entry::OMBREL_FS_READ, 2, nullptr),           // 7: other user
      Session("a@x"),                                      // 8
      titled(Entry::OMBREL_FS_READ, 2, nullptr),           // 9: same user again
  };
  log[3].set_other_stable_id(2);
  HydrateStructuredLogEntries(&log);
  EXPECT_EQ(log[4].title(), "one");
  EXPECT_FALSE(log[5].has_title());
  EXPECT_FALSE(log[7].has_title());
  EXPECT_EQ(log[9].title(), "one");
}

TEST_F(StructuredLogProcessingTest, HydrationCountsOpenHandlesPerSessionAndFillsUrls) {
  auto handle_entry = [](Entry::EntryType type, int64_t handle) {
    Entry e = Make(type, kT0);
    e.set_handle(handle);
    return e;
  };
  Entry http_before = Make(Entry::END_HTTP_REQUEST, kT0);
  http_before.set_hash(3);
  Entry discover = Make(Entry::DISCOVER_URL, kT0);
  discover.set_hash(3);
  discover.set_url("https://x/y");
  Entry http_after = http_before;
  std::vector<Entry> log = {handle_entry(Entry::OMBREL_FS_OPEN, 1), handle_entry(Entry::OMBREL_FS_OPEN, 2),
                            handle_entry(Entry::OMBREL_FS_CLOSE, 1), handle_entry(Entry::OMBREL_FS_CLOSE, 9),
                            Session(nullptr), handle_entry(Entry::OMBREL_FS_OPEN, 0), http_before, discover,
                            http_after};
  HydrateStructuredLogEntries(&log);
  std::vector<int> counts;
  for (int i : {0, 1, 2, 3, 5}) counts.push_back(log[i].total_open_files());
  EXPECT_THAT(counts, ElementsAre(1, 2, 1, 1, 1));
  EXPECT_FALSE(log[6].has_url());
  EXPECT_EQ(log[8].url(), "https://x/y");
}

// --- Output -----------------------------------------------------------------------------------

std::string Output(const std::vector<Entry>& entries, std::optional<std::string> user_id = {}) {
  std::ostringstream out;
  OutputStructuredLogs(entries, user_id, &out);
  return out.str();
}

TEST_F(StructuredLogProcessingTest, BlockFormat) {
  Entry e = Make(Entry::OMBREL_FS_OPEN, 1614834367089000);  // 2021-03-04 05:06:07.089Z
  e.set_pid(3);
  Entry marker;
  marker.set_type(Entry::INVALID_ENTRY);
  EXPECT_EQ(Output({e, marker}, "42"),
            "\"0\": {\n"
            "   time: \"2021-03-04 05:06:07.089Z\"\n"
            "   type: \"OMBREL_FS_OPEN\"\n"
            "   status: \"SUCCESS\"\n"
            "   entry {\n"
            "     pid: 3\n"
            "   }\n"
            "   user_id: \"42\"\n"
            "}\n"
            "\"1\": {\n"
            "   time: \"1970-01-01 00:00:00.000Z\"\n"
            "   type: \"INVALID_ENTRY\"\n"
            "   status: \"SUCCESS\"\n"
            "   entry {\n"
            "   }\n"
            "   user_id: \"42\"\n"
            "}\n");
}

TEST_F(StructuredLogProcessingTest, OneLineFormsAndCaseInsensitiveFilters) {
  Entry open = Make(Entry::OMBREL_FS_OPEN, 1614834367089000);
  open.set_title("a.txt");
  Entry url = Make(Entry::DISCOVER_URL, 1614834367089000);
  Entry http = Make(Entry::END_HTTP_REQUEST, 1614834367089000);
  http.set_http_code(404);
  http.set_url("https://x");
  absl::SetFlag(&FLAGS_one_line, true);
  const std::string lines = Output({open, url, http});
  EXPECT_THAT(lines, testing::HasSubstr("type=OMBREL_FS_OPEN "));
  EXPECT_THAT(lines, testing::HasSubstr("title=a.txt"));
  EXPECT_THAT(lines, testing::HasSubstr("pid=0      type=END_HTTP_REQUEST         http_code=404  url=https://x\n"));
  EXPECT_THAT(lines, testing::Not(testing::HasSubstr("DISCOVER_URL")));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);

  absl::SetFlag(&FLAGS_one_line, false);
  absl::SetFlag(&FLAGS_structured_log_regex, "ombrel_fs_open");
  const std::string kept = Output({open, url, http});
  EXPECT_THAT(kept, testing::StartsWith("\"0\": {"));
  EXPECT_THAT(kept, testing::Not(testing::HasSubstr("\"1\"")));

  absl::SetFlag(&FLAGS_structured_log_regex, "");
  absl::SetFlag(&FLAGS_structured_log_exclude_regex, ".");
  EXPECT_EQ(Output({open, url, http}), "");

  absl::SetFlag(&FLAGS_structured_log_exclude_regex, "(unclosed");
  EXPECT_EQ(Output({open}), "");
}

TEST_F(StructuredLogProcessingTest, RawOutputIsDelimitedAndRefusesFilters) {
  absl::SetFlag(&FLAGS_output_raw_logs, true);
  const std::vector<Entry> entries = {Make(Entry::SWAP, kT0), Make(Entry::OMBREL_FS_OPEN, kT0 + 1)};
  const std::string raw = Output(entries, "42");
  google::protobuf::io::ArrayInputStream input(raw.data(), static_cast<int>(raw.size()));
  for (const auto& expected : entries) {
    Entry parsed;
    bool clean_eof = false;
    ASSERT_TRUE(google::protobuf::util::ParseDelimitedFromZeroCopyStream(&parsed, &input, &clean_eof));
    EXPECT_EQ(parsed.SerializePartialAsString(), expected.SerializePartialAsString());
  }
  Entry extra;
  bool clean_eof = false;
  EXPECT_FALSE(google::protobuf::util::ParseDelimitedFromZeroCopyStream(&extra, &input, &clean_eof));
  EXPECT_TRUE(clean_eof);

  absl::SetFlag(&FLAGS_structured_log_regex, "SWAP");
  EXPECT_EQ(Output(entries), "");
}

TEST_F(StructuredLogProcessingTest, MainFindsNewestSetOrFails) {
  std::ostringstream out;
  Write("structured_log.txt", "not a log");
  EXPECT_EQ(StructuredLogProcessorMain(dir_, &out), 1);
  EXPECT_EQ(StructuredLogProcessorMain(dir_ + "/missing", &out), 1);

  const std::string old_path = Write("structured_log_11", Record(Make(Entry::SWAP, kT0)));
  const std::string new_path = Write("structured_log_22", Record(Make(Entry::OMBREL_FS_OPEN, kT0)));
  struct timespec times[2] = {{100, 0}, {100, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, old_path.c_str(), times, 0), 0);
  std::string found;
  ASSERT_EQ(FindMostRecentStructuredLogFile(dir_, &found), plenko::ds::SUCCESS);
  EXPECT_EQ(found, new_path);
  EXPECT_EQ(StructuredLogProcessorMain(dir_, &out), 0);
  EXPECT_THAT(out.str(), testing::HasSubstr("OMBREL_FS_OPEN"));
  EXPECT_THAT(out.str(), testing::HasSubstr("user_id: \"22\""));

  // An explicit file wins and the directory is not looked at; the output file flag is not used
  // with a given stream.
  absl::SetFlag(&FLAGS_structured_log_file, old_path);
  std::ostringstream explicit_out;
  EXPECT_EQ(StructuredLogProcessorMain("/nonexistent", &explicit_out), 0);
  EXPECT_THAT(explicit_out.str(), testing::HasSubstr("SWAP"));
}

TEST_F(StructuredLogProcessingTest, MainCreatesOutputFileEvenWithoutInput) {
  const std::string output = dir_ + "/out.txt";
  absl::SetFlag(&FLAGS_structured_log_output_file, output);
  EXPECT_EQ(StructuredLogProcessorMain(dir_, nullptr), 1);
  struct stat info;
  ASSERT_EQ(stat(output.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  absl::SetFlag(&FLAGS_structured_log_output_file, dir_ + "/no/such/dir/out.txt");
  EXPECT_EQ(StructuredLogProcessorMain(dir_, nullptr), 1);
}

}  // namespace
}  // namespace ombrel
