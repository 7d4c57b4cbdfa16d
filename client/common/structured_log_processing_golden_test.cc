// Golden comparison of the processor's whole output: a set of three files, once as the writer
// makes it and once with the kinds of damage a user's log suffers, printed in every output form.
// The digests were taken from the processor before its reading was reworked for speed and memory;
// any change to what is printed, however small, shows here. A mismatch prints the new digest and
// the start of the output.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/structured_log_processing.h"
#include "client/common/structured_log_test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using Entry = StructuredLogEntry;
using structured_log_test::kT0;
using structured_log_test::Make;
using structured_log_test::Record;
using structured_log_test::RecordOf;

// The records of one file, oldest first.
using Records = std::vector<std::string>;

Entry Session(const char* email, int64_t timestamp) {
  Entry entry = Make(Entry::SESSION_INFO, timestamp);
  if (email != nullptr) entry.set_user_email(email);
  entry.set_version("9.8.7");
  entry.set_timezone_info("UTC+0000 (UTC)");
  return entry;
}

Entry OnHandle(Entry::EntryType type, int64_t timestamp, int64_t handle) {
  Entry entry = Make(type, timestamp);
  entry.set_handle(handle);
  entry.set_pid(11);
  return entry;
}

Entry WithStableId(Entry::EntryType type, int64_t timestamp, int64_t stable_id) {
  Entry entry = Make(type, timestamp);
  entry.set_stable_id(stable_id);
  return entry;
}

Records OldestFile() {
  Entry open = OnHandle(Entry::OMBREL_FS_OPEN, kT0 + 1000 * 20, 5);
  open.set_stable_id(7);
  open.set_entry_id(9);
  open.set_title("a.txt");
  Entry read = OnHandle(Entry::OMBREL_FS_READ, kT0 + 1000 * 40, 5);
  read.set_start_timestamp_usec(kT0 + 1000 * 30);
  read.set_offset(4096);
  read.set_length(8192);
  Entry persist = WithStableId(Entry::PERSIST_ITEM, kT0 + 1000 * 50, 8);
  persist.set_item_id("cloud-8");
  persist.add_parent_stable_id(7);
  persist.set_parent_item_id("cloud-7");
  Entry process = Make(Entry::DISCOVER_PROCESS, kT0 + 1000 * 60);
  process.set_pid(11);
  process.set_process_name("editor");
  return {Record(Session("a@x", kT0)), Record(process), Record(open), Record(read),
          Record(persist)};
}

Records MiddleFile() {
  Entry url = Make(Entry::DISCOVER_URL, kT0 + 1000 * 100);
  url.set_hash(3);
  url.set_url("https://api.example.com/v2/files/cloud-8");
  Entry begin = Make(Entry::BEGIN_HTTP_REQUEST, kT0 + 1000 * 110);
  begin.set_hash(3);
  Entry end = Make(Entry::END_HTTP_REQUEST, kT0 + 1000 * 190);
  end.set_hash(3);
  end.set_http_code(404);
  end.set_start_timestamp_usec(kT0 + 1000 * 110);
  end.set_status(plenko::ds::UNAVAILABLE_RESOURCE);
  Entry rename = WithStableId(Entry::OMBREL_FS_RENAME, kT0 + 1000 * 120, 7);
  rename.set_title("b.txt");
  Entry swap = WithStableId(Entry::SWAP, kT0 + 1000 * 130, 7);
  swap.set_other_stable_id(8);
  Entry mutate = Make(Entry::CLOUD_METADATA_MUTATE, kT0 + 1000 * 140);
  mutate.mutable_mutate_item_request()->set_stable_id(12);
  mutate.mutable_mutate_item_request()->set_id("cloud-12");
  mutate.set_status_code(plenko::ds::GENERIC_ERROR);
  // Fields in an order the writer never uses, and one field this build does not know.
  Entry unusual = WithStableId(Entry::OMBREL_FS_LOOKUP, kT0 + 1000 * 150, 12);
  Entry timestamp_only;
  timestamp_only.set_timestamp_usec(unusual.timestamp_usec());
  unusual.clear_timestamp_usec();
  const std::string unknown_field = "\xa0\x38\x05";  // field 900, varint 5
  const std::string unusual_payload = timestamp_only.SerializePartialAsString() +
                                      unusual.SerializePartialAsString() + unknown_field;
  return {Record(url),
          Record(begin),
          Record(rename),
          Record(swap),
          Record(WithStableId(Entry::OMBREL_FS_READ, kT0 + 1000 * 160, 8)),
          Record(OnHandle(Entry::OMBREL_FS_CLOSE, kT0 + 1000 * 170, 5)),
          Record(mutate),
          RecordOf(unusual_payload),
          Record(WithStableId(Entry::OMBREL_FS_RENAME, kT0 + 1000 * 180, 12)),
          Record(WithStableId(Entry::SWAP, kT0 + 1000 * 185, 12)),
          Record(end)};
}

