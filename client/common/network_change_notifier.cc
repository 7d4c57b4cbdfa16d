#include "client/common/network_change_notifier.h"

#include <utility>

namespace ombrel {

NetworkChangeNotifier::~NetworkChangeNotifier() {
  observers_.clear();
  pending_.clear();
}

void NetworkChangeNotifier::RunWhenNetworkAvailable(std::function<void()> work) {
  if (state_ != kDown) {
    work();
    return;
  }
  pending_.push_back(std::move(work));
}

void NetworkChangeNotifier::AddObserver(std::function<void(bool)> observer) {
  observers_.push_back(std::move(observer));
}

void NetworkChangeNotifier::OnNetworkChange(bool available) {
  state_ = available ? kUp : kDown;
  if (available) {
    // Moved out first: work may add more work, which then runs at once (the state is up).
    std::vector<std::function<void()>> ready = std::move(pending_);
    pending_.clear();
    for (auto& work : ready) work();
  }
  std::vector<std::function<void(bool)>> observers = std::move(observers_);
  observers_.clear();
  for (auto& observer : observers) observer(available);
  // Observers registered during the calls come first, then the earlier ones.
  observers_.insert(observers_.end(), std::make_move_iterator(observers.begin()),
                    std::make_move_iterator(observers.end()));
}

void NetworkChangeNotifier::Clear() {
  pending_.clear();
  observers_.clear();
}

}  // namespace ombrel
