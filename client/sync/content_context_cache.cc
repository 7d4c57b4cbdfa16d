#include "client/sync/content_context_cache.h"

#include <utility>

#include "client/base/logging.h"
#include "client/common/metrics_delegate.h"
#include "client/sync/content_check_codes.h"

namespace ombrel {
namespace sync {

ContentContextCache::ContentContextCache(MetricsDelegate* metrics_delegate)
    : metrics_delegate_(metrics_delegate) {}

ContentContextCache::~ContentContextCache() {
  if (!context_map_.empty()) {
    OMBREL_LOG(INFO) << context_map_.size() << " content contexts are open";
  }
}

std::shared_ptr<ContentContextImpl> ContentContextCache::Find(int64_t stable_id) const {
  auto it = context_map_.find(stable_id);
  return it == context_map_.end() ? nullptr : it->second;
}

std::shared_ptr<ContentContextImpl> ContentContextCache::Acquire(int64_t stable_id) {
  std::shared_ptr<ContentContextImpl> context = Find(stable_id);
  if (context != nullptr) ++context->open_count_;
  return context;
}

bool ContentContextCache::Register(std::shared_ptr<ContentContextImpl> context) {
  const int64_t stable_id = context->stable_id();
  const bool absent = !context_map_.contains(stable_id);
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, absent, kCheckOneContentContextPerItem)) {
    return false;
  }
  context_map_.emplace(stable_id, std::move(context));
  return true;
}

void ContentContextCache::Remove(const ContentContextImpl& context) {
  auto it = context_map_.find(context.stable_id());
  if (it != context_map_.end() && it->second.get() == &context) context_map_.erase(it);
}

void ContentContextCache::SwapStableIds(int64_t stable_id_a, int64_t stable_id_b) {
  std::shared_ptr<ContentContextImpl> a = Find(stable_id_a);
  std::shared_ptr<ContentContextImpl> b = Find(stable_id_b);
  context_map_.erase(stable_id_a);
  context_map_.erase(stable_id_b);
  if (a != nullptr) {
    a->stable_id_ = stable_id_b;
    context_map_.emplace(stable_id_b, std::move(a));
  }
  if (b != nullptr) {
    b->stable_id_ = stable_id_a;
    context_map_.emplace(stable_id_a, std::move(b));
  }
}

}  // namespace sync
}  // namespace ombrel
