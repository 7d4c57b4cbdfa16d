// An in-memory content cache for the upload tests of the direct-JSON store: each stream is one
// text, reads answer at once on the calling thread, and a stream can be made to fail its reads.
// Everything a store's upload does not use answers as a cache without storage.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_FAKE_CONTENT_CACHE_FOR_TEST_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_FAKE_CONTENT_CACHE_FOR_TEST_H_

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "client/common/storeless_content_cache.h"

namespace ombrel::no_combra {

class FakeContentCache : public StorelessContentCache {
 public:
  class Stream : public CacheStream {
   public:
    std::string content;
    plenko::ds::Status read_status = plenko::ds::SUCCESS;
    int reads = 0;
  };

  Stream* AddStream(std::string content) {
    streams_.push_back(std::make_unique<Stream>());
    streams_.back()->content = std::move(content);
    return streams_.back().get();
  }

  void Read(int64_t offset, int64_t length, CacheHolesMode, CacheStream* stream,
            BufferCallback callback) override {
    auto* text = static_cast<Stream*>(stream);
    ++text->reads;
    Buffer buffer;
    if (text->read_status != plenko::ds::SUCCESS) {
      callback(text->read_status, std::move(buffer));
      return;
    }
    const size_t start = std::min<size_t>(static_cast<size_t>(offset), text->content.size());
    const size_t count = std::min<size_t>(static_cast<size_t>(length), text->content.size() - start);
    buffer.Append(text->content.data() + start, count);
    callback(plenko::ds::SUCCESS, std::move(buffer));
  }

  void Initialize(const options::ContentCacheOptions&, TaskExecutor*, TaskExecutor*,
                  ExecutionContextPool*, MetricsDelegate*, StructuredLogger*,
                  StatusCallback callback) override {
    callback(plenko::ds::SUCCESS);
  }
  void OpenOutputStream(int64_t, StreamCallback callback) override {
    callback(plenko::ds::UNSUPPORTED, nullptr);
  }
  void OpenInputStream(int64_t, ReadMode, StreamCallback callback) override {
    callback(plenko::ds::UNSUPPORTED, nullptr);
  }
  void Close(CacheStream** stream, StatusCallback callback) override {
    *stream = nullptr;
    callback(plenko::ds::SUCCESS);
  }
  void SetReadObserver(CacheStream*, ReadObserver) override {}
  plenko::ds::Status GetSize(CacheStream* stream, int64_t* size) override {
    *size = static_cast<int64_t>(static_cast<Stream*>(stream)->content.size());
    return plenko::ds::SUCCESS;
  }
  void GetEntrySize(int64_t, Int64Callback callback) override { callback(plenko::ds::SUCCESS, 0); }
  void HasEntry(int64_t, BoolCallback callback) override { callback(plenko::ds::SUCCESS, false); }
  void Write(ChunkedBuffer, int64_t, CacheStream*, WriteCallback callback) override {
    callback(plenko::ds::UNSUPPORTED, WriteResults());
  }
  void GetAvailableLength(int64_t, int64_t, CacheHolesMode, Int64Callback callback) override {
    callback(plenko::ds::SUCCESS, 0);
  }
  void GetNextAvailableRange(int64_t, int64_t offset, CacheHolesMode, int64_t,
                             Int64Callback callback) override {
    callback(plenko::ds::SUCCESS, offset);
  }
  bool HasDirtyCount(int64_t) override { return false; }
  bool SupportsDirtyCounts() override { return false; }
  plenko::ds::Status GetUsageBytes(int64_t* bytes) override {
    *bytes = 0;
    return plenko::ds::SUCCESS;
  }
  void GetEntryUsage(int64_t, Int64Callback callback) override { callback(plenko::ds::SUCCESS, 0); }
  void SetEntryContentId(int64_t, int64_t) override {}
  ContentFullyUploadedSubscriber* GetContentFullyUploadedSubscriber() override { return nullptr; }

 private:
  std::vector<std::unique_ptr<Stream>> streams_;
};

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_FAKE_CONTENT_CACHE_FOR_TEST_H_
