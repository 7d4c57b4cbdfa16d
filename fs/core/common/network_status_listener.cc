// The reachability listener on Linux: routing events from the kernel, route checks on the
// listener's own thread, changes delivered on the callback executor.
#include "fs/core/common/network_status_listener.h"

#include <atomic>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/base/task_executor.h"
#include "client/base/thread.h"
#include "client/common/url_util.h"

namespace ombrel::fs {
namespace {

// The callback, shared with the delivery tasks so that a task still queued on the callback
// executor never reaches into a destroyed listener.
class OnlineCallbackHolder {
 public:
  void Set(std::function<void(bool)> callback) {
    absl::MutexLock lock(&mu_);
    callback_ = std::move(callback);
  }
  void Run(bool online) {
    std::function<void(bool)> callback;
    {
      absl::MutexLock lock(&mu_);
      callback = callback_;
    }
    if (callback) callback(online);
  }

 private:
  absl::Mutex mu_;
  std::function<void(bool)> callback_ ABSL_GUARDED_BY(mu_);
};

class NetworkStatusListenerImpl : public NetworkStatusListener {
 public:
  NetworkStatusListenerImpl(TaskExecutor* callback_executor, Tracer* tracer,
                            std::unique_ptr<platform::RouteChangeSource> source,
                            RouteCheck route_check)
      : callback_executor_(callback_executor),
        thread_(std::make_unique<Thread>("NetworkStatusListenerMac", tracer)),
        source_(std::move(source)),
        route_check_(std::move(route_check)) {}

  // No routing event arrives once the source has stopped; the thread then finishes the checks
  // already queued and ends.
  ~NetworkStatusListenerImpl() override {
    source_->Stop();
    thread_->Stop();
  }

  void Initialize(const Options& options) override {
    host_ = ReachabilityHost(GetCombraHost(options.ombrel_options().plenko_api_options()));
    OMBREL_LOG(INFO) << "Setting reachability based on host " << host_;
    online_.store(true);
    thread_->PostTask(OMBREL_LOCATION("Initialize"), [this] {
      last_reported_ = route_check_(host_);
      online_.store(last_reported_);
    });
    const bool started = source_->Start([this] {
      thread_->PostTask(OMBREL_LOCATION("Initialize"), [this] { Recheck(); });
    });
    if (!started) {
      OMBREL_LOG(ERROR) << "Failed to schedule reachability schedule with loop";
    }
  }

  bool IsOnline() const override { return online_.load(); }

  void SetCallback(std::function<void(bool)> callback) override {
    callback_->Set(std::move(callback));
  }

 private:
  // On the listener's thread. Routing messages come in bursts that mostly change nothing, so only
  // a changed answer is delivered.
  void Recheck() {
    const bool online = route_check_(host_);
    online_.store(online);
    if (online == last_reported_) return;
    last_reported_ = online;
    callback_executor_->PostTask(OMBREL_LOCATION("Initialize_block_invoke"),
                                 [callback = callback_, online] {
                                   if (!online) {
                                     OMBREL_LOG(FINE) << "Network connectivity : OFFLINE";
                                   }
                                   callback->Run(online);
                                 });
  }

  TaskExecutor* const callback_executor_;
  const std::shared_ptr<OnlineCallbackHolder> callback_ = std::make_shared<OnlineCallbackHolder>();
  std::unique_ptr<Thread> thread_;
  const std::unique_ptr<platform::RouteChangeSource> source_;
  const RouteCheck route_check_;
  std::string host_;
  std::atomic<bool> online_{false};
  // The last answer of the listener's thread; used there only.
  bool last_reported_ = true;
};

}  // namespace

std::unique_ptr<NetworkStatusListener> CreateNetworkStatusListener(TaskExecutor* callback_executor,
                                                                   Tracer* tracer) {
  return CreateNetworkStatusListener(callback_executor, tracer,
                                     std::make_unique<platform::NetlinkRouteChangeSource>(),
                                     &platform::IsHostRoutable);
}

std::unique_ptr<NetworkStatusListener> CreateNetworkStatusListener(
    TaskExecutor* callback_executor, Tracer* tracer,
    std::unique_ptr<platform::RouteChangeSource> source, RouteCheck route_check) {
  return std::make_unique<NetworkStatusListenerImpl>(callback_executor, tracer, std::move(source),
                                                     std::move(route_check));
}

std::string ReachabilityHost(std::string_view api_host_url) {
  for (std::string_view scheme : {"https://", "http://"}) {
    if (api_host_url.substr(0, scheme.size()) == scheme) {
      return std::string(api_host_url.substr(scheme.size()));
    }
  }
  return std::string(api_host_url);
}

}  // namespace ombrel::fs
