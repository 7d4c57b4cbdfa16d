#include "client/common/structured_logger.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace ombrel {
namespace {

using Entry = StructuredLogEntry;

// Reads back every record of a file, checking the framing.
std::vector<Entry> ReadRecords(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<Entry> entries;
  size_t offset = 0;
  while (offset + 4 <= bytes.size()) {
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<uint8_t>(bytes[offset + i]);
    EXPECT_GE(length, 1u);
    EXPECT_LE(offset + 4 + length, bytes.size());
    Entry entry;
    EXPECT_TRUE(entry.ParseFromArray(bytes.data() + offset + 4, static_cast<int>(length)));
    entries.push_back(entry);
    offset += 4 + length;
  }
  EXPECT_EQ(offset, bytes.size()) << path;
  return entries;
}

Entry Typed(Entry::EntryType type, const std::string& title = "") {
  Entry entry;
  entry.set_type(type);
  if (!title.empty()) entry.set_title(title);
  return entry;
}

class StructuredLoggerTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/structured_logger_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/structured_log_42";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // A flush delay that never passes during a test: flushes happen only when the test calls
  // FlushLogs or destroys the logger.
  static StructuredLoggerOptions ManualFlush(int32_t max_kbytes = 2048, int32_t max_count = 5) {
    StructuredLoggerOptions options;
    options.max_file_size_kbytes = max_kbytes;
    options.max_file_count = max_count;
    options.flush_delay = absl::Hours(1);
    return options;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(StructuredLoggerTest, WritesSessionFirstFiltersByLevelAndAppends) {
  {
    StructuredLogger logger(nullptr, 3, path_, ManualFlush(), Entry());
    logger.LogLevel(1, Typed(Entry::OMBREL_FS_OPEN));
    logger.LogLevel(3, Typed(Entry::OMBREL_FS_READ));
    logger.LogLevel(4, Typed(Entry::OMBREL_FS_WRITE));
  }
  {
    StructuredLogger logger(nullptr, 3, path_, ManualFlush(), Typed(Entry::SYNC_ENGINE_INIT));
  }
  const auto entries = ReadRecords(path_);
  std::vector<int> types;
  int64_t previous = 0;
  for (const auto& e : entries) {
    types.push_back(e.type());
    EXPECT_GE(e.timestamp_usec(), previous);
    previous = e.timestamp_usec();
  }
  EXPECT_EQ(types, (std::vector<int>{Entry::SESSION_INFO, Entry::OMBREL_FS_OPEN, Entry::OMBREL_FS_READ,
                                     Entry::SYNC_ENGINE_INIT}));
  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(StructuredLoggerTest, RotatesFullFileAndStartsNewOneWithSessionAndProcesses) {
  StructuredLogger logger(nullptr, 3, path_, ManualFlush(1, 3), Entry());
  logger.LogLevel(3, Typed(Entry::DISCOVER_PROCESS, "editor"));
  logger.LogLevel(3, Typed(Entry::OMBREL_FS_OPEN, std::string(1100, 'x')));
  logger.FlushLogs();  // writes past 1 KiB and rotates
  logger.LogLevel(3, Typed(Entry::OMBREL_FS_CLOSE));
  logger.FlushLogs();  // the new file: session, process, close
  logger.LogLevel(3, Typed(Entry::OMBREL_FS_OPEN, std::string(1100, 'y')));
  logger.FlushLogs();  // rotates again: path1 -> path2, path -> path1

  auto types_of = [](const std::vector<Entry>& entries) {
    std::vector<int> types;
    for (const auto& e : entries) types.push_back(e.type());
    return types;
  };
  EXPECT_EQ(types_of(ReadRecords(path_ + "2")),
            (std::vector<int>{Entry::SESSION_INFO, Entry::DISCOVER_PROCESS, Entry::OMBREL_FS_OPEN}));
  EXPECT_EQ(types_of(ReadRecords(path_ + "1")),
            (std::vector<int>{Entry::SESSION_INFO, Entry::DISCOVER_PROCESS, Entry::OMBREL_FS_CLOSE,
                              Entry::OMBREL_FS_OPEN}));
  // Re-logged process entries are retained again when they are written, so the second new file
  // starts with the process twice.
  logger.FlushLogs();
  EXPECT_EQ(types_of(ReadRecords(path_)),
            (std::vector<int>{Entry::SESSION_INFO, Entry::DISCOVER_PROCESS, Entry::DISCOVER_PROCESS}));
}

TEST_F(StructuredLoggerTest, SingleFileCountEmptiesTheFileInsteadOfGrowing) {
  StructuredLogger logger(nullptr, 3, path_, ManualFlush(1, 1), Entry());
  for (int round = 0; round < 3; ++round) {
    logger.LogLevel(3, Typed(Entry::OMBREL_FS_OPEN, std::string(1100, 'x')));
    logger.FlushLogs();  // over the limit: emptied, then the session is pending again
    logger.FlushLogs();
    const auto entries = ReadRecords(path_);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type(), Entry::SESSION_INFO);
  }
  struct stat info;
  EXPECT_NE(stat((path_ + "1").c_str(), &info), 0);
}

TEST_F(StructuredLoggerTest, ManyThreadsLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  {
    StructuredLoggerOptions options = ManualFlush();
    options.flush_delay = absl::Milliseconds(1);
    StructuredLogger logger(nullptr, 3, path_, options, Entry());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&logger] {
        for (int i = 0; i < kPerThread; ++i) logger.LogLevel(3, Typed(Entry::OMBREL_FS_READ));
      });
    }
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(ReadRecords(path_).size(), 1u + kThreads * kPerThread);
}

TEST_F(StructuredLoggerTest, UnopenablePathLosesBatchQuietly) {
  StructuredLogger::WriteLogsToDisk(dir_ + "/missing/dir/log", {Typed(Entry::SWAP)});
  struct stat info;
  EXPECT_NE(stat((dir_ + "/missing").c_str(), &info), 0);
}

}  // namespace
}  // namespace ombrel
