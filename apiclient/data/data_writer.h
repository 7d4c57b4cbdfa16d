// Byte sinks of the API client library: response bodies are written into a `DataWriter`, which can
// then hand out a reader over what it received.
//
// Use: `Begin` (or let the first `Write` begin), any number of `Write`s, `End`, `NewDataReader`.
// `Clear` empties the writer for reuse. A failure status is sticky until the next `Begin` or
// `Clear`. Writers are used by one thread at a time.
#ifndef APICLIENT_DATA_DATA_WRITER_H_
#define APICLIENT_DATA_DATA_WRITER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "apiclient/data/data_reader.h"

namespace zarnokapis_client {

class DataWriter {
 public:
  DataWriter() = default;
  DataWriter(const DataWriter&) = delete;
  DataWriter& operator=(const DataWriter&) = delete;
  virtual ~DataWriter() = default;

  // Runs `callback` once the bytes written so far have been handed on; the base runs it at once.
  virtual void FlushAsync(std::function<void()> callback) { callback(); }

  void Clear();
  void Begin();
  void End();
  // Appends bytes. A negative size answers INVALID_ARGUMENT without failing the writer.
  absl::Status Write(int64_t size, const char* data);
  absl::Status Write(std::string_view data) {
    return Write(static_cast<int64_t>(data.size()), data.data());
  }
  // Copies up to `max_bytes` (everything when negative) from `reader`; a reader failure becomes
  // the writer's.
  absl::Status Write(DataReader* reader, int64_t max_bytes);
  // A new reader over what was written, owned by the caller; over a failed writer, a reader that
  // reports the failure.
  DataReader* NewDataReader(std::function<void()> deleter);

  int64_t size() const { return size_; }
  const absl::Status& status() const { return status_; }

 protected:
  virtual absl::Status DoBegin() { return absl::OkStatus(); }
  virtual absl::Status DoEnd() { return absl::OkStatus(); }
  virtual absl::Status DoClear() { return absl::OkStatus(); }
  virtual absl::Status DoWrite(int64_t size, const char* data) = 0;
  virtual DataReader* DoNewDataReader(std::function<void()> deleter) = 0;

 private:
  int64_t size_ = 0;
  bool began_ = false;
  absl::Status status_;
};

// Writes into a string: its own, or a caller's that must outlive the writer. Its readers view the
// string in place, so the string must not change while one is in use.
class StringDataWriter : public DataWriter {
 public:
  explicit StringDataWriter(std::string* target);

 protected:
  absl::Status DoBegin() override { return DoClear(); }
  absl::Status DoClear() override;
  absl::Status DoWrite(int64_t size, const char* data) override;
  DataReader* DoNewDataReader(std::function<void()> deleter) override;

 private:
  std::string owned_;
  std::string* target_;
};

DataWriter* NewStringDataWriter();
DataWriter* NewStringDataWriter(std::string* target);

}  // namespace zarnokapis_client

#endif  // APICLIENT_DATA_DATA_WRITER_H_
