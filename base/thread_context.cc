#include "base/thread_context.h"

#include <utility>

#include "absl/debugging/leak_check.h"
#include "base/per_thread.h"

namespace base {
namespace {

PerThread::Key context_key{0};

// Counting of shared part B is switched off in this program.
constexpr bool kCountPartB = false;

void DeleteContext(void* context) { delete static_cast<ThreadContext*>(context); }

void Ref(ContextSharedPartA* part) {
  if (part != nullptr) part->refs.fetch_add(1, std::memory_order_relaxed);
}
void Ref(ContextSharedPartC* part) {
  if (part != nullptr) part->refs.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

ThreadContext::ThreadContext(Mode mode) {
  if (mode == Mode::kCapture) {
    const ThreadContext* current = CurrentContext();
    CopyPlainFields(*current);
    part_a_ = current->part_a_;
    part_b_ = current->part_b_;
    part_c_ = current->part_c_;
    Ref(part_a_);
    Ref(part_c_);
  }
}

ThreadContext::ThreadContext(const ThreadContext& other) {
  CopyPlainFields(other);
  part_a_ = other.part_a_;
  part_b_ = other.part_b_;
  part_c_ = other.part_c_;
  Ref(part_a_);
  Ref(part_c_);
}

ThreadContext::~ThreadContext() {
  if (part_c_ != nullptr && part_c_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete part_c_;
  }
  if (part_a_ != nullptr) {
    number_ = part_a_->number;
    if (part_a_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete part_a_;
  }
  if (kCountPartB && part_b_ != nullptr) part_b_->refs.fetch_sub(1, std::memory_order_acq_rel);
}

ThreadContext* ThreadContext::CurrentContext() {
  PerThread::AllocateInternal(&context_key, &DeleteContext);
  void** slot = PerThread::Slot(context_key, true);
  if (*slot == nullptr) {
    // Lives until the thread exits; leak checkers must not report records of long-lived threads.
    *slot = absl::IgnoreLeak(new ThreadContext());
  }
  return static_cast<ThreadContext*>(*slot);
}

const char* ThreadContext::CurrentContextLabel() {
  if (context_key.load(std::memory_order_acquire) == 0) return nullptr;
  void** slot = PerThread::Slot(context_key, false);
  if (slot == nullptr || *slot == nullptr) return nullptr;
  return static_cast<ThreadContext*>(*slot)->label_;
}

void ThreadContext::CopyPlainFields(const ThreadContext& other) {
  first_word_ = other.first_word_;
  second_word_ = other.second_word_;
  pair_first_ = other.pair_first_;
  label_ = other.label_;
  number_ = other.number_;
  limit_ = other.limit_;
  level_ = other.level_;
}

void ThreadContext::Swap(ThreadContext& other) {
  std::swap(first_word_, other.first_word_);
  std::swap(second_word_, other.second_word_);
  std::swap(pair_first_, other.pair_first_);
  std::swap(label_, other.label_);
  std::swap(number_, other.number_);
  std::swap(part_a_, other.part_a_);
  std::swap(part_b_, other.part_b_);
  std::swap(part_c_, other.part_c_);
  std::swap(limit_, other.limit_);
  std::swap(level_, other.level_);
}

void ThreadContext::EnterContext() { Swap(*CurrentContext()); }

void ThreadContext::ExitContext() {
  ThreadContext* current = CurrentContext();
  current->CopyPlainFields(*this);
  std::swap(current->part_a_, part_a_);
  std::swap(current->part_c_, part_c_);
  current->part_b_ = part_b_;
}

}  // namespace base
