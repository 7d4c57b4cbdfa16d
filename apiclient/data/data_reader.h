// Forward byte streams of the API client library: every request body is read from a `DataReader`
// and every response body is read back through one.
//
// A reader has an offset (bytes consumed so far), a total length when known, a sticky failure
// status and a done flag. A failure always sets done; the next `SetOffset` clears it. Readers are
// plain objects used by one thread at a time. None of them throws.
#ifndef APICLIENT_DATA_DATA_READER_H_
#define APICLIENT_DATA_DATA_READER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace zarnokapis_client {

class DataReader {
 public:
  DataReader(const DataReader&) = delete;
  DataReader& operator=(const DataReader&) = delete;
  // Runs the deleter, which frees whatever the reader stands on.
  virtual ~DataReader();

  // Whether the reader can seek backwards.
  virtual bool seekable() const { return false; }

  // Stores up to `max_bytes` bytes and returns how many; a source failure makes the status
  // INTERNAL and returns 0 (bytes already stored stay stored).
  int64_t ReadToBuffer(int64_t max_bytes, char* storage);
  // Appends up to `max_bytes` bytes to `append_to`; returns how many (0 on a source failure).
  int64_t ReadToString(int64_t max_bytes, std::string* append_to);
  // Moves to `position`; returns the new offset or -1. Clears an earlier failure first; a
  // backward seek also clears done. A seek past the end lands at the end.
  int64_t SetOffset(int64_t position);
  // Reads through the next occurrence of `pattern`, leaving everything read (the pattern
  // included) in `consumed`; answers whether the pattern was found. An empty pattern is found
  // at once without reading.
  bool ReadThroughPattern(std::string_view pattern, std::string* consumed);

  int64_t offset() const { return offset_; }
  // The total length, or -1 while unknown.
  int64_t TotalLengthIfKnown() const { return total_length_; }
  bool done() const { return done_; }
  bool ok() const { return status_.ok(); }
  const absl::Status& status() const { return status_; }

 protected:
  explicit DataReader(std::function<void()> deleter);

  // Stores up to `max_bytes` bytes and returns their count, or a negative number on failure. A
  // source must not answer 0 to a positive request unless it also sets done.
  virtual int64_t DoReadToBuffer(int64_t max_bytes, char* storage) = 0;
  // Moves to `position` and returns the new offset, or -1. The base cannot seek.
  virtual int64_t DoSetOffset(int64_t position);
  // Appends the bytes through the next occurrence of `pattern` to `consumed`. The base reads one
  // byte at a time through `DoReadToBuffer`, advancing the offset as it goes.
  virtual bool DoReadThroughPattern(std::string_view pattern, std::string* consumed);

  // A failure also sets done.
  void set_status(absl::Status status);
  // A total length of 0 also sets done.
  void set_total_length(int64_t length);
  void set_done(bool done) { done_ = done; }

 private:
  std::function<void()> deleter_;
  int64_t total_length_ = -1;
  int64_t offset_ = 0;
  absl::Status status_;
  bool done_ = false;
};

// A reader over a byte range that it neither copies nor owns (its deleter may free it).
class InMemoryDataReader : public DataReader {
 public:
  InMemoryDataReader(const char* data, int64_t size, std::function<void()> deleter);
  bool seekable() const override { return true; }

 protected:
  int64_t DoReadToBuffer(int64_t max_bytes, char* storage) override;
  int64_t DoSetOffset(int64_t position) override;
  // Searches the range in place. Running out of bytes without a match sets done, so that a
  // caller reading line by line can tell the end of the data from a line left open.
  bool DoReadThroughPattern(std::string_view pattern, std::string* consumed) override;

 private:
  const char* data_;
  int64_t size_;
};

// A reader that carries one failure from construction on (and so is done at once).
class InvalidDataReader : public DataReader {
 public:
  InvalidDataReader(absl::Status failure, std::function<void()> deleter);

 protected:
  int64_t DoReadToBuffer(int64_t max_bytes, char* storage) override;
  int64_t DoSetOffset(int64_t position) override;

 private:
  absl::Status failure_;
};

// Deletes `pointer` when it is not null.
template <typename T>
void DeletePointer(T* pointer) {
  delete pointer;
}

// Factories; the caller owns the new reader.
DataReader* NewInMemoryDataReader(const char* data, int64_t size);
DataReader* NewInMemoryDataReader(const char* data, int64_t size, std::function<void()> deleter);
// A reader over the string's bytes that deletes the string when it goes.
DataReader* NewInMemoryDataReader(std::string* owned);
DataReader* NewInvalidDataReader(absl::Status failure, std::function<void()> deleter);

}  // namespace zarnokapis_client

#endif  // APICLIENT_DATA_DATA_READER_H_
