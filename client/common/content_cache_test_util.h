// Test and benchmark harness for the disk content cache: runs a cache on its own owner and I/O
// threads and offers blocking wrappers of its asynchronous operations. Tests and benchmarks only.

#ifndef CLIENT_COMMON_CONTENT_CACHE_TEST_UTIL_H_
#define CLIENT_COMMON_CONTENT_CACHE_TEST_UTIL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "client/base/buffer.h"
#include "client/base/execution_context.h"
#include "client/base/task_executor.h"
#include "client/base/thread.h"
#include "client/common/content_cache.h"
#include "client/common/content_cache_impl.h"
#include "client/common/metrics_delegate.h"
#include "client/common/sqlite_api.h"
#include "client/proto/options.pb.h"

namespace ombrel {

// Counts failed checks instead of ending the process.
class RecordingCacheMetricsDelegate : public MetricsDelegate {
 public:
  void ReportFailedCheck(uint32_t code) override {
    absl::MutexLock lock(&mu_);
    ++failed_checks_;
    last_code_ = code;
  }
  void ReportContentCacheWriteError(int status) override {
    absl::MutexLock lock(&mu_);
    ++write_errors_;
    last_write_error_ = status;
  }
  int failed_checks() {
    absl::MutexLock lock(&mu_);
    return failed_checks_;
  }
  int write_errors() {
    absl::MutexLock lock(&mu_);
    return write_errors_;
  }
  int last_write_error() {
    absl::MutexLock lock(&mu_);
    return last_write_error_;
  }

 private:
  absl::Mutex mu_;
  int failed_checks_ = 0;
  uint32_t last_code_ = 0;
  int write_errors_ = 0;
  int last_write_error_ = 0;
};

// A disk cache on two threads of its own. Every call blocks the calling (test) thread until the
// operation has answered on the owner thread.
class ContentCacheHarness {
 public:
  static options::ContentCacheOptions DefaultOptions(const std::string& root) {
    options::ContentCacheOptions options;
    options.set_root_directory(root);
    options.set_min_duration_msec_between_evictions(0);
    return options;
  }

  ContentCacheHarness() : owner_("cache-owner", nullptr), io_("cache-io", nullptr) {
    sql::InitializeSqliteOnce();
  }

  ~ContentCacheHarness() { Stop(); }

  // Runs `f` on the owner thread and returns its result.
  template <typename F>
  auto OnOwner(F f) -> decltype(f()) {
    using R = decltype(f());
    std::optional<R> result;
    absl::Mutex mu;
    owner_.PostTask(OMBREL_FROM_HERE, [&] {
      R value = f();
      absl::MutexLock lock(&mu);
      result.emplace(std::move(value));
    });
    absl::MutexLock lock(&mu);
    mu.Await(absl::Condition(+[](std::optional<R>* r) { return r->has_value(); }, &result));
    return std::move(*result);
  }

  // Starts an operation on the owner thread with a completion callback and waits (at most
  // `timeout`) for the callback's arguments; nullopt on timeout.
  template <typename... R, typename F>
  std::optional<std::tuple<R...>> TryAwait(F start, absl::Duration timeout) {
    auto state = std::make_shared<State<R...>>();
    owner_.PostTask(OMBREL_FROM_HERE, [state, start]() mutable {
      start(std::function<void(R...)>([state](R... values) {
        absl::MutexLock lock(&state->mu);
        state->result.emplace(std::move(values)...);
      }));
    });
    absl::MutexLock lock(&state->mu);
    state->mu.AwaitWithTimeout(
        absl::Condition(+[](std::optional<std::tuple<R...>>* r) { return r->has_value(); },
                        &state->result),
        timeout);
    return std::move(state->result);
  }

  template <typename... R, typename F>
  auto Await(F start) {
    std::optional<std::tuple<R...>> result = TryAwait<R...>(std::move(start), absl::Seconds(60));
    if (!result.has_value()) std::abort();
    if constexpr (sizeof...(R) == 1) {
      return std::get<0>(std::move(*result));
    } else {
      return std::move(*result);
    }
  }

  // Creates and initialises a new cache; its Initialize status.
  plenko::ds::Status Start(const options::ContentCacheOptions& options,
                           filesystem::FilesystemInterface* disk_space = nullptr) {
    return Await<plenko::ds::Status>([&](std::function<void(plenko::ds::Status)> done) {
      cache_ = std::make_shared<ContentCacheImpl>(tracer_);
      if (disk_space != nullptr) cache_->SetDiskSpaceSourceForTest(disk_space);
      TaskExecutor* owner = owner_.GetTaskExecutor().get();
      cache_->Initialize(options, owner, io_.GetTaskExecutor().get(),
                         owner->GetExecutionContextPool(), &metrics_, nullptr, done);
    });
  }

