// The delegate wrapper driven from the test thread, which plays the curl worker, with a real thread
// as the delegate executor.

#include "client/plenko_api/thread_safe_http_delegate.h"

#include <gtest/gtest.h>

#include "client/base/log_capture_for_test.h"
#include "client/base/thread.h"
#include "client/common/metrics_delegate.h"
#include "client/plenko_api/curl_test_support_for_test.h"

namespace ombrel {
namespace {

class RecordingMetrics : public MetricsDelegate {
 public:
  void ReportFailedCheck(uint32_t code) override { codes.push_back(code); }
  std::vector<uint32_t> codes;
};

class ThreadSafeHttpDelegateTest : public ::testing::Test {
 protected:
  // A wrapper over `delegate_` whose completion counts into `completions_`.
  std::unique_ptr<ThreadSafeHttpDelegate> Wrap(MetricsDelegate* metrics = nullptr) {
    return std::make_unique<ThreadSafeHttpDelegate>(
        &delegate_, executor_.get(), metrics, channel_, [this] { ++completions_; }, alive_);
  }

  // Waits until the delegate executor has run everything posted so far, and what that posted in
  // turn (a completion follows its flush).
  void Drain() {
    DrainOnce();
    DrainOnce();
  }
  void DrainOnce() {
    BlockingQueue<bool> done;
    executor_->PostTask(OMBREL_FROM_HERE, [&done] { done.Push(true); });
    done.PopInternal(absl::InfiniteDuration());
  }

  static ChunkedBuffer Chunk(size_t size) {
    Buffer buffer;
    buffer.Append(std::string(size, 'd').data(), size);
    ChunkedBuffer chunk;
    chunk.push_back(std::move(buffer));
    return chunk;
  }

