// The chunked-body scanners.
#include "client/plenko_api/plenko_util_no_combra/chunked_scanners.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "base/logging.h"

namespace ombrel {
namespace {

const char* BytesOf(const Buffer& buffer) { return reinterpret_cast<const char*>(buffer.data()); }

}  // namespace

TextScanner::TextScanner(std::string pattern) { SetPattern(std::move(pattern)); }

void TextScanner::SetPattern(std::string pattern) {
  CHECK(!pattern.empty());
  pattern_ = std::move(pattern);
  failure_.assign(pattern_.size(), -1);
  int t = 0;
  for (size_t j = 1; j < pattern_.size(); ++j) {
    if (pattern_[j] == pattern_[t]) {
      failure_[j] = failure_[t];
    } else {
      failure_[j] = t;
      while (t >= 0 && pattern_[j] != pattern_[t]) t = failure_[t];
    }
    ++t;
  }
  matched_ = 0;
}

size_t TextScanner::Scan(const char* data, size_t len, Emit emit) {
  const size_t held = matched_;
  const size_t m = pattern_.size();
  size_t i = held;
  size_t j = 0;
  while (j < len) {
    if (i == 0) {
      // Outside any partial match only the delimiter's first byte matters: let memchr find it.
      const void* next = memchr(data + j, pattern_[0], len - j);
      if (next == nullptr) {
        j = len;
        break;
      }
      j = static_cast<size_t>(static_cast<const char*>(next) - data);
    }
    if (data[j] == pattern_[i]) {
      ++i;
      ++j;
      if (i < m) continue;
      // The delimiter ends at data[j - 1]; of it, `inside` bytes were held back.
      const size_t inside = m > j ? m - j : 0;
      if (inside < held) emit(pattern_.data(), held - inside, true);
      if (j > m) emit(data, j - m, false);
      matched_ = 0;
      return j;
    }
    const int f = failure_[i];
    if (f < 0) {
      i = 0;
      ++j;
    } else {
      i = static_cast<size_t>(f);
    }
  }
  // No delimiter: release what no longer can begin one, hold back the last `i` bytes.
  const size_t still = i > len ? i - len : 0;
  if (still < held) emit(pattern_.data(), held - still, true);
  if (i < len) emit(data, len - i, false);
  matched_ = i;
  return 0;
}

size_t SizeScanner::Scan(const char* data, size_t len, Emit emit) {
  const size_t n = std::min(remaining, len);
  const bool ends = n == remaining;
  emit(data, n, false);
  remaining -= n;
  return ends ? n : 0;
}

size_t GreedyScanner::Scan(const char* data, size_t len, Emit emit) {
  emit(data, len, false);
  return 0;
}

void MultiblockScanner::SetScanningMode(Scanner* scanner, std::function<void()> completion,
                                        BufferCallback buffer_callback, DataCallback data_callback,
                                        std::function<void()> flush_callback) {
  scanner_ = scanner;
  pending_completion_ = std::move(completion);
  buffer_callback_ = std::move(buffer_callback);
  data_callback_ = std::move(data_callback);
  flush_callback_ = std::move(flush_callback);
  if (current_ != nullptr && buffer_callback_) buffer_callback_(current_);
  text_.clear();
}

void MultiblockScanner::SetSkippingMode(Scanner* scanner, std::function<void()> completion) {
  SetScanningMode(scanner, std::move(completion), nullptr, [](Position, const char*, size_t) {},
                  nullptr);
}

void MultiblockScanner::StartSequence(const std::shared_ptr<ChunkedBuffer>& buffer) {
  if (current_ != nullptr) {
    for (Position p = undone_; p != current_->cend(); ++p) {
      earlier_pending_ += p->size() - (p == undone_ ? undone_offset_ : 0);
    }
  }
  current_ = buffer;
  undone_ = current_->cbegin();
  undone_offset_ = 0;
}

void MultiblockScanner::ParseSequence(std::shared_ptr<ChunkedBuffer> buffer) {
  StartSequence(buffer);
  if (buffer_callback_) buffer_callback_(current_);
  for (Position p = current_->cbegin(); p != current_->cend(); ++p) {
    const size_t size = p->size();
    size_t offset = 0;
    while (offset < size) {
      const char* bytes = BytesOf(*p) + offset;
      const size_t consumed =
          scanner_->Scan(bytes, size - offset, [&](const char* b, size_t n, bool held_back) {
            Emit(p, b, n, held_back);
          });
      if (consumed == 0) break;
      offset += consumed;
      earlier_pending_ = 0;
      undone_ = p;
      undone_offset_ = offset;
      EndPiece();
    }
  }
  if (flush_callback_) flush_callback_();
}

void MultiblockScanner::EndPiece() {
  if (flush_callback_) flush_callback_();
  if (pending_completion_) current_completion_ = std::exchange(pending_completion_, nullptr);
  if (current_completion_) current_completion_();
}

void MultiblockScanner::Emit(Position position, const char* bytes, size_t count, bool held_back) {
  if (held_back) return EmitHeldBack(bytes, count);
  earlier_pending_ = 0;
  undone_ = position;
  undone_offset_ = static_cast<size_t>(bytes - BytesOf(*position)) + count;
  Deliver(position, bytes, count);
}

void MultiblockScanner::EmitHeldBack(const char* bytes, size_t count) {
  // Held-back bytes are the first undelivered bytes of the stream; deliver them from the Buffers
  // they lie in, so that a view never reaches past a Buffer (only bytes of earlier ChunkedBuffers
  // are given as copies).
  while (count > 0) {
    size_t n = 0;
    if (earlier_pending_ > 0) {
      n = std::min(count, earlier_pending_);
      earlier_pending_ -= n;
      Deliver(current_->cend(), bytes, n);
    } else {
      while (undone_offset_ >= undone_->size()) {
        ++undone_;
        undone_offset_ = 0;
      }
      n = std::min(count, static_cast<size_t>(undone_->size()) - undone_offset_);
      Deliver(undone_, BytesOf(*undone_) + undone_offset_, n);
      undone_offset_ += n;
    }
    bytes += n;
    count -= n;
  }
}

void MultiblockScanner::Deliver(Position position, const char* bytes, size_t count) {
  if (!data_callback_) {
    text_.append(bytes, count);
    return;
  }
  data_callback_(position, bytes, count);
}

std::string MultiblockScanner::TakeText() { return std::exchange(text_, std::string()); }

PartialChunkedBuffer::PartialChunkedBuffer(std::shared_ptr<ChunkedBuffer> buffer)
    : buffer_(std::move(buffer)), first_(buffer_->cend()), last_(buffer_->cend()) {}

void PartialChunkedBuffer::Append(MultiblockScanner::Position position, const char* data,
                                  size_t length) {
  if (position == buffer_->cend()) {
    prefix_.append(data, length);
  } else if (start_ == nullptr) {
    first_ = last_ = position;
    start_ = data;
    last_length_ = length;
  } else if (position == last_) {
    last_length_ += length;
  } else {
    last_ = position;
    last_length_ = length;
  }
}

plenko::ds::Status PartialChunkedBuffer::ForEachChunk(const Visitor& visitor) const {
  if (!prefix_.empty()) {
    const plenko::ds::Status status = visitor(prefix_.data(), prefix_.size());
    if (status != plenko::ds::SUCCESS) return status;
  }
  if (start_ == nullptr) return plenko::ds::SUCCESS;
  if (first_ == last_) return visitor(start_, last_length_);
  const char* first_end = BytesOf(*first_) + first_->size();
  plenko::ds::Status status = visitor(start_, static_cast<size_t>(first_end - start_));
  for (auto p = std::next(first_); status == plenko::ds::SUCCESS; ++p) {
    if (p == last_) return visitor(BytesOf(*p), last_length_);
    status = visitor(BytesOf(*p), p->size());
  }
  return status;
}

}  // namespace ombrel
