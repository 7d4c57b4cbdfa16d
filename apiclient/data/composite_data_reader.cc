// The composite reader: reading across parts, learning their start offsets, and seeking.
#include "apiclient/data/composite_data_reader.h"

#include <utility>

#include "base/logging.h"

namespace zarnokapis_client {

CompositeDataReader::CompositeDataReader(const std::vector<DataReader*>& readers,
                                         std::function<void()> deleter)
    : DataReader(std::move(deleter)), readers_(readers), start_offset_(readers.size(), -1) {
  int64_t total = 0;
  for (size_t i = 0; i < readers_.size(); ++i) {
    start_offset_[i] = total;
    if (!readers_[i]->seekable()) all_seekable_ = false;
    if (total < 0) continue;
    int64_t length = readers_[i]->TotalLengthIfKnown();
    total = length < 0 ? -1 : total + length;
  }
  if (total >= 0) set_total_length(total);
}

bool CompositeDataReader::FinishCurrentPart(int64_t position) {
  size_t next = reader_index_ + 1;
  if (next < readers_.size()) {
    if (start_offset_[next] < 0) {
      start_offset_[next] = position;
    } else if (start_offset_[next] != position) {
      set_status(absl::InternalError(
          "Start offset of next reader doesn't match next offset to read from"));
      LOG(WARNING) << "Reader " << next << " next offset: " << position
                   << ", expected: " << start_offset_[next];
      for (size_t i = 0; i < readers_.size(); ++i) {
        LOG(WARNING) << "  Reader " << i << ", offset" << start_offset_[i];
      }
      return false;
    }
  }
  ++reader_index_;
  return true;
}

int64_t CompositeDataReader::DoReadToBuffer(int64_t max_bytes, char* storage) {
  int64_t count = 0;
  while (max_bytes > 0 && reader_index_ < readers_.size() && count < max_bytes) {
    DataReader* reader = readers_[reader_index_];
    count += reader->ReadToBuffer(max_bytes - count, storage + count);
    if (!reader->ok()) {
      set_status(reader->status());
      return count;
    }
    if (!reader->done()) return count;
    if (!FinishCurrentPart(offset() + count)) return count;
  }
  if (reader_index_ >= readers_.size()) {
    set_done(readers_.empty() || readers_.back()->done());
  }
  return count;
}

int64_t CompositeDataReader::DoSetOffset(int64_t position) {
  if (readers_.empty()) {
    set_done(true);
    return 0;
  }
  if (reader_index_ >= start_offset_.size() || start_offset_[reader_index_] > position) {
    return SeekBackward(position);
  }
  return SeekForward(position);
}

// Every part after the target is rewound, including parts a forward seek stepped over without
// reading, so that reading on from the target meets each of them at its first byte.
int64_t CompositeDataReader::SeekBackward(int64_t position) {
  reader_index_ = std::min(reader_index_, readers_.size() - 1);
  while (reader_index_ > 0 && start_offset_[reader_index_] > position) {
    DataReader* reader = readers_[reader_index_];
    reader->SetOffset(0);
    if (!reader->ok()) {
      set_status(reader->status());
      return -1;
    }
    --reader_index_;
  }
  const int64_t start = start_offset_[reader_index_];
  CHECK(0 <= start);
  VLOG(1) << "REL_OFFSET=" << position - start;
  DataReader* reader = readers_[reader_index_];
  int64_t r = reader->SetOffset(position - start);
  set_done(false);
  set_status(reader->status());
  return r < 0 ? -1 : start + r;
}

int64_t CompositeDataReader::SeekForward(int64_t position) {
  for (;;) {
    while (reader_index_ + 1 < readers_.size() && start_offset_[reader_index_ + 1] > 0 &&
           start_offset_[reader_index_ + 1] < position) {
      ++reader_index_;
    }
    const int64_t start = start_offset_[reader_index_];
    const int64_t rel_offset = position - start;
    CHECK(0 <= rel_offset);
    DataReader* reader = readers_[reader_index_];
    int64_t r = reader->SetOffset(rel_offset);
    if (!reader->ok()) {
      set_status(reader->status());
      return -1;
    }
    if (r == rel_offset) return position;
    if (reader_index_ + 1 >= readers_.size()) return start + r;
    start_offset_[reader_index_ + 1] = start + r;
    ++reader_index_;
  }
}

DataReader* NewCompositeDataReader(const std::vector<DataReader*>& readers,
                                   std::function<void()> deleter) {
  return new CompositeDataReader(readers, std::move(deleter));
}

std::function<void()> MakeReaderVectorDeleter(std::vector<DataReader*>* readers) {
  return [readers] {
    for (DataReader* reader : *readers) DeletePointer(reader);
    delete readers;
  };
}

}  // namespace zarnokapis_client
