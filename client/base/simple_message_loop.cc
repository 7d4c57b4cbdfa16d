// The select() implementation of MessageLoop.

#include <errno.h>
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "client/base/clock.h"
#include "client/base/delayed_task.h"
#include "client/base/execution_context.h"
#include "client/base/logging.h"
#include "client/base/message_loop.h"
#include "client/base/thread_checker.h"

namespace ombrel {

WakeupPipe::~WakeupPipe() {
  if (read_fd_ >= 0) close(read_fd_);
  if (write_fd_ >= 0) close(write_fd_);
}

bool WakeupPipe::Open() {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    perror("pipe");
    return false;
  }
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  return true;
}

void WakeupPipe::Signal() {
  const char byte = 'M';
  for (;;) {
    if (write(write_fd_, &byte, 1) == 1) return;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    perror("write");
    std::abort();
  }
}

void WakeupPipe::Drain() {
  char buffer[256];
  for (;;) {
    if (read(read_fd_, buffer, sizeof(buffer)) >= 0) return;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) perror("read");
    return;
  }
}

namespace {

enum RunState : int32_t { kRunning = 0, kQuit = 1, kDisabled = 2 };

enum HandleEvents : int32_t { kNoEvents = 0, kReadEvents = 1, kWriteEvents = 2 };

struct HandleEntry {
  int64_t id;
  int32_t fd;
  bool once;
  int32_t events;
  std::function<void()> callback;
};

using internal::DelayedTask;
using internal::LaterDeadline;

enum class WaitResult { kOk, kBadDescriptor, kFailed };

class MessageLoopImpl final : public MessageLoop {
 public:
  MessageLoopImpl(Tracer* tracer, bool option) : MessageLoop(tracer), option_(option) {}

  bool Initialize() {
    if (!wake_pipe_.Open()) return false;
    std::lock_guard<std::mutex> lock(mu_);
    handles_.push_back(HandleEntry{++next_handle_id_, wake_pipe_.ReadFd(), false, kReadEvents, {}});
    return true;
  }

  void PostDelayedTask(absl::Duration delay, const Location& location,
                       std::function<void()> task) override {
    ScheduleWork(delay, QueuedTask{std::move(task), location, false});
  }

  ExecutionContextPool* GetExecutionContextPool() override { return pool_.get(); }

  int64_t WatchHandle(int fd, WatchMode mode, std::function<void()> callback) override;
  void UnwatchHandle(int64_t id) override;
  void Run() override;
  void Reset() override;
  void Quit() override;
  void Disable() override;
  void ClearPendingWork() override;

 protected:
  void PostRunTask(absl::Duration delay, const Location& location,
                   std::function<void()> task) override {
    ScheduleWork(delay, QueuedTask{std::move(task), location, true});
  }

 private:
  void ScheduleWork(absl::Duration delay, QueuedTask queued);
  void CheckThread(const Location& location);
  // One turn of the loop: waits for the descriptors (only polls them while tasks are queued), then
  // fills `run_list_` with the queued tasks, the due delayed tasks and the callbacks of the ready
  // descriptors, in that order. False when the loop is to stop.
  bool RunOnce();
  // Takes the handle list for the turn into `snapshot_` and says how to wait: `poll_only` while
  // tasks are queued, else until `deadline` (steady nanoseconds) when a delayed task is queued.
  // False, taking nothing, when the loop is to stop.
  bool BeginTurn(bool* poll_only, std::optional<int64_t>* deadline);
  // Waits for the turn's descriptors (fills `ready_`), unless only a wake byte could be found.
  WaitResult WaitForTurn(bool poll_only, std::optional<int64_t> deadline);
  // Ends a turn whose wait failed; true when the loop goes on (a closed descriptor was dropped).
  bool EndFailedTurn(WaitResult waited);
  // The steps of a turn after a wait, in order: take the queues (draining a wake byte that was
  // read), move the due delayed tasks to the run list, then the ready descriptors' callbacks
  // (a once-handle leaves the list), and finally give back what was not due and the handle list.
  void TakeQueuedTasks();
  void TakeDueDelayedTasks();
  void TakeReadyHandles();
  void EndTurn();
  WaitResult WaitForEvents(absl::Duration timeout);
  void DropBadDescriptors();
  // Puts the snapshot back as the handle list, followed by entries registered during the turn.
  // Both require `mu_`.
  void RestoreHandlesLocked();
  void ClearPendingWorkLocked();

