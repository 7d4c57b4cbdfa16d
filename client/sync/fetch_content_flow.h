// The content fetch flow: downloads one contiguous byte range of an item's cloud content into the
// content cache on behalf of one or more fetch requests for that item. It starts behind the prefix
// the cache already holds, reads ahead as far as the embedder's size hint and the download
// heuristics allow, stops where it runs into content that is already cached, absorbs requests for
// nearby ranges that arrive while it runs, and answers each request as soon as the cache holds the
// request's whole range. A request is answered SUCCESS only once every byte of its range is stored
// (or the content is local, or lies past the end of the cloud revision); requests the flow did not
// cover are handed back to its caller to be fetched again.
//
// Threading: created, run and asked on the sync engine's thread; `Run` executes inside one
// execution context of the engine's pool and yields while it waits. The cloud store and the
// content cache must answer on the same thread. No locks.

#ifndef CLIENT_SYNC_FETCH_CONTENT_FLOW_H_
#define CLIENT_SYNC_FETCH_CONTENT_FLOW_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/base/tracing.h"
#include "client/sync/sync_engine_task_factory.h"
#include "client/sync/write_content_flow.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ExecutionContext;

namespace sync {

class ContentContextImpl;
struct TaskContext;

class FetchContentFlow {
 public:
  // Unanswered requests are dropped without their callbacks being called.
  virtual ~FetchContentFlow() = default;

  // Called whenever the flow starts its download or stores a chunk.
  virtual void SetDidMakeProgressCallback(std::function<void()> callback) = 0;
  // Performs the fetch once, inside `context`. On return every request has been answered, except
  // those moved into `handed_back` (only on SUCCESS: requests whose ranges the flow did not store).
  // INTERRUPTED when the context was interrupted: then no request is answered nor handed back.
  virtual plenko::ds::Status Run(std::vector<FetchContentRequest>* handed_back,
                                 ExecutionContext* context) = 0;
  // The cloud download is over or being stopped.
  virtual bool IsDownloadStopped() const = 0;
  // Absorbs the single request of `other`, a flow of the same context that has not run, when it
  // lies within one latency window of what this flow downloads. True when it did.
  virtual bool Merge(FetchContentFlow* other) = 0;
  // Appends (prefix + "_offset", start) and (prefix + "_end_offset", end) of the download range.
  virtual void AddTraceArgs(const std::string& prefix, TraceArgs* args) const = 0;
  virtual bool HasPendingRequests() const = 0;
  // No read-ahead beyond the requested range from the next received chunk on.
  virtual void StopAtDownloadLength() = 0;
  // Lowers the offset the download never goes beyond to `offset` (never raises it); returns it.
  virtual int64_t SetDownloadEndpoint(int64_t offset) = 0;
  // Unless `other` has stopped its download, the flow of the two that starts first stops where the
  // other one starts, so that two flows never download the same bytes.
  virtual void TrimOverlap(FetchContentFlow* other) = 0;
  // The flow ends CANCELLED at its next step; requests not yet stored hear CANCELLED.
  virtual void Cancel() = 0;
  // The first byte of the range the flow downloads.
  virtual int64_t download_start_offset() const = 0;
  // Answers every request with `status` (not SUCCESS) instead of running: for a flow that will
  // not run because the work before it failed.
  virtual void FailRequests(plenko::ds::Status status) = 0;
};

// The flow for `initial_request` (0 <= length < 2^63 - 1) of `content_context`, reported to the
// activity delegate as queued. `task_context` supplies the content cache, the cloud store, the
// download heuristics (required), the activity and metrics delegates, the platform, the size hint
// and the options; it and the content context are borrowed and outlive the flow.
// `fetch_context.fetch_flow_flag` asks for a download even when the context was written locally.
std::unique_ptr<FetchContentFlow> CreateFetchContentFlow(ContentContextImpl* content_context,
                                                         FetchContentContext fetch_context,
                                                         int64_t group_id,
                                                         TaskContext* task_context,
                                                         FetchContentRequest initial_request);

// The downloader through which a write completes a file's cloud content first: one fetch flow run
// for offline use that downloads even though the context holds local writes.
class FetchFlowContentDownloader : public CloudContentDownloader {
 public:
  // `task_context` is borrowed and outlives the downloader.
  explicit FetchFlowContentDownloader(TaskContext* task_context) : task_context_(task_context) {}

  plenko::ds::Status Download(ExecutionContext* execution_context, ContentContextImpl* context,
                              int64_t group_id, FetchContentRequest request,
                              std::vector<FetchContentRequest>* handed_back) override;

 private:
  TaskContext* const task_context_;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_FETCH_CONTENT_FLOW_H_
