// The multipart batch task of the direct-JSON store: many requests sent as one HTTP exchange whose
// body is a MIME multipart document with one embedded request per part, and whose multipart
// answer is parsed as it streams in, each embedded answer reaching its request as soon as its part
// has been read.
//
// Two forms: a plain batch (every request has at most one body part) is a POST to the batch URL
// whose parts hold whole requests with their headers; an upload batch (some request has metadata
// and content) is a PUT to the upload root whose parts hold a multipart/related body each. The
// boundaries are random per batch, so that no file content or title can end a part early or forge
// another request.
//
// Every request is answered exactly once: by its part, by the batch's own answer at completion,
// by a retry batch after an expired token, or CANCELLED when the task is destroyed first.
//
// Threading: every call runs on the store thread; only the abort flag is shared with the client.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_BATCH_TASK_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_BATCH_TASK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/plenko_api/plenko_util_no_combra/chunked_scanners.h"
#include "client/plenko_api/plenko_util_no_combra/data_provider.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/store_tasks.h"

namespace ombrel {

class PlenkoV2CloudStoreNoCombraImpl::BatchTask final : public Task {
 public:
  // The most requests one batch carries.
  static constexpr size_t kMaxRequests = 100;

  BatchTask(std::shared_ptr<PlenkoV2CloudStoreNoCombraImpl> store, int attempt, int test_id);
  // Answers CANCELLED every request still held.
  ~BatchTask() override;

  void AddRequest(std::unique_ptr<no_combra::HttpRequest> request);
  size_t size() const { return requests_.size(); }
  const no_combra::HttpRequest& request(size_t index) const { return *requests_[index]; }
  // Whether the batch goes in the upload form: some request has two or more body parts.
  bool IsUploadForm() const;
  // Takes out the requests that cannot travel in the batch's form without losing something (in the
  // upload form: requests with headers of their own, which that form drops, such as an If-Match
  // or a non-JSON content type), in queue order.
  std::vector<std::unique_ptr<no_combra::HttpRequest>> TakeUnsuitableRequests();
  std::unique_ptr<no_combra::HttpRequest> TakeRequest(size_t index);

  // Thumbnail bucket unless some request has ordinary priority; then the read bucket when every
  // request only reads, else the write bucket.
  TokenBucket* GetTokenBucket() override;
  void CreateContext(std::function<void(RequestContext)> done) override;
  void OnRequestDataRequestedAsync(char* buffer, size_t capacity,
                                   std::function<void(size_t)> callback) override;
  void OnResponseCodeReceived(int code) override;
  void OnResponseHeaderReceived(const std::string& name, const std::string& value) override;
  void OnResponseDataChunkReceived(ChunkedBuffer chunk) override;
  void OnResponseComplete(plenko::ds::Status status) override;

 private:
  // Request body.
  void OnSizesKnown(const std::vector<uint64_t>& sizes, const std::function<void(RequestContext)>& done);
  void WritePlainBody(const std::string& boundary);
  void WriteUploadBody(const std::string& boundary);
  void CutText();
  void LogRawRequest() const;
  bool NextSegment();
  void FillBody();
  void OnPartData(plenko::ds::Status status, uint64_t count, size_t asked);
  void FinishBodyPiece();

  // Answer parsing, one stage per completion of the scanner.
  void ParseSection();
  void OnDelimiterTail();
  void OnPartHeaderLine();
  void OnStatusLine();
  void OnPartResponseHeaderLine();
  void StartPartBody();
  void StreamPartBody(Scanner* body_scanner, int64_t offset);
  void HandOver();
  void OnTextBodyDone();
  void OnPartDone();
  void RegisterError(const std::string& message);
  void CollectAsText();
  // Moves every request into a new batch after an expired token, when that is still allowed.
  bool MaybeRetryAfter401();
  void AnswerHeldRequests(const no_combra::HttpResponse& response);

  std::vector<std::unique_ptr<no_combra::HttpRequest>> requests_;
  bool has_priority_request_ = false;

  std::string body_text_;
  std::vector<size_t> text_sizes_;
  size_t text_mark_ = 0;
  std::vector<uint64_t> part_sizes_;
  std::vector<no_combra::DataProvider*> providers_;
  SteadyTimePoint start_time_ = SteadyInfinitePast();
  size_t segment_ = 0;
  bool started_ = false;
  size_t text_pos_ = 0;
  size_t text_left_ = 0;
  uint64_t part_left_ = 0;
  uint64_t body_left_ = 0;
  std::function<void(size_t)> body_done_;
  char* out_pos_ = nullptr;
  char* out_start_ = nullptr;
  size_t out_room_ = 0;
  bool waiting_ = false;
  bool aborted_ = false;
  plenko::ds::Status body_failure_ = plenko::ds::SUCCESS;

  MultiblockScanner parser_;
  TextScanner line_scanner_{"\r\n"};
  // "--" and the answer's boundary: the delimiter that starts a part.
  TextScanner boundary_scanner_{"--"};
  // The same preceded by its line break, which belongs to the delimiter, not to the body before.
  TextScanner body_end_scanner_{"\r\n--"};
  SizeScanner size_scanner_;
  GreedyScanner greedy_scanner_;
  no_combra::HttpResponse response_;
  int part_index_ = -1;
  int part_counter_ = 0;
  bool part_has_length_ = false;
  std::unique_ptr<PartialChunkedBuffer> partial_;
  size_t partial_count_ = 0;
  int64_t stream_offset_ = 0;
  int final_code_ = 0;
  bool boundary_known_ = false;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_BATCH_TASK_H_
