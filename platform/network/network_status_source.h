// Where reports of the network going up or down come from. The Linux source listens to the
// kernel's routing socket (netlink: links and addresses); tests use FakeNetworkStatusSource.
//
// "Available" means some interface other than loopback is up and running and carries an IPv4 or
// IPv6 address.

#ifndef PLATFORM_NETWORK_NETWORK_STATUS_SOURCE_H_
#define PLATFORM_NETWORK_NETWORK_STATUS_SOURCE_H_

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace ombrel::platform {

class NetworkStatusSource {
 public:
  // Called with the availability after every change, and once with the initial state. Runs on a
  // thread of the source: owners post it to their own thread.
  using Callback = std::function<void(bool available)>;

  virtual ~NetworkStatusSource() = default;

  // Starts reporting; false when the source cannot listen. Call once.
  virtual bool Start(Callback callback) = 0;
  // Stops reporting; no callback runs after it returns. Safe to call more than once.
  virtual void Stop() = 0;
};

// Whether the machine has a usable network now, by the rule above.
bool IsNetworkAvailableNow();

// The kernel routing socket. Reports only when the availability changes.
class NetlinkNetworkStatusSource : public NetworkStatusSource {
 public:
  NetlinkNetworkStatusSource() = default;
  ~NetlinkNetworkStatusSource() override;

  bool Start(Callback callback) override;
  void Stop() override;

 private:
  void Run();

  Callback callback_;
  int netlink_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace ombrel::platform

#endif  // PLATFORM_NETWORK_NETWORK_STATUS_SOURCE_H_