  [[maybe_unused]] const bool option_;
  WakeupPipe wake_pipe_;
  std::unique_ptr<ExecutionContextPool> pool_;  // exists only while Run is active

  // Scratch state of the loop's thread, kept across turns so that turns do not allocate.
  std::vector<size_t> ready_;
  std::vector<HandleEntry> snapshot_;
  std::vector<QueuedTask> run_list_;
  std::vector<DelayedTask> due_heap_;

  // Guards everything below. A std::mutex rather than absl::Mutex: the distribution's abseil is
  // built with deadlock detection on, so every absl::Mutex::Lock also records the lock in one
  // process-wide graph under a global lock. That costs more than the rest of a post and makes the
  // posting threads and the loop contend on a lock they do not share.
  std::mutex mu_;
  bool running_ = false;
  RunState run_state_ = kRunning;
  int64_t next_handle_id_ = 0;
  std::vector<QueuedTask> immediate_;
  std::vector<DelayedTask> delayed_;  // min-heap on the deadline
  std::vector<HandleEntry> handles_;  // entry 0 is the wake pipe
  std::unique_ptr<ThreadChecker> thread_checker_;
  // The loop may block in select() and a post must write the wake byte.
  bool may_block_ = false;
  // A wake byte has been written and not yet drained; further posts need not write another.
  bool wake_pending_ = false;
};

void MessageLoopImpl::ScheduleWork(absl::Duration delay, QueuedTask queued) {
  if (!queued.task) std::abort();
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_ && run_state_ == kDisabled) {
      OMBREL_LOG(ERROR) << "Tried to ScheduleWork on a disabled MessageLoop!";
      return;
    }
    if (delay != absl::ZeroDuration()) {
      const int64_t deadline = SteadyNanos(SteadyTimePlusDuration(SteadyNow(), delay));
      delayed_.push_back(DelayedTask{std::move(queued), deadline});
      std::push_heap(delayed_.begin(), delayed_.end(), LaterDeadline);
    } else {
      immediate_.push_back(std::move(queued));
    }
    // A loop that is not about to block collects the task in its next turn without a wake byte:
    // it waits only after checking the queues under this lock. Writing one byte per post would
    // cost a system call for every task.
    wake = may_block_ && !wake_pending_;
    if (wake) wake_pending_ = true;
  }
  if (wake) wake_pipe_.Signal();
}

void MessageLoopImpl::CheckThread(const Location& location) {
  ThreadChecker* checker;
  {
    std::lock_guard<std::mutex> lock(mu_);
    checker = thread_checker_.get();
  }
  if (checker != nullptr) checker->AssertCalledOnConstructionThread(location);
}

int64_t MessageLoopImpl::WatchHandle(int fd, WatchMode mode, std::function<void()> callback) {
  CheckThread(OMBREL_FROM_HERE);
  if (fd < 0 || fd > kMaxWatchableFd) {
    OMBREL_LOG(ERROR) << "Cannot watch descriptor " << fd << ": select() supports 0.."
                      << kMaxWatchableFd;
    return -1;
  }
  if (!callback) {
    OMBREL_LOG(ERROR) << "Cannot watch descriptor " << fd << " without a callback";
    return -1;
  }
  const bool once = mode == kReadOnce || mode == kWriteOnce;
  int32_t events = kNoEvents;
  if (mode == kRead || mode == kReadOnce) events = kReadEvents;
  if (mode == kWrite || mode == kWriteOnce) events = kWriteEvents;
  int64_t id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = ++next_handle_id_;
    handles_.push_back(HandleEntry{id, fd, once, events, std::move(callback)});
  }
  wake_pipe_.Signal();
  return id;
}

void MessageLoopImpl::UnwatchHandle(int64_t id) {
  CheckThread(OMBREL_FROM_HERE);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Entry 0, the wake pipe, is never removed.
    for (size_t i = 1; i < handles_.size(); ++i) {
      if (handles_[i].id != id) continue;
      handles_[i] = std::move(handles_.back());
      handles_.pop_back();
      break;
    }
  }
  wake_pipe_.Signal();
}