Records CurrentFile() {
  Entry open = OnHandle(Entry::OMBREL_FS_OPEN, kT0 + 1000 * 220, 6);
  open.set_stable_id(8);
  Entry size = WithStableId(Entry::OMBREL_FS_TRUNCATE, kT0 + 1000 * 240, 12);
  size.set_size(77);
  size.set_mtime(1600000000);
  return {Record(Session("b@x", kT0 + 1000 * 200)),
          Record(open),
          Record(OnHandle(Entry::OMBREL_FS_WRITE, kT0 + 1000 * 230, 6)),
          Record(Session("a@x", kT0 + 1000 * 235)),
          Record(size),
          Record(WithStableId(Entry::OMBREL_FS_GET_METADATA, kT0 + 1000 * 250, 8)),
          Record(Session(nullptr, kT0 + 1000 * 260)),
          Record(OnHandle(Entry::OMBREL_FS_CLOSE, kT0 + 1000 * 270, 6))};
}

std::string Join(const Records& records) {
  std::string bytes;
  for (const auto& record : records) bytes += record;
  return bytes;
}

// The same records with damage between them: stray bytes at the start, a zero length, a record
// without type, one with an impossible time stamp, a run of bytes that decode as records with a
// zero time stamp, a length one too long, a record cut short at the end of a file and stray bytes
// after the last record of another.
std::string DamagedOldestFile() {
  Records records = OldestFile();
  Entry no_type;
  no_type.set_timestamp_usec(kT0 + 1000 * 45);
  return "\xff\xfe\xfd" + records[0] + records[1] + std::string(4, '\0') + records[2] +
         Record(no_type) + records[3] + records[4] + "\x01\x02";
}

std::string DamagedMiddleFile() {
  Records records = MiddleFile();
  std::string too_long = records[4];
  too_long[0] = static_cast<char>(too_long[0] + 1);
  std::string zero_timestamps;
  for (int i = 0; i < 16; ++i) zero_timestamps += std::string("\x08\x01\x10\x00", 4);
  return records[0] + records[1] + Record(Make(Entry::SWAP, 5)) + records[2] + records[3] +
         too_long + records[5] + zero_timestamps + records[6] + records[7] + records[8] +
         records[9] + records[10];
}

std::string DamagedCurrentFile() {
  const std::string all = Join(CurrentFile());
  return all.substr(0, all.size() - 3);
}

