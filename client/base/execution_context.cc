#include "client/base/execution_context.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include <boost/context/detail/fcontext.hpp>

#include "client/base/logging.h"

#if defined(__SANITIZE_ADDRESS__)
#define OMBREL_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OMBREL_ASAN_FIBERS 1
#endif
#endif

#if defined(OMBREL_ASAN_FIBERS)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace ombrel {

namespace fctx = boost::context::detail;

namespace {

constexpr size_t kStackBytes = 262144;

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// The whole mapping, guard page included, rounded down to whole pages.
size_t StackMappingSize() {
  static const size_t size = kStackBytes / PageSize() * PageSize();
  return size;
}

thread_local ExecutionContext* current_context = nullptr;

// The address sanitizer keeps one notion of "the current stack" per thread; every switch tells it
// which stack control moves to, or it reports false stack overflows and use-after-return.
// `StartSwitch` runs on the stack being left, `FinishSwitch` on the stack just entered.
inline void StartSwitch(void** fake_stack_save, const void* bottom, size_t size) {
#if defined(OMBREL_ASAN_FIBERS)
  __sanitizer_start_switch_fiber(fake_stack_save, bottom, size);
#else
  (void)fake_stack_save, (void)bottom, (void)size;
#endif
}

inline void FinishSwitch(void* fake_stack_save, const void** bottom_old, size_t* size_old) {
#if defined(OMBREL_ASAN_FIBERS)
  __sanitizer_finish_switch_fiber(fake_stack_save, bottom_old, size_old);
#else
  (void)fake_stack_save, (void)bottom_old, (void)size_old;
#endif
}

// A stack is reused by later runs; frames of earlier runs that never returned (the last frame of
// every run jumps away) must not leave poisoned shadow memory behind.
inline void UnpoisonStack(void* bottom, size_t size) {
#if defined(OMBREL_ASAN_FIBERS)
  ASAN_UNPOISON_MEMORY_REGION(bottom, size);
#else
  (void)bottom, (void)size;
#endif
}

}  // namespace

// The entry of every coroutine: receives the context and the continuation of the code that
// entered it.
struct ContextEntry {
  static void Start(fctx::transfer_t transfer) {
    auto* context = static_cast<ExecutionContext*>(transfer.data);
    context->caller_ = transfer.fctx;
    FinishSwitch(nullptr, &context->asan_caller_bottom_, &context->asan_caller_size_);
    context->RunInternal();
  }
};

ExecutionContext::ExecutionContext(ExecutionContextPool* pool, ThreadChecker* thread_checker)
    : pool_(pool), thread_checker_(thread_checker) {
  void* mapping = mmap(nullptr, StackMappingSize(), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) {
    OMBREL_LOG(ERROR) << "Could not map an execution-context stack";
    std::abort();
  }
  if (mprotect(mapping, PageSize(), PROT_NONE) != 0) {
    OMBREL_LOG(ERROR) << "Could not protect the guard page of an execution-context stack";
    std::abort();
  }
  stack_ = mapping;
}

ExecutionContext::~ExecutionContext() {
  if (started_ && !finished_) {
    // Let the waiting call return INTERRUPTED and the run unwind to its end.
    interrupted_ = true;
    Enter();
    if (!finished_) {
      AbortWithLocation(
          "Context did not unwind when interrupted. This is caused when Status::INTERRUPTED is "
          "swallowed by code running on the ExecutionContext stack.");
    }
  }
  UnpoisonStack(stack_, StackMappingSize());
  munmap(stack_, StackMappingSize());
}

void ExecutionContext::AbortWithLocation(const char* message) const {
  OMBREL_LOG(ERROR) << message;
  OMBREL_LOG(ERROR) << "Execution context creation/reuse location: " << location_.ToString();
  std::abort();
}

void ExecutionContext::BeforeEnter() {
  previous_ = current_context;
  current_context = this;
  previous_locals_ = SetCurrentContextLocals(&locals_);
#if defined(OMBREL_ASAN_FIBERS)
  StartSwitch(&asan_enter_fake_stack_, static_cast<char*>(stack_) + PageSize(),
              StackMappingSize() - PageSize());
#endif
}

void ExecutionContext::AfterEnter(void* self) {
  FinishSwitch(asan_enter_fake_stack_, nullptr, nullptr);
  asan_enter_fake_stack_ = nullptr;
  self_ = self;
  SetCurrentContextLocals(previous_locals_);
  current_context = previous_;
  previous_ = nullptr;
  previous_locals_ = nullptr;
}

void ExecutionContext::Enter() {
  BeforeEnter();
  AfterEnter(fctx::jump_fcontext(self_, this).fctx);
}

void ExecutionContext::RunInternal() noexcept {
  {
    // The frame that held the function may be gone once the context yields: keep it here.
    std::function<void(ExecutionContext*)> fn = std::move(pending_);
    pending_ = nullptr;
    if (pool_->context_initializer) pool_->context_initializer();
    fn(this);
    thread_checker_->AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  }
  finished_ = true;
  void* caller = caller_;
  caller_ = nullptr;
  // This stack is never returned to: tell the sanitizer to forget its fake frames.
  StartSwitch(nullptr, asan_caller_bottom_, asan_caller_size_);
  fctx::jump_fcontext(caller, nullptr);
  std::abort();  // A finished context is never entered again.
}