void MessageLoopImpl::Run() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (run_state_ == kDisabled) {
      OMBREL_LOG(ERROR) << "Run called on a disabled MessageLoop";
      std::abort();
    }
    if (run_state_ == kQuit) {
      OMBREL_LOG(ERROR) << "Run called on MessageLoop that's already been Quit!";
      return;
    }
    if (thread_checker_) {
      thread_checker_->AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
    } else {
      thread_checker_ = std::make_unique<ThreadChecker>();
    }
    if (!running_) {
      running_ = true;
      pool_ = std::make_unique<ExecutionContextPool>();
    }
  }
  while (RunOnce()) {
    for (QueuedTask& queued : run_list_) RunQueuedTask(queued);
    run_list_.clear();
  }
  pool_.reset();
  std::lock_guard<std::mutex> lock(mu_);
  running_ = false;
  if (run_state_ == kDisabled) ClearPendingWorkLocked();
}

bool MessageLoopImpl::RunOnce() {
  bool poll_only = false;
  std::optional<int64_t> deadline;
  if (!BeginTurn(&poll_only, &deadline)) return false;
  const WaitResult waited = WaitForTurn(poll_only, deadline);
  if (waited != WaitResult::kOk) return EndFailedTurn(waited);
  TakeQueuedTasks();
  TakeDueDelayedTasks();
  TakeReadyHandles();
  EndTurn();
  return true;
}

bool MessageLoopImpl::BeginTurn(bool* poll_only, std::optional<int64_t>* deadline) {
  std::lock_guard<std::mutex> lock(mu_);
  if (immediate_.empty() && run_state_ != kRunning) return false;
  std::swap(snapshot_, handles_);
  if (!delayed_.empty()) *deadline = delayed_.front().deadline;
  // With immediate work queued the wait only polls the descriptors.
  *poll_only = !immediate_.empty();
  may_block_ = !*poll_only;
  return true;
}

WaitResult MessageLoopImpl::WaitForTurn(bool poll_only, std::optional<int64_t> deadline) {
  absl::Duration timeout = -absl::InfiniteDuration();  // No limit.
  if (poll_only) {
    timeout = absl::ZeroDuration();
  } else if (deadline) {
    timeout = std::max(absl::Nanoseconds(*deadline - SteadyNanos(SteadyNow())), absl::ZeroDuration());
  }
  ready_.clear();
  // With work already queued and no descriptor watched but the wake pipe, a poll could only find
  // a wake byte, which a later waiting turn drains (it returns at once while the byte is there).
  // Skipping it saves a system call per turn while the loop is busy.
  if (poll_only && snapshot_.size() <= 1) return WaitResult::kOk;
  return WaitForEvents(timeout);
}

bool MessageLoopImpl::EndFailedTurn(WaitResult waited) {
  if (waited == WaitResult::kBadDescriptor) {
    // A watched descriptor was closed behind the loop's back: forget it and keep serving the
    // queued tasks and the other descriptors.
    DropBadDescriptors();
  }
  std::lock_guard<std::mutex> lock(mu_);
  may_block_ = false;
  RestoreHandlesLocked();
  return waited == WaitResult::kBadDescriptor;
}

void MessageLoopImpl::TakeQueuedTasks() {
  std::lock_guard<std::mutex> lock(mu_);
  may_block_ = false;
  std::swap(run_list_, immediate_);
  std::swap(due_heap_, delayed_);
  if (run_state_ == kRunning && !ready_.empty() && ready_.front() == 0) {
    wake_pipe_.Drain();
    wake_pending_ = false;
  }
}

void MessageLoopImpl::TakeDueDelayedTasks() {
  if (due_heap_.empty()) return;
  const int64_t now = SteadyNanos(SteadyNow());
  while (!due_heap_.empty() && now >= due_heap_.front().deadline) {
    std::pop_heap(due_heap_.begin(), due_heap_.end(), LaterDeadline);
    run_list_.push_back(std::move(due_heap_.back().queued));
    due_heap_.pop_back();
  }
}

void MessageLoopImpl::TakeReadyHandles() {
  bool removed_once = false;
  for (size_t position : ready_) {
    if (position == 0) continue;
    HandleEntry& entry = snapshot_[position];
    if (entry.once) {
      run_list_.push_back(QueuedTask{std::move(entry.callback), {}, false});
      entry.callback = nullptr;
      removed_once = true;
    } else {
      run_list_.push_back(QueuedTask{entry.callback, {}, false});
    }
  }
  if (!removed_once) return;
  for (size_t i = 1; i < snapshot_.size();) {
    if (snapshot_[i].callback) {
      ++i;
      continue;
    }
    snapshot_[i] = std::move(snapshot_.back());
    snapshot_.pop_back();
  }
}

