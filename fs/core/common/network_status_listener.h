// Whether the service's API host can be reached, and when that changes: the source of the online
// state that the platform objects of the client hub, of each account and of each mirror answer
// from and pass on to their observers.
//
// The listener watches the kernel's routing events and asks again, on its own thread
// ("NetworkStatusListenerMac"), whether the host is routable; each change of the answer is posted
// to the callback executor. `FakeNetworkStatusListener` stands in when the options ask for it.
#ifndef FS_CORE_COMMON_NETWORK_STATUS_LISTENER_H_
#define FS_CORE_COMMON_NETWORK_STATUS_LISTENER_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "fs/proto/options.pb.h"
#include "platform/network/route_check.h"

namespace ombrel {

class TaskExecutor;
class Tracer;

namespace fs {

class NetworkStatusListener {
 public:
  virtual ~NetworkStatusListener() = default;
  // Starts watching the API host of the options' backend. Once, on the owner's thread.
  virtual void Initialize(const Options& options) = 0;
  // False before `Initialize`; then true until the first check has answered, then its answer.
  // Any thread.
  virtual bool IsOnline() const = 0;
  // Receives each new online state on the callback executor; the first check's answer is not
  // delivered. Set by the owner before changes are expected.
  virtual void SetCallback(std::function<void(bool online)> callback) = 0;
};

// Always online; its `Initialize` and `SetCallback` do nothing.
class FakeNetworkStatusListener : public NetworkStatusListener {
 public:
  void Initialize(const Options&) override {}
  bool IsOnline() const override { return true; }
  void SetCallback(std::function<void(bool)>) override {}
};

// Answers whether the kernel routes to a host (an empty host: whether a default route exists).
using RouteCheck = std::function<bool(std::string_view host)>;

// The listener on the kernel's routing socket. `callback_executor` (not owned) must outlive it;
// `tracer` may be null.
std::unique_ptr<NetworkStatusListener> CreateNetworkStatusListener(TaskExecutor* callback_executor,
                                                                   Tracer* tracer);
// The same over another source of routing changes and route check (tests).
std::unique_ptr<NetworkStatusListener> CreateNetworkStatusListener(
    TaskExecutor* callback_executor, Tracer* tracer,
    std::unique_ptr<platform::RouteChangeSource> source, RouteCheck route_check);

// The host part that is watched for an API host URL: a leading "http://" or "https://" removed.
std::string ReachabilityHost(std::string_view api_host_url);

}  // namespace fs
}  // namespace ombrel

#endif  // FS_CORE_COMMON_NETWORK_STATUS_LISTENER_H_
