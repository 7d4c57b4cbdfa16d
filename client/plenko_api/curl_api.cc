// The curl client: its factory, the table of running jobs and the worker threads.

#include "client/plenko_api/curl_api.h"

#include <cstdlib>
#include <list>
#include <optional>

#include "absl/base/call_once.h"
#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "client/base/logging.h"
#include "client/base/thread.h"
#include "client/base/thread_checker.h"
#include "client/base/timer.h"
#include "client/common/metrics_delegate.h"
#include "client/plenko_api/curl_worker.h"

namespace ombrel {
namespace {

// With this many workers, reusing one drops every worker that is not busy.
constexpr size_t kPruneWorkerCount = 101;

void InitCurlOnce() {
  static absl::once_flag once;
  absl::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
      OMBREL_LOG(ERROR) << "curl_global_init failed";
      std::abort();
    }
  });
}

enum class WorkerState { kIdle = 0, kBusy = 1, kStopping = 2 };

// One worker thread and its curl state.
class CurlWorkerThread {
 public:
  CurlWorkerThread(const CurlCollaborators& collaborators, int64_t number)
      : collaborators_(collaborators),
        thread_(std::make_unique<Thread>("CurlWorker" + std::to_string(number), collaborators.tracer)),
        last_used_(collaborators.clock->SteadyNow()) {}

  // Stops the thread; a running transfer is woken through its queues and aborts. The curl state
  // is destroyed on the worker's own thread.
  ~CurlWorkerThread() {
    {
      absl::MutexLock lock(&mutex_);
      state_ = WorkerState::kStopping;
      if (running_ != nullptr) running_->CloseQueues();
      running_ = nullptr;
    }
    thread_->SetOnExitCallback([this] { worker_.reset(); });
    thread_->Stop();
  }

  // Takes the job when idle. Delegate executor.
  bool StartJob(const CurlOptions& options, const CurlJob& job) {
    {
      absl::MutexLock lock(&mutex_);
      if (state_ != WorkerState::kIdle) return false;
      state_ = WorkerState::kBusy;
    }
    thread_->PostTask(OMBREL_FROM_HERE,
                      [this, options, job] { StartJobOnInternalThread(options, job); });
    return true;
  }

  bool IsBusy() const {
    absl::MutexLock lock(&mutex_);
    return state_ == WorkerState::kBusy;
  }
  // Not busy and unused for longer than `idle_timeout`.
  bool IsIdleLongerThan(absl::Duration idle_timeout) const {
    absl::MutexLock lock(&mutex_);
    return state_ != WorkerState::kBusy &&
           SteadyDurationBetween(collaborators_.clock->SteadyNow(), last_used_) > idle_timeout;
  }

 private:
  void StartJobOnInternalThread(const CurlOptions& options, CurlJob job) {
    if (!thread_checker_.has_value()) thread_checker_.emplace();
    thread_checker_->AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
    if (worker_ == nullptr || !options.SameHandleSettings(worker_options_)) {
      auto fresh = std::make_unique<CurlWorker>(collaborators_);
      if (fresh->Init(options)) {
        worker_ = std::move(fresh);
        worker_options_ = options;
      } else {
        EndJob();
        FailJob(std::move(job));
        return;
      }
    }
    {
      absl::MutexLock lock(&mutex_);
      if (state_ == WorkerState::kStopping) return;
      running_ = worker_.get();
    }
    worker_->ExecuteInternal(std::move(job), [this] { EndJob(); });
  }

  void FailJob(CurlJob job) {
    collaborators_.delegate_executor->PostTask(OMBREL_FROM_HERE, [job = std::move(job)] {
      if (!*job.client_alive) return;
      job.delegate->OnResponseComplete(plenko::ds::NETWORK_TRANSPORT_ERROR);
      job.completion();
    });
  }

  void EndJob() {
    absl::MutexLock lock(&mutex_);
    if (state_ != WorkerState::kStopping) state_ = WorkerState::kIdle;
    running_ = nullptr;
    last_used_ = collaborators_.clock->SteadyNow();
  }

  const CurlCollaborators collaborators_;
  std::unique_ptr<Thread> thread_;
  // Bound to the worker's thread by the first job that runs there.
  std::optional<ThreadChecker> thread_checker_;
  std::unique_ptr<CurlWorker> worker_;
  CurlOptions worker_options_;
  mutable absl::Mutex mutex_;
  WorkerState state_ ABSL_GUARDED_BY(mutex_) = WorkerState::kIdle;
  CurlWorker* running_ ABSL_GUARDED_BY(mutex_) = nullptr;
  SteadyTimePoint last_used_ ABSL_GUARDED_BY(mutex_);
};

class CurlApiImpl : public CurlApi {
 public:
  CurlApiImpl(CurlOptions options, CurlCollaborators collaborators)
      : options_(std::move(options)),
        collaborators_(std::move(collaborators)),
        idle_timer_(collaborators_.delegate_executor) {}

