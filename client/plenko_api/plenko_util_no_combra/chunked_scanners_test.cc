// The chunked-body scanners, fed with bodies split at chosen points so that delimiters and held-back
// bytes straddle Buffers and ChunkedBuffers.
#include "client/plenko_api/plenko_util_no_combra/chunked_scanners.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace ombrel {
namespace {

Buffer BufferOf(std::string_view text) {
  Buffer buffer;
  buffer.Append(text.data(), text.size());
  return buffer;
}

// `text` cut at `cuts` (ascending offsets) into Buffers; a cut listed twice makes an empty Buffer.
// Every Buffer is its own exact-size allocation, so a view reaching past one is caught by the
// address sanitizer.
std::vector<Buffer> Cut(std::string_view text, const std::vector<size_t>& cuts) {
  std::vector<Buffer> buffers;
  size_t from = 0;
  for (size_t cut : cuts) {
    buffers.push_back(BufferOf(text.substr(from, cut - from)));
    from = cut;
  }
  buffers.push_back(BufferOf(text.substr(from)));
  return buffers;
}

std::string Collect(const ChunkedImmutableData& data) {
  std::string out;
  data.ForEachChunk([&](const char* bytes, size_t length) {
    out.append(bytes, length);
    return plenko::ds::SUCCESS;
  });
  return out;
}

// Splits a stream at every occurrence of a delimiter, the way the batch parser cuts part bodies:
// each piece is a PartialChunkedBuffer per ChunkedBuffer, handed on at every flush.
class DelimiterSplitter {
 public:
  explicit DelimiterSplitter(std::string delimiter) : scanner_(std::move(delimiter)) {
    Install();
  }

  // Feeds the Buffers, `per_sequence` of them to a ChunkedBuffer.
  void Feed(std::vector<Buffer> buffers, size_t per_sequence) {
    for (size_t i = 0; i < buffers.size(); i += per_sequence) {
      auto sequence = std::make_shared<ChunkedBuffer>();
      for (size_t k = i; k < buffers.size() && k < i + per_sequence; ++k) {
        sequence->push_back(std::move(buffers[k]));
      }
      multiblock_.ParseSequence(std::move(sequence));
    }
  }

  // The pieces that ended with a delimiter.
  const std::vector<std::string>& Pieces() const { return pieces_; }

 private:
  void Install() {
    multiblock_.SetScanningMode(
        &scanner_, [this] { OnPieceEnd(); },
        [this](std::shared_ptr<ChunkedBuffer> buffer) {
          sequence_ = std::move(buffer);
          view_ = std::make_unique<PartialChunkedBuffer>(sequence_);
        },
        [this](MultiblockScanner::Position position, const char* bytes, size_t count) {
          view_->Append(position, bytes, count);
        },
        [this] {
          partial_ += Collect(*view_);
          view_ = std::make_unique<PartialChunkedBuffer>(sequence_);
        });
  }

  void OnPieceEnd() {
    pieces_.push_back(std::move(partial_));
    partial_.clear();
  }

  TextScanner scanner_;
  MultiblockScanner multiblock_;
  std::unique_ptr<PartialChunkedBuffer> view_;
  std::shared_ptr<ChunkedBuffer> sequence_;
  std::vector<std::string> pieces_;
  std::string partial_;
};

// The pieces before each delimiter.
std::vector<std::string> PlainSplit(std::string_view text, std::string_view delimiter) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (size_t at = text.find(delimiter); at != std::string_view::npos;
       at = text.find(delimiter, from)) {
    pieces.emplace_back(text.substr(from, at - from));
    from = at + delimiter.size();
  }
  return pieces;
}

struct SplitCase {
  const char* name;
  std::string text;
  std::string delimiter;
};

