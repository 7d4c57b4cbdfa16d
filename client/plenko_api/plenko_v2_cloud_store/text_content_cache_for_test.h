// Test double: a content cache whose entries are strings held in memory, one stream per entry.
// Reads answer at once with at most 3 bytes, so that a body takes several reads; a stream can be
// told to fail its reads from an offset on.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_TEXT_CONTENT_CACHE_FOR_TEST_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_TEXT_CONTENT_CACHE_FOR_TEST_H_

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "client/base/buffer.h"
#include "client/common/storeless_content_cache.h"

namespace ombrel {

class TextContentCache : public StorelessContentCache {
 public:
  // One entry's content; reads at or after `fail_at` fail with FILE_IO_ERROR.
  struct Stream : CacheStream {
    std::string text;
    int64_t fail_at = INT64_MAX;
  };

  // `stream` holds `text`.
  explicit TextContentCache(std::string text = "") { stream.text = std::move(text); }

  // A further entry holding `text`, owned by the cache.
  Stream* AddStream(std::string text) {
    more_.emplace_back();
    more_.back().text = std::move(text);
    return &more_.back();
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
    callback(plenko::ds::SUCCESS, &stream);
  }
  void Close(CacheStream** closed, StatusCallback callback) override {
    *closed = nullptr;
    callback(plenko::ds::SUCCESS);
  }
  void Read(int64_t offset, int64_t length, CacheHolesMode, CacheStream* read,
            BufferCallback callback) override {
    const Stream& entry = *static_cast<Stream*>(read);
    if (offset >= entry.fail_at) {
      callback(plenko::ds::FILE_IO_ERROR, Buffer());
      return;
    }
    Buffer buffer;
    if (offset < static_cast<int64_t>(entry.text.size())) {
      const std::string piece = entry.text.substr(offset, std::min<int64_t>(length, 3));
      buffer.Append(piece.data(), piece.size());
    }
    callback(plenko::ds::SUCCESS, std::move(buffer));
  }
  void SetReadObserver(CacheStream*, ReadObserver) override {}
  plenko::ds::Status GetSize(CacheStream* read, int64_t* size) override {
    *size = static_cast<int64_t>(static_cast<Stream*>(read)->text.size());
    return plenko::ds::SUCCESS;
  }
  void GetEntrySize(int64_t, Int64Callback callback) override {
    callback(plenko::ds::SUCCESS, static_cast<int64_t>(stream.text.size()));
  }
  void HasEntry(int64_t, BoolCallback callback) override { callback(plenko::ds::SUCCESS, true); }
  void Write(ChunkedBuffer, int64_t, CacheStream*, WriteCallback callback) override {
    callback(plenko::ds::UNSUPPORTED, WriteResults());
  }
  void GetAvailableLength(int64_t, int64_t, CacheHolesMode, Int64Callback callback) override {
    callback(plenko::ds::SUCCESS, 0);
  }
  void GetNextAvailableRange(int64_t, int64_t, CacheHolesMode, int64_t,
                             Int64Callback callback) override {
    callback(plenko::ds::SUCCESS, -1);
  }
  bool HasDirtyCount(int64_t) override { return true; }
  bool SupportsDirtyCounts() override { return false; }
  plenko::ds::Status GetUsageBytes(int64_t* bytes) override {
    *bytes = 0;
    return plenko::ds::SUCCESS;
  }
  void GetEntryUsage(int64_t id, Int64Callback callback) override { GetEntrySize(id, callback); }
  void SetEntryContentId(int64_t, int64_t) override {}
  ContentFullyUploadedSubscriber* GetContentFullyUploadedSubscriber() override { return nullptr; }

  Stream stream;

 private:
  // A deque keeps the streams handed out where they are.
  std::deque<Stream> more_;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_TEXT_CONTENT_CACHE_FOR_TEST_H_