void MessageLoopImpl::EndTurn() {
  std::lock_guard<std::mutex> lock(mu_);
  if (delayed_.empty()) {
    std::swap(delayed_, due_heap_);
  } else {
    for (DelayedTask& task : due_heap_) {
      delayed_.push_back(std::move(task));
      std::push_heap(delayed_.begin(), delayed_.end(), LaterDeadline);
    }
  }
  due_heap_.clear();
  RestoreHandlesLocked();
}

void MessageLoopImpl::RestoreHandlesLocked() {
  for (HandleEntry& entry : handles_) snapshot_.push_back(std::move(entry));
  handles_.clear();
  std::swap(handles_, snapshot_);
}

WaitResult MessageLoopImpl::WaitForEvents(absl::Duration timeout) {
  fd_set read_set;
  fd_set write_set;
  FD_ZERO(&read_set);
  FD_ZERO(&write_set);
  int max_fd = 0;
  for (const HandleEntry& entry : snapshot_) {
    if (entry.events == kWriteEvents) FD_SET(entry.fd, &write_set);
    if (entry.events == kReadEvents) FD_SET(entry.fd, &read_set);
    max_fd = std::max(max_fd, entry.fd);
  }
  const int count = snapshot_.empty() ? 1 : max_fd + 1;
  timeval limit{};
  if (timeout >= absl::ZeroDuration()) limit = absl::ToTimeval(timeout);
  int ready_count;
  for (;;) {
    // select() may change the timeout it is given; retry with the original one.
    timeval attempt = limit;
    ready_count =
        select(count, &read_set, &write_set, nullptr, timeout < absl::ZeroDuration() ? nullptr : &attempt);
    if (ready_count >= 0 || errno != EINTR) break;
  }
  if (ready_count < 0) {
    if (errno == EBADF) return WaitResult::kBadDescriptor;
    perror("select");
    return WaitResult::kFailed;
  }
  if (ready_count == 0) return WaitResult::kOk;
  for (size_t i = 0; i < snapshot_.size(); ++i) {
    const HandleEntry& entry = snapshot_[i];
    if ((entry.events == kReadEvents && FD_ISSET(entry.fd, &read_set)) ||
        (entry.events == kWriteEvents && FD_ISSET(entry.fd, &write_set))) {
      ready_.push_back(i);
    }
  }
  return WaitResult::kOk;
}

void MessageLoopImpl::DropBadDescriptors() {
  for (size_t i = 1; i < snapshot_.size();) {
    const int fd = snapshot_[i].fd;
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      ++i;
      continue;
    }
    OMBREL_LOG(ERROR) << "Dropping watched descriptor " << fd << " (handle " << snapshot_[i].id
                      << "): it was closed while still being watched";
    snapshot_[i] = std::move(snapshot_.back());
    snapshot_.pop_back();
  }
}

void MessageLoopImpl::ClearPendingWorkLocked() {
  // `ready_` is the loop thread's scratch list, rebuilt every turn; it is not touched here.
  immediate_.clear();
  delayed_.clear();
  if (handles_.size() > 1) handles_.resize(1);
  if (run_state_ != kDisabled) run_state_ = kRunning;
}

void MessageLoopImpl::ClearPendingWork() {
  std::lock_guard<std::mutex> lock(mu_);
  ClearPendingWorkLocked();
}

void MessageLoopImpl::Reset() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (run_state_ != kDisabled) run_state_ = kRunning;
  }
  wake_pipe_.Signal();
}

void MessageLoopImpl::Quit() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (run_state_ != kDisabled) run_state_ = kQuit;
  }
  wake_pipe_.Signal();
}

void MessageLoopImpl::Disable() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (run_state_ != kDisabled) {
      run_state_ = kDisabled;
      if (!running_) ClearPendingWorkLocked();
    }
  }
  wake_pipe_.Signal();
}

}  // namespace

std::unique_ptr<MessageLoop> CreateMessageLoop(Tracer* tracer, bool option) {
  auto loop = std::make_unique<MessageLoopImpl>(tracer, option);
  if (!loop->Initialize()) return nullptr;
  return loop;
}

}  // namespace ombrel
