#include "apiclient/data/data_reader.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"

namespace zarnokapis_client {
namespace {

std::unique_ptr<DataReader> Over(const std::string& text) {
  return std::unique_ptr<DataReader>(NewInMemoryDataReader(text.data(), text.size()));
}

TEST(InMemoryDataReaderTest, ReadsInPiecesAndBecomesDoneAtTheEnd) {
  const std::string text = "hello world";
  auto reader = Over(text);
  EXPECT_EQ(reader->TotalLengthIfKnown(), 11);
  char buffer[16];
  EXPECT_EQ(reader->ReadToBuffer(5, buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_FALSE(reader->done());
  std::string rest;
  EXPECT_EQ(reader->ReadToString(100, &rest), 6);
  EXPECT_EQ(rest, " world");
  EXPECT_TRUE(reader->done());
  EXPECT_EQ(reader->offset(), 11);
  EXPECT_TRUE(reader->ok());
}

TEST(InMemoryDataReaderTest, SeeksBackAndPastTheEnd) {
  const std::string text = "abcdef";
  auto reader = Over(text);
  std::string all;
  reader->ReadToString(100, &all);
  ASSERT_TRUE(reader->done());
  EXPECT_EQ(reader->SetOffset(2), 2);
  EXPECT_FALSE(reader->done());
  std::string tail;
  reader->ReadToString(100, &tail);
  EXPECT_EQ(tail, "cdef");

  EXPECT_EQ(reader->SetOffset(50), 6);
  EXPECT_TRUE(reader->ok());
  char byte;
  EXPECT_EQ(reader->ReadToBuffer(1, &byte), 0);
  EXPECT_TRUE(reader->done());
}

TEST(DataReaderTest, NegativeArgumentsFailUntilTheNextSeek) {
  const std::string text = "abc";
  auto reader = Over(text);
  EXPECT_EQ(reader->SetOffset(-5), -1);
  EXPECT_EQ(reader->status(), absl::InvalidArgumentError("Negative offset: -5"));
  EXPECT_EQ(reader->offset(), -1);
  EXPECT_TRUE(reader->done());
  EXPECT_EQ(reader->SetOffset(0), 0);
  EXPECT_TRUE(reader->ok());
  EXPECT_FALSE(reader->done());

  char buffer[4];
  EXPECT_EQ(reader->ReadToBuffer(-1, buffer), 0);
  EXPECT_EQ(reader->status(), absl::InvalidArgumentError("negative read"));
  reader->SetOffset(0);
  std::string out;
  EXPECT_EQ(reader->ReadToString(-1, &out), 0);
  EXPECT_EQ(reader->status(), absl::InvalidArgumentError("Invalid Argument"));
}

// A source that cannot seek and fails after a given number of bytes.
class FlakySource : public DataReader {
 public:
  explicit FlakySource(int good_bytes) : DataReader(nullptr), good_bytes_(good_bytes) {}

 protected:
  int64_t DoReadToBuffer(int64_t max_bytes, char* storage) override {
    if (offset() >= good_bytes_) return -1;
    storage[0] = 'x';
    (void)max_bytes;
    return 1;
  }

 private:
  int good_bytes_;
};

TEST(DataReaderTest, SourceFailureAndMissingSeekAreStatuses) {
  FlakySource source(2);
  char buffer[8];
  EXPECT_EQ(source.ReadToBuffer(8, buffer), 0);
  EXPECT_EQ(source.status(), absl::InternalError("Internal Error"));
  EXPECT_TRUE(source.done());
  EXPECT_EQ(source.offset(), 2);

  EXPECT_EQ(source.SetOffset(0), -1);
  EXPECT_EQ(source.status(), absl::UnimplementedError("Reader cannot seek to offset"));
}

// A source that hands out one byte per read and cannot seek: it takes the generic pattern search.
class ByteAtATimeSource : public DataReader {
 public:
  explicit ByteAtATimeSource(std::string text) : DataReader(nullptr), text_(std::move(text)) {}

 protected:
  int64_t DoReadToBuffer(int64_t, char* storage) override {
    if (offset() >= static_cast<int64_t>(text_.size())) {
      set_done(true);
      return 0;
    }
    storage[0] = text_[offset()];
    return 1;
  }

 private:
  std::string text_;
};

struct PatternCase {
  std::string text;
  std::string pattern;
  bool found;
  std::string consumed;
};

TEST(DataReaderTest, ReadThroughPatternInPlaceAndByteByByte) {
  const PatternCase cases[] = {
      {"aab", "ab", true, "aab"},
      {"aa", "ab", false, "aa"},
      {"xyz", "", true, ""},
      {"aaab\r\nrest", "\r\n", true, "aaab\r\n"},
      {"abababc", "ababc", true, "abababc"},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.pattern);
    auto in_memory = Over(c.text);
    std::string consumed = "stale";
    EXPECT_EQ(in_memory->ReadThroughPattern(c.pattern, &consumed), c.found);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(in_memory->offset(), static_cast<int64_t>(c.consumed.size()));

    // The same search through the generic byte-at-a-time path.
    ByteAtATimeSource plain(c.text);
    EXPECT_EQ(plain.ReadThroughPattern(c.pattern, &consumed), c.found);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(plain.offset(), static_cast<int64_t>(c.consumed.size()));
  }
}

TEST(DataReaderTest, InvalidReaderIsDoneWithItsFailureAndDeleterRuns) {
  bool deleted = false;
  {
    std::unique_ptr<DataReader> reader(
        NewInvalidDataReader(absl::UnavailableError("gone"), [&deleted] { deleted = true; }));
    EXPECT_TRUE(reader->done());
    EXPECT_EQ(reader->status(), absl::UnavailableError("gone"));
    EXPECT_EQ(reader->SetOffset(0), -1);
    EXPECT_EQ(reader->status(), absl::UnavailableError("gone"));
  }
  EXPECT_TRUE(deleted);
}

TEST(DataReaderTest, OwnedStringReaderFreesItsString) {
  std::unique_ptr<DataReader> reader(NewInMemoryDataReader(new std::string("owned")));
  std::string out;
  reader->ReadToString(10, &out);
  EXPECT_EQ(out, "owned");
}

}  // namespace
}  // namespace zarnokapis_client