// FNV-1a, 64 bits, as 16 hexadecimal digits: enough to tell any two outputs apart here.
std::string Digest(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[17];
  snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

struct Form {
  const char* name;
  bool one_line;
  bool raw;
  const char* include;
  const char* exclude;
};

constexpr Form kForms[] = {
    {"blocks", false, false, "", ""},
    {"one line", true, false, "", ""},
    {"raw", false, true, "", ""},
    {"blocks, included", false, false, "ombrel_fs_(open|read)|swap", ""},
    {"one line, excluded", true, false, "", "http|session"},
    {"raw with a filter", false, true, "swap", ""},
    {"broken filter", false, false, "(", ""},
};

struct Golden {
  const char* set;
  const char* form;
  size_t size;
  const char* digest;
};

constexpr Golden kGoldens[] = {
    {"valid", "blocks", 4644, "135869e2da941dd5"},
    {"valid", "one line", 5781, "6b56ff90547da061"},
    {"valid", "raw", 935, "229c8b63e8be4f8c"},
    {"valid", "blocks, included", 1251, "b6a8956cd53d88cc"},
    {"valid", "one line, excluded", 4573, "5cdee3aca69dbd6c"},
    {"valid", "raw with a filter", 0, "cbf29ce484222325"},
    {"valid", "broken filter", 0, "cbf29ce484222325"},
    {"damaged", "blocks", 5020, "031db3c95cdc8917"},
    {"damaged", "one line", 7126, "caae03f2a3d8dde7"},
    {"damaged", "raw", 947, "b3fe898b8fee8692"},
    {"damaged", "blocks, included", 1081, "cbe3a824bdbf5d5a"},
    {"damaged", "one line, excluded", 5918, "65736f8cbe58e566"},
    {"damaged", "raw with a filter", 0, "cbf29ce484222325"},
    {"damaged", "broken filter", 0, "cbf29ce484222325"},
};

class StructuredLogGoldenTest : public testing::Test {
 protected:
  // Writes the set's three files under the current file's name "structured_log_42".
  std::string WriteSet(const std::string& set, const std::string& oldest, const std::string& middle,
                       const std::string& current) {
    const std::string path = dir_.Join(set + "_structured_log_42");
    std::ofstream(path + "2", std::ios::binary) << oldest;
    std::ofstream(path + "1", std::ios::binary) << middle;
    std::ofstream(path, std::ios::binary) << current;
    return path;
  }

  std::string Print(const std::string& path, const Form& form) {
    absl::SetFlag(&FLAGS_one_line, form.one_line);
    absl::SetFlag(&FLAGS_output_raw_logs, form.raw);
    absl::SetFlag(&FLAGS_structured_log_regex, form.include);
    absl::SetFlag(&FLAGS_structured_log_exclude_regex, form.exclude);
    std::ostringstream out;
    CollateStructuredLogs(path, &out);
    return out.str();
  }

  void ExpectGoldens(const std::string& set, const std::string& path) {
    for (const Form& form : kForms) {
      const std::string output = Print(path, form);
      const Golden* golden = nullptr;
      for (const Golden& g : kGoldens) {
        if (set == g.set && std::string(form.name) == g.form) golden = &g;
      }
      ASSERT_NE(golden, nullptr) << set << " / " << form.name;
      EXPECT_EQ(output.size(), golden->size) << set << " / " << form.name;
      EXPECT_EQ(Digest(output), golden->digest) << set << " / " << form.name << ":\n"
                                                << output.substr(0, 2000);
    }
  }

  // The processor's log lines without their source-location prefix, the test folder named "<dir>".
  std::vector<std::string> Messages(const LogCapture& capture) {
    std::vector<std::string> messages;
    for (const std::string& line : capture.Lines()) {
      const size_t location = line.find("] ");
      const size_t text = line.find(' ', location + 2);
      std::string message = line.substr(text + 1);
      if (!message.empty() && message.back() == '\n') message.pop_back();
      messages.push_back(absl::StrReplaceAll(message, {{dir_.path(), "<dir>"}}));
    }
    return messages;
  }

  TempDirForTest dir_;
  absl::FlagSaver flag_saver_;
};

TEST_F(StructuredLogGoldenTest, ValidSetPrintsAsBefore) {
  const std::string path =
      WriteSet("valid", Join(OldestFile()), Join(MiddleFile()), Join(CurrentFile()));
  ExpectGoldens("valid", path);
}

TEST_F(StructuredLogGoldenTest, DamagedSetPrintsAsBefore) {
  const std::string path =
      WriteSet("damaged", DamagedOldestFile(), DamagedMiddleFile(), DamagedCurrentFile());
  ExpectGoldens("damaged", path);
}

// Each damaged stretch is reported once, at the offset where it begins and with the reason the
// record there failed; hydration's own complaints follow the reading.
TEST_F(StructuredLogGoldenTest, DamagedSetReportsEachStretchOnce) {
  const std::string path =
      WriteSet("damaged", DamagedOldestFile(), DamagedMiddleFile(), DamagedCurrentFile());
  auto capture = LogCapture::Install();
  Print(path, kForms[0]);
  EXPECT_THAT(
      Messages(*capture),
      testing::ElementsAre(
          "Unable to read file <dir>/damaged_structured_log_424 with status "
          "Status::UNAVAILABLE_RESOURCE",
          "Unable to read file <dir>/damaged_structured_log_423 with status "
          "Status::UNAVAILABLE_RESOURCE",
          "Processing <dir>/damaged_structured_log_422",
          "Found invalid entry at offset 0: Offset 0 + total_size 721288963 > content size 201",
          "Found invalid entry at offset 75: Invalid message size: 0",
          "Found invalid entry at offset 110: Not a valid entry: timestamp_usec: 1600000000045000",
          "Not enough room left for message header", "Processing <dir>/damaged_structured_log_421",
          "Invalid timestamp 5",
          "Found invalid entry at offset 79: Not a valid entry: type: SWAP\ntimestamp_usec: 5",
          "Found invalid entry at offset 133: Parsing failed",
          "Found invalid entry at offset 170: Offset 170 + total_size 1048844 > content size 359",
          "Processing <dir>/damaged_structured_log_42",
          "Found invalid entry at offset 219: Offset 219 + total_size 19 > content size 235",
          "Not enough room left for message header",
          "Missing title field for event: type: OMBREL_FS_RENAME\ntimestamp_usec: "
          "1600000000180000\nstable_id: 12\nitem_id: \"cloud-12\"",
          "Missing other stable ID for event: type: SWAP\ntimestamp_usec: "
          "1600000000185000\nstable_id: "
          "12\nitem_id: \"cloud-12\""));
}

}  // namespace
}  // namespace ombrel