void ExecutionContext::RefuseYield(const Location& where) {
  if (interrupted_) {
    OMBREL_LOG(ERROR) << "Trying to yield while interrupted, execution context creation/reuse "
                         "location: "
                      << location_.ToString();
    OMBREL_LOG(ERROR) << "Yield location: " << where.ToString();
    return;
  }
  OMBREL_LOG(ERROR) << "Yield called from outside its execution context, yield location: "
                    << where.ToString();
  AbortWithLocation("A context can only be suspended by code running in it.");
}

bool ExecutionContext::BeginYield(const Location& where, YieldState* state,
                                  std::function<void()>&& after_yield) {
  thread_checker_->AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  if (interrupted_ || current_context != this) [[unlikely]] {
    RefuseYield(where);
    return false;
  }
  state->yielded = true;
  if (state->resumed) {
    if (after_yield) after_yield();
    return false;
  }
  if (after_yield) after_yield_ = std::move(after_yield);
  state->run_id = run_count_;
  suspended_on_ = state;
  StartSwitch(&asan_fake_stack_, asan_caller_bottom_, asan_caller_size_);
  return true;
}

void ExecutionContext::EndYield(void* caller) {
  FinishSwitch(asan_fake_stack_, &asan_caller_bottom_, &asan_caller_size_);
  caller_ = caller;
  suspended_on_ = nullptr;
}

bool ExecutionContext::BeginResume(YieldState* state) {
  thread_checker_->AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  state->resumed = true;
  if (!state->yielded) return false;
  // A state of a finished run, or of this run but not the wait in progress (a callback invoked
  // twice), would jump into the context at the wrong place.
  if (state->run_id != run_count_ || suspended_on_ != state) [[unlikely]] {
    AbortWithLocation(
        "Trying to resume an invalid run function that has already completed. Perhaps a callback "
        "containing the resume call is being invoked multiple times.");
  }
  BeforeEnter();
  return true;
}

void ExecutionContext::EndResume(void* self) {
  AfterEnter(self);
  OnContextLeft();
}

void ExecutionContext::CallAfterLeaving(std::function<void()> fn) { after_finish_ = std::move(fn); }

void ExecutionContext::OnContextLeftSlow() {
  thread_checker_->AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  if (!finished_) {
    std::function<void()> after_yield = std::move(after_yield_);
    after_yield_ = nullptr;
    if (after_yield) after_yield();
    return;
  }
  std::function<void()> after_finish = std::move(after_finish_);
  after_finish_ = nullptr;
  started_ = false;
  finished_ = false;
  caller_ = nullptr;
  self_ = nullptr;
  after_yield_ = nullptr;
  ++run_count_;
  interrupted_ = false;
  locals_.clear();
  previous_ = nullptr;
  pool_->idle_.push_back(this);
  if (after_finish) after_finish();
}

const std::string* ExecutionContext::GetLocal(std::string_view key) {
  return GetCurrentContextLocal(key);
}

bool ExecutionContext::SetLocal(std::string_view key, const std::string& value) {
  ContextLocals* locals = GetCurrentContextLocals();
  if (locals == nullptr) {
    OMBREL_LOG(ERROR) << "Couldn't set " << key << " to " << value
                      << " because there is no ExecutionContext";
    return false;
  }
  locals->try_emplace(std::string(key), value);
  return true;
}

ExecutionContext* ExecutionContext::Current() { return current_context; }

ExecutionContextPool::ExecutionContextPool() : thread_checker_(std::make_unique<ThreadChecker>()) {}

ExecutionContextPool::~ExecutionContextPool() { Shutdown(); }

void ExecutionContextPool::SetLoggingSubsystem(const std::string& subsystem) {
  if (subsystem.empty()) {
    context_initializer = nullptr;
    return;
  }
  context_initializer = [subsystem] { ExecutionContext::SetLocal("log:subsystem", subsystem); };
}

ExecutionContext* ExecutionContextPool::GetContext() {
  if (!idle_.empty()) {
    ExecutionContext* context = idle_.front();
    idle_.pop_front();
    return context;
  }
  contexts_.push_back(
      std::unique_ptr<ExecutionContext>(new ExecutionContext(this, thread_checker_.get())));
  return contexts_.back().get();
}

void ExecutionContextPool::Run(const Location& location,
                               std::function<void(ExecutionContext*)> fn) {
  thread_checker_->AssertCalledOnConstructionThread(location);
  if (shut_down_) return;
  ExecutionContext* context = GetContext();
  context->location_ = location;
  context->pending_ = std::move(fn);
  context->started_ = true;
  char* usable_bottom = static_cast<char*>(context->stack_) + PageSize();
  const size_t usable_size = StackMappingSize() - PageSize();
  UnpoisonStack(usable_bottom, usable_size);
  context->self_ = fctx::make_fcontext(usable_bottom + usable_size, usable_size, &ContextEntry::Start);
  context->Enter();
  context->OnContextLeft();
}

void ExecutionContextPool::Shutdown() {
  thread_checker_->AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  shut_down_ = true;
  idle_.clear();
  while (!contexts_.empty()) {
    std::unique_ptr<ExecutionContext> context = std::move(contexts_.back());
    contexts_.pop_back();
    context.reset();
  }
}

}  // namespace ombrel