  // The tracer handed to caches started afterwards (not owned; null: none).
  void set_tracer(Tracer* tracer) { tracer_ = tracer; }

  // Shuts the cache down and destroys it on the owner thread.
  void Stop() {
    if (cache_ == nullptr) return;
    OnOwner([this] {
      cache_->Shutdown();
      cache_.reset();
      return 0;
    });
  }

  // --- Blocking wrappers ---------------------------------------------------------------------

  std::pair<plenko::ds::Status, CacheStream*> Open(int64_t id, bool output,
                                                   ContentCache::ReadMode mode =
                                                       ContentCache::kDefault) {
    return AsPair(Await<plenko::ds::Status, CacheStream*>(
        [this, id, output, mode](std::function<void(plenko::ds::Status, CacheStream*)> done) {
          if (output) {
            cache_->OpenOutputStream(id, done);
          } else {
            cache_->OpenInputStream(id, mode, done);
          }
        }));
  }

  CacheStream* OpenOutput(int64_t id) {
    auto [status, stream] = Open(id, true);
    return status == plenko::ds::SUCCESS ? stream : nullptr;
  }

  std::pair<plenko::ds::Status, WriteResults> Write(CacheStream* stream, int64_t offset,
                                                    const std::string& bytes) {
    return AsPair(Await<plenko::ds::Status, WriteResults>(
        [this, stream, offset, bytes](std::function<void(plenko::ds::Status, WriteResults)> done) {
          ChunkedBuffer data;
          Buffer chunk;
          chunk.Append(bytes.data(), bytes.size());
          data.push_back(std::move(chunk));
          cache_->Write(std::move(data), offset, stream, done);
        }));
  }

  std::pair<plenko::ds::Status, std::string> Read(
      CacheStream* stream, int64_t offset, int64_t length,
      ContentCache::CacheHolesMode mode = ContentCache::kRespectHoles) {
    auto [status, buffer] = Await<plenko::ds::Status, Buffer>(
        [this, stream, offset, length, mode](std::function<void(plenko::ds::Status, Buffer)> done) {
          cache_->Read(offset, length, mode, stream, done);
        });
    return {status, std::string(buffer.AsStringView())};
  }

  plenko::ds::Status Truncate(CacheStream* stream, int64_t length) {
    return Await<plenko::ds::Status>(
        [this, stream, length](std::function<void(plenko::ds::Status)> done) {
          cache_->Truncate(length, stream, done);
        });
  }

  plenko::ds::Status Close(CacheStream* stream) {
    return Await<plenko::ds::Status>([this, stream](std::function<void(plenko::ds::Status)> done) {
      CacheStream* local = stream;
      cache_->Close(&local, done);
    });
  }

  // Writes `bytes` at `offset` of entry `id` through a new output stream and closes it.
  plenko::ds::Status WriteEntry(int64_t id, int64_t offset, const std::string& bytes) {
    CacheStream* stream = OpenOutput(id);
    if (stream == nullptr) return plenko::ds::GENERIC_ERROR;
    const plenko::ds::Status status = Write(stream, offset, bytes).first;
    const plenko::ds::Status closed = Close(stream);
    return status != plenko::ds::SUCCESS ? status : closed;
  }

  std::pair<plenko::ds::Status, int64_t> Int64Query(
      const std::function<void(ContentCacheImpl*, ContentCache::Int64Callback)>& query) {
    return AsPair(Await<plenko::ds::Status, int64_t>(
        [this, query](ContentCache::Int64Callback done) { query(cache_.get(), done); }));
  }

  ContentCacheImpl* cache() { return cache_.get(); }
  RecordingCacheMetricsDelegate& metrics() { return metrics_; }
  Thread& owner() { return owner_; }
  Thread& io() { return io_; }

 private:
  template <typename... R>
  struct State {
    absl::Mutex mu;
    std::optional<std::tuple<R...>> result;
  };

  template <typename A, typename B>
  static std::pair<A, B> AsPair(std::tuple<A, B> t) {
    return {std::get<0>(std::move(t)), std::get<1>(std::move(t))};
  }

  RecordingCacheMetricsDelegate metrics_;
  Thread owner_;
  Thread io_;
  std::shared_ptr<ContentCacheImpl> cache_;
  Tracer* tracer_ = nullptr;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_CONTENT_CACHE_TEST_UTIL_H_