  // Delegate executor. Calls already posted for this client's jobs find it gone and do nothing.
  ~CurlApiImpl() override {
    *alive_ = false;
    while (!workers_.empty()) workers_.pop_back();
  }

  bool IsValid() const override { return true; }

  void Execute(RequestContext context, std::unique_ptr<HttpDelegate> delegate) override {
    const int64_t id = next_job_id_++;
    HttpDelegate* raw_delegate = delegate.get();
    jobs_[id] = std::move(delegate);
    CurlJob job{std::move(context), raw_delegate, [this, id] { CompleteJob(id); }, alive_};
    for (auto& worker : workers_) {
      if (!worker->StartJob(options_, job)) continue;
      if (workers_.size() >= kPruneWorkerCount) {
        workers_.remove_if([](const auto& candidate) { return !candidate->IsBusy(); });
      }
      return;
    }
    workers_.push_back(std::make_unique<CurlWorkerThread>(collaborators_, worker_counter_++));
    workers_.back()->StartJob(options_, job);
  }

 private:
  void CompleteJob(int64_t id) {
    jobs_.erase(id);
    GarbageCollectIdleConnectionsSoon();
  }

  void GarbageCollectIdleConnectionsSoon() {
    idle_timer_.ScheduleOnce(options_.idle_connection_timeout + absl::Seconds(1), OMBREL_FROM_HERE,
                             [this] { CollectIdleWorkers(); });
  }

  void CollectIdleWorkers() {
    workers_.remove_if([this](const auto& worker) {
      return worker->IsIdleLongerThan(options_.idle_connection_timeout);
    });
    if (!workers_.empty()) GarbageCollectIdleConnectionsSoon();
  }

  const CurlOptions options_;
  const CurlCollaborators collaborators_;
  // False from the start of destruction on; posted calls of this client's jobs check it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  OneShotTimer idle_timer_;
  int64_t next_job_id_ = 0;
  absl::flat_hash_map<int64_t, std::unique_ptr<HttpDelegate>> jobs_;
  int64_t worker_counter_ = 0;
  std::list<std::unique_ptr<CurlWorkerThread>> workers_;
};

}  // namespace

bool CurlOptions::SameHandleSettings(const CurlOptions& other) const {
  return cacerts_path == other.cacerts_path &&
         disable_ssl_verification == other.disable_ssl_verification &&
         disable_crl_check == other.disable_crl_check && connect_timeout == other.connect_timeout &&
         inet_family == other.inet_family && proxy_authentication == other.proxy_authentication;
}

CurlHttpClientFactory::CurlHttpClientFactory(
    absl::Duration idle_connection_timeout, bool proxy_authentication,
    const PlenkoApiOptions& api_options, TaskExecutor* delegate_executor, BandwidthThrottler* throttler,
    ProxyResolverDelegate* proxy_resolver, CurlRequestObserver* request_observer,
    MetricsDelegate* metrics_delegate, Tracer* tracer, const Clock* clock)
    : idle_connection_timeout_(idle_connection_timeout),
      proxy_authentication_(proxy_authentication),
      api_options_(api_options),
      delegate_executor_(delegate_executor),
      throttler_(throttler),
      proxy_resolver_(proxy_resolver),
      request_observer_(request_observer),
      metrics_delegate_(metrics_delegate),
      tracer_(tracer),
      clock_(clock) {}

std::unique_ptr<CurlApi> CurlHttpClientFactory::Create() {
  if (metrics_delegate_ != nullptr) metrics_delegate_->RecordHttpClientCreation(OMBREL_FROM_HERE);
  InitCurlOnce();
  CurlOptions options;
  options.cacerts_path = api_options_.cacerts_path();
  options.disable_ssl_verification = api_options_.unsafe_network();
  options.disable_crl_check = api_options_.disable_crl_check();
  options.inet_family = api_options_.has_inet_family() ? api_options_.inet_family() : ANY;
  options.idle_connection_timeout = idle_connection_timeout_;
  options.proxy_authentication = proxy_authentication_;
  if (options.disable_ssl_verification) {
    // Only the local `unsafe_network` setting gets here; say so loudly every time.
    OMBREL_LOG(ERROR) << "WARNING: SSL verification disabled.";
  } else {
    OMBREL_LOG(INFO) << "SSL verification with CAcerts path: " << options.cacerts_path;
  }
  CurlCollaborators collaborators;
  collaborators.delegate_executor = delegate_executor_;
  collaborators.throttler = throttler_;
  collaborators.proxy_resolver = proxy_resolver_;
  collaborators.request_observer = request_observer_;
  collaborators.metrics_delegate = metrics_delegate_;
  collaborators.tracer = tracer_;
  collaborators.clock = clock_;
  collaborators.lookup = lookup_;
  return std::make_unique<CurlApiImpl>(std::move(options), std::move(collaborators));
}

}  // namespace ombrel