// Every way to cut the text into three Buffers (empty ones included), grouped one or two to a
// ChunkedBuffer, gives the same pieces as a plain search of the whole text. Each text ends with the
// delimiter, so every byte belongs to a finished piece.
TEST(MultiblockScannerTest, AnySplitGivesThePiecesOfAPlainSearch) {
  const std::vector<SplitCase> cases = {
      {"line breaks", "ab\r\ncd\r\n\r\nef\rx\r\r\n", "\r\n"},
      {"overlapping prefixes", "x---by--b---b", "--b"},
      {"boundary-like data", "a--bo--bou--boun--bound!--bound", "--bound"},
      {"self-overlapping delimiter", "aaabaaaababaaab", "aab"},
      {"delimiter only at the end", "plain\r bytes\r\n", "\r\n"},
  };
  for (const SplitCase& c : cases) {
    const std::vector<std::string> expected = PlainSplit(c.text, c.delimiter);
    for (size_t a = 0; a <= c.text.size(); ++a) {
      for (size_t b = a; b <= c.text.size(); ++b) {
        for (size_t per_sequence : {1u, 2u}) {
          DelimiterSplitter splitter(c.delimiter);
          splitter.Feed(Cut(c.text, {a, b}), per_sequence);
          EXPECT_EQ(splitter.Pieces(), expected)
              << c.name << " cut at " << a << "," << b << ", " << per_sequence << " per sequence";
        }
      }
    }
  }
}

// Length-prefixed records ("<decimal length>\r\n<bytes>"), read the way the batch parser reads a
// part with a stated length: a line as text, then a SizeScanner whose completion switches back in
// the middle of a Buffer. A bad length drops the rest of the stream.
class RecordReader {
 public:
  RecordReader() { ReadLength(); }

  void Feed(std::vector<Buffer> buffers) {
    for (Buffer& buffer : buffers) {
      auto sequence = std::make_shared<ChunkedBuffer>();
      sequence->push_back(std::move(buffer));
      multiblock_.ParseSequence(std::move(sequence));
    }
  }
  std::vector<std::string> records;

 private:
  void ReadLength() {
    multiblock_.SetScanningMode(&line_, [this] { OnLength(); }, nullptr, nullptr, nullptr);
  }
  void OnLength() {
    const std::string line = multiblock_.TakeText();
    if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) {
      multiblock_.SetSkippingMode(&rest_, nullptr);
      return;
    }
    size_.remaining = std::stoul(line);
    records.emplace_back();
    multiblock_.SetScanningMode(
        &size_, [this] { ReadLength(); }, nullptr,
        [this](MultiblockScanner::Position, const char* bytes, size_t count) {
          records.back().append(bytes, count);
        },
        nullptr);
  }

  TextScanner line_{"\r\n"};
  SizeScanner size_;
  GreedyScanner rest_;
  MultiblockScanner multiblock_;
};

TEST(MultiblockScannerTest, ModesInstalledByCompletionsTakeOverMidBuffer) {
  const std::string text = "5\r\nhello3\r\na\r\n1\r\n\rx\r\n7\r\n";
  for (size_t a = 0; a <= text.size(); ++a) {
    for (size_t b = a; b <= text.size(); ++b) {
      RecordReader reader;
      reader.Feed(Cut(text, {a, b}));
      EXPECT_EQ(reader.records, (std::vector<std::string>{"hello", "a\r\n", "\r"}))
          << "cut at " << a << "," << b;
    }
  }
}

TEST(PartialChunkedBufferTest, VisitsThePrefixThenTheRangeAndStopsAtAFailure) {
  auto sequence = std::make_shared<ChunkedBuffer>();
  sequence->push_back(BufferOf("xxab"));
  sequence->push_back(BufferOf("cd"));
  sequence->push_back(BufferOf("efyy"));
  PartialChunkedBuffer empty(sequence);
  EXPECT_EQ(Collect(empty), "");

  PartialChunkedBuffer view(sequence);
  view.Append(sequence->cend(), "--", 2);
  auto p = sequence->cbegin();
  view.Append(p, reinterpret_cast<const char*>(p->data()) + 2, 2);
  ++p;
  view.Append(p, reinterpret_cast<const char*>(p->data()), 2);
  ++p;
  view.Append(p, reinterpret_cast<const char*>(p->data()), 1);
  view.Append(p, reinterpret_cast<const char*>(p->data()) + 1, 1);
  EXPECT_EQ(Collect(view), "--abcdef");

  std::vector<std::string> visited;
  const plenko::ds::Status status = view.ForEachChunk([&](const char* bytes, size_t length) {
    visited.emplace_back(bytes, length);
    return visited.size() == 2 ? plenko::ds::TEMPORARILY_UNAVAILABLE : plenko::ds::SUCCESS;
  });
  EXPECT_EQ(status, plenko::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(visited, (std::vector<std::string>{"--", "ab"}));
}

}  // namespace
}  // namespace ombrel
