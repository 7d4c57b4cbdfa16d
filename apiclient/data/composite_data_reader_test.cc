#include "apiclient/data/composite_data_reader.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace zarnokapis_client {
namespace {

// Owns its parts through the vector deleter, as multipart bodies do.
std::unique_ptr<DataReader> Compose(const std::vector<std::string>& parts) {
  auto* readers = new std::vector<DataReader*>;
  for (const std::string& part : parts) {
    readers->push_back(NewInMemoryDataReader(new std::string(part)));
  }
  return std::unique_ptr<DataReader>(
      NewCompositeDataReader(*readers, MakeReaderVectorDeleter(readers)));
}

std::string ReadAll(DataReader* reader) {
  std::string out;
  reader->ReadToString(1 << 20, &out);
  return out;
}

TEST(CompositeDataReaderTest, EmptyCompositesAreDoneAtOnce) {
  for (const auto& parts : {std::vector<std::string>{}, std::vector<std::string>{"", ""}}) {
    auto reader = Compose(parts);
    EXPECT_TRUE(reader->done());
    EXPECT_EQ(reader->TotalLengthIfKnown(), 0);
    EXPECT_EQ(ReadAll(reader.get()), "");
  }
}

TEST(CompositeDataReaderTest, ReadsAcrossPartBoundariesInOneCall) {
  auto reader = Compose({"abc", "", "de", "fgh"});
  EXPECT_EQ(reader->TotalLengthIfKnown(), 8);
  EXPECT_TRUE(reader->seekable());
  char buffer[8];
  ASSERT_EQ(reader->ReadToBuffer(5, buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "abcde");
  EXPECT_EQ(ReadAll(reader.get()), "fgh");
  EXPECT_TRUE(reader->done());
  EXPECT_TRUE(reader->ok());
}

// A part of unknown length that cannot seek.
class StreamPart : public DataReader {
 public:
  explicit StreamPart(std::string text) : DataReader(nullptr), text_(std::move(text)) {}

 protected:
  int64_t DoReadToBuffer(int64_t max_bytes, char* storage) override {
    int64_t n = std::min<int64_t>(max_bytes, text_.size() - offset());
    text_.copy(storage, n, offset());
    if (offset() + n == static_cast<int64_t>(text_.size())) set_done(true);
    return n;
  }

 private:
  std::string text_;
};

TEST(CompositeDataReaderTest, OneUnknownLengthMakesTheTotalUnknown) {
  StreamPart stream("xyz");
  std::string first = "ab";
  std::unique_ptr<DataReader> head(NewInMemoryDataReader(first.data(), first.size()));
  std::unique_ptr<DataReader> reader(NewCompositeDataReader({head.get(), &stream}, nullptr));
  EXPECT_EQ(reader->TotalLengthIfKnown(), -1);
  EXPECT_FALSE(reader->seekable());
  EXPECT_EQ(ReadAll(reader.get()), "abxyz");
}

TEST(CompositeDataReaderTest, SeeksForwardAndBackwardAcrossParts) {
  auto reader = Compose({"0123", "4567", "89"});
  struct Step {
    int64_t position;
    std::string rest;
  };
  // Forward over unread parts, back to the start, into the middle, and past the end.
  const Step steps[] = {{6, "6789"}, {0, "0123456789"}, {5, "56789"}, {9, "9"}, {1, "123456789"},
                        {4, "456789"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.position);
    EXPECT_EQ(reader->SetOffset(step.position), step.position);
    EXPECT_TRUE(reader->ok());
    EXPECT_EQ(ReadAll(reader.get()), step.rest);
    EXPECT_TRUE(reader->done());
  }
  EXPECT_EQ(reader->SetOffset(99), 10);
  EXPECT_EQ(ReadAll(reader.get()), "");
}

TEST(CompositeDataReaderTest, BackwardSeekAfterForwardSkipRewindsSkippedParts) {
  auto reader = Compose({"ab", "cd", "ef"});
  char buffer[1];
  reader->ReadToBuffer(1, buffer);  // learn nothing beyond the first part
  EXPECT_EQ(reader->SetOffset(5), 5);
  EXPECT_EQ(ReadAll(reader.get()), "f");
  EXPECT_EQ(reader->SetOffset(1), 1);
  EXPECT_EQ(ReadAll(reader.get()), "bcdef");
}

TEST(CompositeDataReaderTest, PartFailureBecomesTheCompositeFailure) {
  std::string first = "ab";
  std::unique_ptr<DataReader> head(NewInMemoryDataReader(first.data(), first.size()));
  std::unique_ptr<DataReader> bad(NewInvalidDataReader(absl::DataLossError("torn"), nullptr));
  std::unique_ptr<DataReader> reader(NewCompositeDataReader({head.get(), bad.get()}, nullptr));
  char buffer[8];
  EXPECT_EQ(reader->ReadToBuffer(8, buffer), 2);
  EXPECT_EQ(reader->status(), absl::DataLossError("torn"));
  EXPECT_TRUE(reader->done());
}

TEST(CompositeDataReaderTest, ReadThroughPatternSpansParts) {
  auto reader = Compose({"--bou", "ndary\r\nbody"});
  std::string consumed;
  EXPECT_TRUE(reader->ReadThroughPattern("\r\n", &consumed));
  EXPECT_EQ(consumed, "--boundary\r\n");
  EXPECT_EQ(reader->offset(), 12);
  EXPECT_EQ(ReadAll(reader.get()), "body");
}

}  // namespace
}  // namespace zarnokapis_client