  std::shared_ptr<DelegateRecord> record_ = std::make_shared<DelegateRecord>();
  RecordingDelegate delegate_{record_, "body"};
  std::shared_ptr<WorkerChannel> channel_ = std::make_shared<WorkerChannel>();
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int completions_ = 0;  // delegate executor only
  Thread thread_{"delegate", nullptr};
  std::shared_ptr<TaskExecutor> executor_ = thread_.GetTaskExecutor();
};

// 40 MiB in 16 KiB blocks: the worker waits for flushes after 16 and 32 MiB and once more before
// the completion, which comes after every block.
TEST_F(ThreadSafeHttpDelegateTest, ResponseDataIsFlushedEvery16MiBAndBeforeCompletion) {
  std::unique_ptr<ThreadSafeHttpDelegate> wrapper = Wrap();
  constexpr size_t kBlock = 16 * 1024;
  for (size_t sent = 0; sent < (40u << 20); sent += kBlock) wrapper->OnResponseDataChunkReceived(Chunk(kBlock));
  Drain();
  EXPECT_EQ(record_->flushes, 2);
  wrapper->OnResponseComplete(plenko::ds::SUCCESS);
  Drain();
  EXPECT_EQ(record_->flushes, 3);
  EXPECT_EQ(record_->body.size(), 40u << 20);
  EXPECT_EQ(record_->status, plenko::ds::SUCCESS);
  EXPECT_EQ(completions_, 1);
}

TEST_F(ThreadSafeHttpDelegateTest, HeadersFollowTheirStatusCodeInOneBatch) {
  RecordingMetrics metrics;
  std::unique_ptr<ThreadSafeHttpDelegate> wrapper = Wrap(&metrics);
  wrapper->OnResponseCodeReceived(200);
  wrapper->OnResponseHeaderReceived("A", "1");
  wrapper->OnResponseHeaderReceived("B", "2");
  Drain();
  EXPECT_TRUE(record_->headers.empty());  // still buffered
  wrapper->OnResponseDataChunkReceived(Chunk(3));
  Drain();
  EXPECT_EQ(record_->headers.size(), 2u);
  EXPECT_TRUE(metrics.codes.empty());

  // A second status line while headers are buffered is a soft assertion; those headers then come
  // after the second code.
  std::shared_ptr<LogCapture> log = LogCapture::Install();
  wrapper->OnResponseHeaderReceived("C", "3");
  wrapper->OnResponseCodeReceived(404);
  wrapper->OnResponseComplete(plenko::ds::SUCCESS);
  Drain();
  EXPECT_EQ(metrics.codes, std::vector<uint32_t>{kHeaderBufferNotEmptyAssertionId});
  EXPECT_EQ(log->Count("Assertion failed: header_buffer_.empty()"), 1);
  EXPECT_EQ(record_->codes, (std::vector<int>{200, 404}));
  EXPECT_EQ(record_->headers.back().first, "C");
}

TEST_F(ThreadSafeHttpDelegateTest, CancelledRequestCompletesCancelledWhateverTheTransferSaid) {
  std::unique_ptr<ThreadSafeHttpDelegate> wrapper = Wrap();
  wrapper->OnResponseDataChunkReceived(Chunk(10));
  delegate_.Cancel();
  EXPECT_TRUE(wrapper->IsCancelled());  // one flag shared with the caller's delegate
  wrapper->OnResponseComplete(plenko::ds::SUCCESS);
  Drain();
  EXPECT_EQ(record_->status, plenko::ds::CANCELLED);
  EXPECT_EQ(record_->flushes, 1);
}

TEST_F(ThreadSafeHttpDelegateTest, AnswersComeBackThroughTheQueues) {
  std::unique_ptr<ThreadSafeHttpDelegate> wrapper = Wrap();
  char buffer[8] = {};
  EXPECT_EQ(wrapper->OnRequestDataRequested(buffer, sizeof(buffer)), 4);
  EXPECT_EQ(std::string(buffer, 4), "body");
  EXPECT_TRUE(wrapper->IsOnline());
  delegate_.online = false;
  EXPECT_FALSE(wrapper->IsOnline());
}

// With the delegate executor stopped nothing answers; closing the worker's queues (its
// destruction) releases the waits with 0 and false, and nothing reaches the delegate.
TEST_F(ThreadSafeHttpDelegateTest, ClosedQueuesReleaseWaitsWhenTheExecutorHasStopped) {
  std::unique_ptr<ThreadSafeHttpDelegate> wrapper = Wrap();
  thread_.Stop();
  Thread closer("closer", nullptr);
  closer.PostTask(OMBREL_FROM_HERE, [channel = channel_] { channel->Close(); });
  char buffer[8] = {};
  EXPECT_EQ(wrapper->OnRequestDataRequested(buffer, sizeof(buffer)), 0);
  EXPECT_FALSE(wrapper->IsOnline());
  wrapper->OnResponseComplete(plenko::ds::SUCCESS);
  EXPECT_FALSE(record_->status.has_value());
}

TEST_F(ThreadSafeHttpDelegateTest, NothingReachesTheDelegateOfADestroyedClient) {
  std::unique_ptr<ThreadSafeHttpDelegate> wrapper = Wrap();
  *alive_ = false;
  wrapper->OnResponseCodeReceived(200);
  wrapper->FlushReceivedDataChunksAsync([] {});
  Drain();
  EXPECT_TRUE(record_->codes.empty());
  EXPECT_EQ(record_->flushes, 0);
}

TEST_F(ThreadSafeHttpDelegateTest, ObserverWrapperPostsOnlyWithAnObserver) {
  RecordingObserver observer;
  ThreadSafeRequestObserver with(executor_.get(), &observer);
  ThreadSafeRequestObserver without(executor_.get(), nullptr);
  RequestContext context;
  context.url = "https://example.test/a";
  with.WillStartRequest(1, context);
  with.DidCompleteRequest(1, {200, 5});
  without.WillStartRequest(2, context);
  without.DidCompleteRequest(2, {200, 5});
  Drain();
  EXPECT_EQ(observer.started, std::vector<std::string>{"https://example.test/a"});
  ASSERT_EQ(observer.completed.size(), 1u);
  EXPECT_EQ(observer.completed[0].downloaded_bytes, 5);
}

}  // namespace
}  // namespace ombrel
