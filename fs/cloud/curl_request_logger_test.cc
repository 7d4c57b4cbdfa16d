// The request logger against a real structured log file: discovery, begin and end entries, the
// bounded memory of recent URLs, redacted URLs, durations on a manual clock and completions of
// requests that never started. Also the URL hash against published MurmurHash3 values.
#include "fs/cloud/curl_request_logger.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/manual_clock_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/structured_logger.h"
#include "client/proto/structured_log.pb.h"
#include "fs/cloud/murmur_hash3.h"
#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

TEST(MurmurHash3Test, MatchesPublishedValues) {
  struct Case {
    const char* text;
    uint64_t first;
    uint64_t second;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"hello", 0xcbd8a7b341bd9b02ULL, 0x5b1e906a48ae1d19ULL},
      {"The quick brown fox jumps over the lazy dog", 0xe34bbc7bbc071b6cULL,
       0x7a433ca9c49a9347ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [first, second] = MurmurHash3X64Of128(c.text, 0);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }
}

class CurlRequestLoggerTest : public ::testing::Test {
 protected:
  CurlRequestLoggerTest() {
    StructuredLoggerOptions options;
    options.flush_delay = absl::Hours(1);
    structured_ = std::make_unique<StructuredLogger>(nullptr, 3, dir_.Join("log"), options,
                                                     StructuredLogEntry());
  }

  void Begin(int64_t id, const std::string& url) {
    RequestContext context;
    context.url = url;
    logger_->WillStartRequest(id, context);
  }

  // Closes the structured log and reads back the request entries it holds, in order.
  std::vector<StructuredLogEntry> Entries() {
    structured_.reset();
    std::ifstream file(dir_.Join("log"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<StructuredLogEntry> entries;
    for (size_t at = 0; at + 4 <= bytes.size();) {
      uint32_t size = 0;
      for (int i = 3; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(bytes[at + i]);
      StructuredLogEntry entry;
      EXPECT_TRUE(entry.ParsePartialFromString(bytes.substr(at + 4, size)));
      at += 4 + size;
      if (entry.type() >= StructuredLogEntry::DISCOVER_URL &&
          entry.type() <= StructuredLogEntry::END_HTTP_REQUEST) {
        entries.push_back(entry);
      }
    }
    return entries;
  }

  TempDirForTest dir_;
  ManualClock clock_;
  std::unique_ptr<StructuredLogger> structured_;
  std::unique_ptr<CurlRequestLogger> logger_ = std::make_unique<CurlRequestLogger>(&clock_, 3);
};

TEST_F(CurlRequestLoggerTest, RequestLeavesDiscoveryBeginAndEndEntries) {
  logger_->Start(structured_.get());
  const std::string url = "https://api.example/upload?uploadId=secret-upload&alt=json";
  Begin(7, url);
  clock_.Advance(absl::Milliseconds(1900) + absl::Microseconds(999));
  logger_->DidCompleteRequest(7, {200, 4096});

  const std::vector<StructuredLogEntry> entries = Entries();
  ASSERT_EQ(entries.size(), 3u);
  const uint64_t hash = UrlHash(url);
  EXPECT_EQ(entries[0].type(), StructuredLogEntry::DISCOVER_URL);
  EXPECT_EQ(entries[0].hash(), hash);
  // The hash names the full URL; the text kept beside it has no query values.
  EXPECT_EQ(entries[0].url(), "https://api.example/upload?uploadId=<Redacted>&alt=<Redacted>");
  EXPECT_EQ(entries[1].type(), StructuredLogEntry::BEGIN_HTTP_REQUEST);
  EXPECT_EQ(entries[1].hash(), hash);
  EXPECT_EQ(entries[1].request_id(), 7);
  EXPECT_EQ(entries[2].type(), StructuredLogEntry::END_HTTP_REQUEST);
  EXPECT_EQ(entries[2].hash(), hash);
  EXPECT_EQ(entries[2].request_id(), 7);
  EXPECT_EQ(entries[2].http_code(), 200);
  EXPECT_EQ(entries[2].size(), 4096);
  EXPECT_EQ(entries[2].duration_ms(), 1900);
}

TEST_F(CurlRequestLoggerTest, RecentUrlIsAnnouncedOnceUntilForgotten) {
  logger_->Start(structured_.get());
  Begin(1, "https://a.example/");
  Begin(2, "https://a.example/");
  // Seen again, "a" is the most recent; three others then push it out of the memory of three.
  Begin(3, "https://b.example/");
  Begin(4, "https://a.example/");
  Begin(5, "https://c.example/");
  Begin(6, "https://d.example/");
  Begin(7, "https://e.example/");
  Begin(8, "https://a.example/");

  int a_discoveries = 0;
  int begins = 0;
  for (const StructuredLogEntry& entry : Entries()) {
    begins += entry.type() == StructuredLogEntry::BEGIN_HTTP_REQUEST;
    a_discoveries += entry.type() == StructuredLogEntry::DISCOVER_URL &&
                     entry.url() == "https://a.example/";
  }
  EXPECT_EQ(begins, 8);
  EXPECT_EQ(a_discoveries, 2);
}

TEST_F(CurlRequestLoggerTest, CompletionWithoutStartIsReportedAndWritesNothing) {
  std::shared_ptr<LogCapture> capture = LogCapture::Install();
  Begin(1, "https://a.example/");  // before Start: not recorded
  logger_->Start(structured_.get());
  logger_->DidCompleteRequest(1, {200, 0});
  Begin(2, "https://a.example/");
  logger_->DidCompleteRequest(2, {204, 0});
  logger_->DidCompleteRequest(2, {204, 0});
  logger_->DidCompleteRequest(99, {200, 0});

  EXPECT_EQ(capture->Count("Unexpected request ID: 1"), 1);
  EXPECT_EQ(capture->Count("Unexpected request ID: 2"), 1);
  EXPECT_EQ(capture->Count("Unexpected request ID: 99"), 1);
  int ends = 0;
  for (const StructuredLogEntry& entry : Entries()) {
    ends += entry.type() == StructuredLogEntry::END_HTTP_REQUEST;
  }
  EXPECT_EQ(ends, 1);
}

}  // namespace
}  // namespace ombrel::fs
