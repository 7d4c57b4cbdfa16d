#include "client/sync/content_fully_cached.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "client/base/execution_context_util.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/sync/content_context_cache.h"

namespace ombrel {
namespace sync {

namespace {

struct EntryAndSize {
  int64_t entry_id = 0;
  int64_t size = 0;
};

// The item's recorded entry of its head revision with a size above 0: the current entry first,
// then the inactive ones.
std::optional<EntryAndSize> FindRevisionEntry(const plenko::ds::Item& item) {
  std::vector<LocalContentEntry> entries;
  LocalContentEntry current;
  if (LoadContentEntry(item, &current) == plenko::ds::SUCCESS && current.has_id()) {
    entries.push_back(current);
  }
  for (LocalContentEntry& entry : LoadLocalContentEntryList(item)) entries.push_back(entry);
  for (const LocalContentEntry& entry : entries) {
    if (entry.revision_id() == item.head_revision_id() && entry.revision_size() > 0) {
      return EntryAndSize{entry.id(), entry.revision_size()};
    }
  }
  return std::nullopt;
}

}  // namespace

plenko::ds::Status IsContentFullyCached(const plenko::ds::Item& item,
                                        const ContentContextCache& content_contexts,
                                        ContentCache* content_cache, bool* fully_cached,
                                        ExecutionContext* context) {
  *fully_cached = false;
  std::shared_ptr<ContentContextImpl> open = content_contexts.Find(item.stable_id());
  if (!IsContentDownloadable(item) || (open != nullptr && open->HasLocalChanges())) {
    *fully_cached = true;
    return plenko::ds::SUCCESS;
  }
  std::optional<EntryAndSize> wanted =
      open != nullptr
          ? std::optional<EntryAndSize>(
                EntryAndSize{open->content_cache_id, open->revision_cloud_content_size})
          : FindRevisionEntry(item);
  if (!wanted.has_value()) return plenko::ds::SUCCESS;
  int64_t available = 0;
  const plenko::ds::Status status =
      CallSync(&ContentCache::GetAvailableLength, content_cache, context, &available,
               wanted->entry_id, int64_t{0}, ContentCache::kRespectHoles);
  if (status == plenko::ds::UNAVAILABLE_RESOURCE) {
    available = 0;
  } else if (status != plenko::ds::SUCCESS) {
    return status;
  }
  *fully_cached = available == wanted->size;
  return plenko::ds::SUCCESS;
}

}  // namespace sync
}  // namespace ombrel
