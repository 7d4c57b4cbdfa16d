// Cutting a streamed HTTP body into pieces as it arrives, without waiting for the whole body and,
// for the pieces handed on, without copying the received bytes.
//
// A body arrives as a series of ChunkedBuffers. A Scanner decides how many of the bytes offered to
// it belong to the current piece and where the piece ends: TextScanner up to a delimiter (found
// with Knuth-Morris-Pratt, so a delimiter split across any number of Buffers is found in one pass;
// bytes that may begin the delimiter are held back until they are known to be data), SizeScanner
// for a stated number of bytes, GreedyScanner for the rest of the body. MultiblockScanner runs the
// current scanner over every Buffer, hands the piece's bytes to a data callback (or collects them
// as text) and runs a completion, which installs the next scanner, when a piece ends.
// PartialChunkedBuffer collects the bytes a data callback receives into a view of the received
// Buffers, which it keeps alive.
//
// Threading: none of these lock; one caller at a time. A PartialChunkedBuffer may be read on
// another thread once it is handed on and no longer appended to.
#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_CHUNKED_SCANNERS_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_CHUNKED_SCANNERS_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/functional/function_ref.h"
#include "client/base/buffer.h"
#include "client/plenko_api/plenko_util_no_combra/chunked_immutable_data.h"

namespace ombrel {

class Scanner {
 public:
  // Receives bytes of the current piece; `held_back` bytes were held back by earlier calls and
  // come from the scanner's own copy (they equal the bytes received then).
  using Emit = absl::FunctionRef<void(const char* bytes, size_t count, bool held_back)>;

  virtual ~Scanner() = default;
  // Examines data[0, len) and emits the bytes that belong to the current piece. Returns how many
  // bytes of `data` it consumed when the piece ended within them (at least 1), or 0 when it took
  // all of them and needs more. Bytes after the returned count are not looked at.
  virtual size_t Scan(const char* data, size_t len, Emit emit) = 0;
};

// Ends the piece after a delimiter, which it consumes without emitting.
class TextScanner : public Scanner {
 public:
  // `pattern` must not be empty.
  explicit TextScanner(std::string pattern);
  // Replaces the delimiter and forgets any partial match.
  void SetPattern(std::string pattern);
  size_t Scan(const char* data, size_t len, Emit emit) override;

 private:
  std::string pattern_;
  // Knuth-Morris-Pratt failure table, optimised form: -1 means "restart after this byte".
  std::vector<int> failure_;
  // How many pattern bytes the last bytes seen match; they are held back, not yet emitted.
  size_t matched_ = 0;
};

// Ends the piece after `remaining` bytes, which its owner sets (at least 1) before installing it.
class SizeScanner : public Scanner {
 public:
  size_t Scan(const char* data, size_t len, Emit emit) override;
  size_t remaining = 0;
};

// Takes every byte; never ends a piece.
class GreedyScanner : public Scanner {
 public:
  size_t Scan(const char* data, size_t len, Emit emit) override;
};

class MultiblockScanner {
 public:
  using Position = ChunkedBuffer::const_iterator;
  // `position` is the Buffer that `bytes` lie in, or end() of the current ChunkedBuffer for bytes
  // that came with an earlier ChunkedBuffer (then `bytes` is a copy).
  using DataCallback = std::function<void(Position position, const char* bytes, size_t count)>;
  using BufferCallback = std::function<void(std::shared_ptr<ChunkedBuffer> buffer)>;

  // Installs the next piece's scanner (not owned) and callbacks. `completion` runs when the piece
  // ends; an empty one keeps the completion in use. Without a data callback the piece collects as
  // text (cleared here). When a ChunkedBuffer is being parsed, `buffer_callback` is told of it at
  // once.
  void SetScanningMode(Scanner* scanner, std::function<void()> completion,
                       BufferCallback buffer_callback, DataCallback data_callback,
                       std::function<void()> flush_callback);
  // As SetScanningMode, dropping the piece's bytes.
  void SetSkippingMode(Scanner* scanner, std::function<void()> completion);
  // Runs the installed scanners over every Buffer of `buffer`, in arrival order of the calls.
  void ParseSequence(std::shared_ptr<ChunkedBuffer> buffer);
  // The collected text, leaving it empty.
  std::string TakeText();

 private:
  void Emit(Position position, const char* bytes, size_t count, bool held_back);
  void EmitHeldBack(const char* bytes, size_t count);
  void Deliver(Position position, const char* bytes, size_t count);
  void EndPiece();
  // Moves the undelivered cursor to `buffer` (a new ChunkedBuffer), counting what was left behind.
  void StartSequence(const std::shared_ptr<ChunkedBuffer>& buffer);

  Scanner* scanner_ = nullptr;
  std::function<void()> current_completion_;
  std::function<void()> pending_completion_;
  DataCallback data_callback_;
  std::function<void()> flush_callback_;
  BufferCallback buffer_callback_;
  std::shared_ptr<ChunkedBuffer> current_;
  std::string text_;
  // The first byte neither delivered nor consumed as a delimiter. Held-back bytes are delivered
  // from here, so that they are attributed to the Buffers they really lie in: first
  // `earlier_pending_` bytes of earlier ChunkedBuffers, then `undone_` at `undone_offset_`.
  size_t earlier_pending_ = 0;
  Position undone_;
  size_t undone_offset_ = 0;
};

// A view of a range of one ChunkedBuffer's Buffers, plus copied bytes that came before it with an
// earlier ChunkedBuffer. Shares ownership of the ChunkedBuffer.
class PartialChunkedBuffer : public ChunkedImmutableData {
 public:
  explicit PartialChunkedBuffer(std::shared_ptr<ChunkedBuffer> buffer);
  // Adds bytes a data callback received: `data` lies in the Buffer at `position` right after the
  // bytes appended so far, or `position` is end() and `data` is copied.
  void Append(MultiblockScanner::Position position, const char* data, size_t length);
  plenko::ds::Status ForEachChunk(const Visitor& visitor) const override;

 private:
  std::shared_ptr<ChunkedBuffer> buffer_;
  MultiblockScanner::Position first_;
  MultiblockScanner::Position last_;
  // First byte of the range inside the first Buffer; null while the range is empty.
  const char* start_ = nullptr;
  // Bytes of the range in the last Buffer, from start_ when first and last are one Buffer.
  size_t last_length_ = 0;
  std::string prefix_;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_CHUNKED_SCANNERS_H_
