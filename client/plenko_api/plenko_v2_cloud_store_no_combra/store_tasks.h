// The tasks that carry the direct-JSON store's requests through the HTTP client: the base every
// task shares (token-bucket choice and feedback, the store reference, the access token, the
// request log) and the task of one request, which feeds its body, collects or streams its answer,
// retries after an expired token and hands the finished answer to the request's callback.
//
// Lifetime: a task is owned by the store's pipeline until it is handed to the HTTP client, which
// destroys it when the exchange ends. Every request is answered exactly once: a task destroyed
// before its answer (shutdown, a client destroyed mid-transfer, a bucket that never granted) answers
// CANCELLED from its destructor; a task whose request moved into a retry answers nothing.
//
// Threading: every call runs on the store thread; only the abort flag is shared with the client.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_STORE_TASKS_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_STORE_TASKS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/plenko_api/plenko_util_no_combra/http_request.h"
#include "client/plenko_api/plenko_util_no_combra/http_response.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"

namespace ombrel {

class PlenkoV2CloudStoreNoCombraImpl::Task : public HttpDelegate {
 public:
  enum class BucketKind { kRead, kWrite, kThumbnail };

  Task(std::shared_ptr<PlenkoV2CloudStoreNoCombraImpl> store, int attempt, int test_id);
  ~Task() override;

  // The bucket whose token the task waits for; also remembered for the feedback.
  virtual TokenBucket* GetTokenBucket() = 0;
  // Builds the request context and calls `done` with it (possibly later, on the store thread).
  virtual void CreateContext(std::function<void(RequestContext)> done) = 0;

  // The task never gives body bytes synchronously.
  int64_t OnRequestDataRequested(char* buffer, size_t capacity) override;
  void FlushReceivedDataChunksAsync(std::function<void()> callback) override;
  // Gives the chosen bucket its feedback; derived tasks go on to answer their requests.
  void OnResponseComplete(plenko::ds::Status status) override;
  bool IsOnline() const override;

  void set_access_token(std::string token) { access_token_ = std::move(token); }
  int attempt() const { return attempt_; }
  int test_id() const { return test_id_; }

 protected:
  // Chooses the bucket of `kind` and returns it (null once the store's buckets are gone).
  TokenBucket* ChooseBucket(BucketKind kind);
  // Logs the exchange at the level the store's logging switch, this file's log level and the
  // request's dump level allow; secrets (credential headers, resource keys, trace tokens,
  // upload-session URLs) never appear.
  void DumpToLog(const no_combra::HttpRequest& request, const no_combra::HttpResponse& response);
  // Whether the task still exists, for completions that a body source or consumer may call late.
  std::weak_ptr<char> alive_token() const { return alive_; }

  const std::shared_ptr<PlenkoV2CloudStoreNoCombraImpl> store_;
  std::string access_token_;

 private:
  // Whether the dump of a 401 is suppressed because the same token failed just before.
  bool SuppressRepeatedUnauthorized(int level, const no_combra::HttpResponse& response);

  std::optional<BucketKind> bucket_kind_;
  const int attempt_;
  const int test_id_;
  const std::shared_ptr<char> alive_ = std::make_shared<char>();
};

class PlenkoV2CloudStoreNoCombraImpl::SingleTask final : public Task {
 public:
  SingleTask(std::shared_ptr<PlenkoV2CloudStoreNoCombraImpl> store,
             std::unique_ptr<no_combra::HttpRequest> request, int attempt, int test_id);
  // Answers CANCELLED when the request was neither answered nor moved into a retry.
  ~SingleTask() override;

  // Thumbnails and low-priority downloads use the thumbnail bucket, other reads (GET, HEAD) the
  // read bucket, everything else the write bucket.
  TokenBucket* GetTokenBucket() override;
  void CreateContext(std::function<void(RequestContext)> done) override;
  // Never asks the body for more than what is left of the size it reported, so that a source that
  // grew meanwhile cannot send more bytes than the announced Content-Length.
  void OnRequestDataRequestedAsync(char* buffer, size_t capacity,
                                   std::function<void(size_t)> callback) override;
  void OnResponseCodeReceived(int code) override;
  void OnResponseHeaderReceived(const std::string& name, const std::string& value) override;
  void OnResponseDataChunkReceived(ChunkedBuffer chunk) override;
  void OnResponseComplete(plenko::ds::Status status) override;

 private:
  void ContinueCreateContext(uint64_t size, const std::function<void(RequestContext)>& done);
  // Fixes where the streamed bytes start: 0 for a 200 or 201; for a 206 the first byte of its
  // Content-Range, whose absence or unreadable value fails the answer (the bytes would otherwise
  // be written at the wrong place). False when the answer failed.
  bool StartStream();
  void FailStream(plenko::ds::Status status, const char* reason);
  // Whether a ranged answer ended before the last byte its Content-Range announced.
  bool EndedShort() const;
  void Answer();

  std::unique_ptr<no_combra::HttpRequest> request_;
  no_combra::HttpResponse response_;
  uint64_t body_size_ = 0;
  uint64_t body_bytes_given_ = 0;
  int64_t content_offset_ = -1;
  // One past the last byte a 206 announced; -1 when nothing was announced.
  int64_t expected_stream_end_ = -1;
  bool success_code_ = false;
  bool answered_ = false;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_STORE_TASKS_H_
