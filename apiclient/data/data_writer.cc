// The writer bookkeeping (automatic begin, sticky failures, copying from readers) and the string
// writer.
#include "apiclient/data/data_writer.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "base/logging.h"

namespace zarnokapis_client {
namespace {

constexpr int64_t kCopyChunkBytes = 4096;

}  // namespace

void DataWriter::Clear() {
  size_ = 0;
  status_ = DoClear();
}

void DataWriter::Begin() {
  size_ = 0;
  status_ = DoBegin();
  began_ = status_.ok();
}

void DataWriter::End() { status_ = DoEnd(); }

absl::Status DataWriter::Write(int64_t size, const char* data) {
  if (!began_) {
    VLOG(1) << "AutoBegin";
    Begin();
  }
  if (!status_.ok()) return status_;
  if (size < 0) return absl::InvalidArgumentError("attempted negative write");
  status_ = DoWrite(size, data);
  if (!status_.ok()) return status_;
  size_ += size;
  return absl::OkStatus();
}

absl::Status DataWriter::Write(DataReader* reader, int64_t max_bytes) {
  if (!status_.ok()) return status_;
  if (!reader->done()) {
    if (max_bytes < 0) max_bytes = std::numeric_limits<int64_t>::max();
    int64_t total = reader->TotalLengthIfKnown();
    if (total >= 0 && reader->offset() >= 0) {
      max_bytes = std::min(max_bytes, total - reader->offset());
    }
    if (max_bytes > 0) {
      const int64_t chunk_size = std::min(max_bytes, kCopyChunkBytes);
      std::unique_ptr<char[]> chunk(new char[chunk_size]);
      while (status_.ok()) {
        int64_t n = reader->ReadToBuffer(std::min(chunk_size, max_bytes), chunk.get());
        if (!Write(n, chunk.get()).ok()) break;
        max_bytes -= n;
        if (max_bytes <= 0 || reader->done()) break;
      }
    }
  }
  if (!reader->ok()) status_ = reader->status();
  return status_;
}

DataReader* DataWriter::NewDataReader(std::function<void()> deleter) {
  if (!status_.ok()) {
    LOG(ERROR) << "Error from bad writer";
    return NewInvalidDataReader(status_, std::move(deleter));
  }
  return DoNewDataReader(std::move(deleter));
}

StringDataWriter::StringDataWriter(std::string* target)
    : target_(target != nullptr ? target : &owned_) {}

absl::Status StringDataWriter::DoClear() {
  target_->clear();
  return absl::OkStatus();
}

absl::Status StringDataWriter::DoWrite(int64_t size, const char* data) {
  target_->append(data, size);
  return absl::OkStatus();
}

DataReader* StringDataWriter::DoNewDataReader(std::function<void()> deleter) {
  return NewInMemoryDataReader(target_->data(), static_cast<int64_t>(target_->size()),
                               std::move(deleter));
}

DataWriter* NewStringDataWriter() { return new StringDataWriter(nullptr); }

DataWriter* NewStringDataWriter(std::string* target) { return new StringDataWriter(target); }

}  // namespace zarnokapis_client
