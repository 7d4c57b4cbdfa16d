#include "thread/add_after_helper.h"

#include <limits>
#include <utility>

#include "base/logging.h"
#include "thread/timedcall.h"

namespace thread {

AddAfterHelper::AddAfterHelper(Executor* executor, Callback1<Closure*>* adder)
    : executor_(executor != nullptr ? executor : GetTimedCallExecutor()), adder_(adder) {
  adder_->CheckIsRepeatable();
}

AddAfterHelper::~AddAfterHelper() {
  bool shut_down;
  {
    absl::MutexLock lock(&mu_);
    shut_down = shut_down_;
  }
  if (!shut_down) Shutdown();
  {
    absl::MutexLock lock(&mu_);
    if (!pending_.empty()) {
      LOG(ERROR) << "(orlath) Something got through AddAfterHelper::ScheduleAddAfter() after "
                    "executor shut down.";
    }
  }
  delete adder_;
}

void AddAfterHelper::ScheduleAddAfter(absl::Duration delay, Closure* closure) {
  util::callback::CancellableClosure* cancellable;
  {
    absl::MutexLock lock(&mu_);
    if (shut_down_) {
      if (closure != nullptr && !closure->IsRepeatable()) delete closure;
      return;
    }
    const int64_t sequence = ++last_sequence_;
    cancellable = new util::callback::CancellableClosure(
        NewCallback(this, &AddAfterHelper::HandOver, static_cast<long long>(sequence), closure));
    auto [it, inserted] = pending_.try_emplace(sequence, cancellable);
    if (!inserted) {
      it->second = cancellable;
      LOG(ERROR) << "(orlath) Sequence number re-used. AddAfterHelper may crash if it's deleted "
                    "too soon after this.";
    }
  }
  executor_->AddAfter(delay, cancellable);
}

void AddAfterHelper::HandOver(long long sequence, Closure* closure) {
  adder_->Run(closure);
  util::callback::CancellableClosure* cancellable = nullptr;
  {
    absl::MutexLock lock(&mu_);
    auto it = pending_.find(sequence);
    if (it == pending_.end()) return;
    cancellable = it->second;
    pending_.erase(it);
  }
  cancellable->Release();
}

void AddAfterHelper::Shutdown() {
  absl::flat_hash_map<int64_t, util::callback::CancellableClosure*> moved;
  {
    absl::MutexLock lock(&mu_);
    shut_down_ = true;
    moved.swap(pending_);
  }
  for (auto& [sequence, cancellable] : moved) {
    cancellable->WaitUntil(std::numeric_limits<int64_t>::max(), /*run_if_pending=*/true);
    cancellable->Release();
  }
}

}  // namespace thread
