// A reader that concatenates other readers, used for multipart bodies. It learns where each part
// starts as it reads, so that later seeks can skip whole parts.
#ifndef APICLIENT_DATA_COMPOSITE_DATA_READER_H_
#define APICLIENT_DATA_COMPOSITE_DATA_READER_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "apiclient/data/data_reader.h"

namespace zarnokapis_client {

// Reads its parts in order. It does not own them unless its deleter frees them (see
// `MakeReaderVectorDeleter`). A part's failure becomes the composite's failure.
class CompositeDataReader : public DataReader {
 public:
  CompositeDataReader(const std::vector<DataReader*>& readers, std::function<void()> deleter);
  // True when every part could seek at construction.
  bool seekable() const override { return all_seekable_; }

 protected:
  int64_t DoReadToBuffer(int64_t max_bytes, char* storage) override;
  int64_t DoSetOffset(int64_t position) override;

 private:
  // Records that the current part ended at absolute `position` and moves to the next part.
  // False (with the status set) when that disagrees with the next part's known start.
  bool FinishCurrentPart(int64_t position);
  int64_t SeekBackward(int64_t position);
  int64_t SeekForward(int64_t position);

  std::vector<DataReader*> readers_;
  // Absolute offset at which each part's bytes begin; -1 while unknown.
  std::vector<int64_t> start_offset_;
  size_t reader_index_ = 0;
  bool all_seekable_ = true;
};

DataReader* NewCompositeDataReader(const std::vector<DataReader*>& readers,
                                   std::function<void()> deleter);
// A deleter that deletes every non-null reader of `readers`, then the vector itself.
std::function<void()> MakeReaderVectorDeleter(std::vector<DataReader*>* readers);

}  // namespace zarnokapis_client

#endif  // APICLIENT_DATA_COMPOSITE_DATA_READER_H_
