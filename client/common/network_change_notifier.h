// Remembers whether the network was last reported up or down, holds back work that needs the
// network, and tells observers about every report. Fed by the owner from the platform's network
// status source (platform/network on Linux).
//
// Threading: no lock; every call is made on the owner's thread, and work and observers run
// synchronously there, inside RunWhenNetworkAvailable and OnNetworkChange.

#ifndef CLIENT_COMMON_NETWORK_CHANGE_NOTIFIER_H_
#define CLIENT_COMMON_NETWORK_CHANGE_NOTIFIER_H_

#include <functional>
#include <vector>

namespace ombrel {

class NetworkChangeNotifier {
 public:
  NetworkChangeNotifier() = default;
  NetworkChangeNotifier(const NetworkChangeNotifier&) = delete;
  NetworkChangeNotifier& operator=(const NetworkChangeNotifier&) = delete;
  ~NetworkChangeNotifier();

  // True before any report (unknown counts as available) and after an "up" report.
  bool IsNetworkAvailable() const { return state_ != kDown; }

  // Runs `work` now unless the network was last reported down; then it waits for the next "up"
  // report.
  void RunWhenNetworkAvailable(std::function<void()> work);

  // Called on every later report; not for the current state. Kept until Clear or destruction.
  void AddObserver(std::function<void(bool)> observer);

  // A report: on "up" the waiting work runs first, in arrival order, then every observer is told.
  void OnNetworkChange(bool available);

  // Drops waiting work and observers without calling them (shutdown).
  void Clear();

 private:
  enum State { kUnknown = 0, kDown = 1, kUp = 2 };

  State state_ = kUnknown;
  std::vector<std::function<void()>> pending_;
  std::vector<std::function<void(bool)>> observers_;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_NETWORK_CHANGE_NOTIFIER_H_
