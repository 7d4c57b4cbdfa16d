#include "client/sync/local_store_walks.h"

#include <string>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"

namespace ombrel {
namespace sync {

using plenko::ds::Item;
using plenko::ds::Status;

Status VisitDescendants(int64_t root, const ChildrenFunction& children, const VisitFunction& visit,
                        ChildrenCache* cache) {
  std::vector<int64_t> stack = {root};
  absl::flat_hash_set<int64_t> visited;
  while (!stack.empty()) {
    const int64_t id = stack.back();
    stack.pop_back();
    if (!visited.insert(id).second) {
      if (id == root) return plenko::ds::CYCLE_DETECTED;
      continue;
    }
    auto cached = cache->find(id);
    if (cached == cache->end()) {
      std::vector<int64_t> list;
      const Status status = children(id, &list);
      if (status != plenko::ds::SUCCESS) return status;
      cached = cache->emplace(id, std::move(list)).first;
    }
    // Copied: the visit may fill the cache, which can move its lists.
    const std::vector<int64_t> list = cached->second;
    for (int64_t child : list) {
      const Status status = visit(child);
      if (status != plenko::ds::SUCCESS) return status;
      stack.push_back(child);
    }
  }
  return plenko::ds::SUCCESS;
}

namespace {

// The target of a shortcut that pinning reaches, or nothing (SUCCESS, not visited).
bool ShortcutLeadsToFile(const Item& shortcut) {
  const plenko::ds::ShortcutDetails& details = shortcut.shortcut_details();
  return details.target_stable_id() > 0 &&
         details.target_lookup_status() == plenko::ds::ShortcutDetails::OK &&
         details.target_mime_type() != kFolderMimeType;
}

}  // namespace

Status VisitDescendantsForPinning(LocalDataSource* data_source, const Item& root,
                                  const std::function<Status(Item*)>& visitor) {
  ChildrenCache cache;
  auto children = [data_source](int64_t id, std::vector<int64_t>* out) {
    return data_source->GetChildStableIds(id, out);
  };
  auto visit = [data_source, &visitor](int64_t stable_id) -> Status {
    Item item;
    Status status = data_source->GetItemByStableId(stable_id, &item);
    if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Error getting item for id " << stable_id << ", error "
                        << "Status::" << plenko::ds::Status_Name(status);
      return status;
    }
    if (item.mime_type() != kShortcutMimeType) return visitor(&item);
    if (!ShortcutLeadsToFile(item)) return plenko::ds::SUCCESS;
    Item target;
    if (data_source->GetItemByStableId(item.shortcut_details().target_stable_id(), &target) !=
        plenko::ds::SUCCESS) {
      return plenko::ds::SUCCESS;
    }
    return visitor(&target);
  };
  return VisitDescendants(root.stable_id(), children, visit, &cache);
}

}  // namespace sync
}  // namespace ombrel
