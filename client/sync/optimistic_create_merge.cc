#include "client/sync/optimistic_create_merge.h"

#include <utility>

#include "client/base/execution_context_util.h"
#include "client/base/location.h"
#include "client/common/item_util.h"
#include "client/sync/local_store.h"

namespace ombrel {
namespace sync {

plenko::ds::Status UpdateChildren(int64_t stable_id, const std::string& old_id,
                                  const std::string& new_id,
                                  std::vector<std::unique_ptr<plenko::ds::ItemChange>>* changes,
                                  LocalStore* local_store, ExecutionContext* context) {
  LocalStore::ItemList children;
  plenko::ds::Status status =
      CallSync(&LocalStore::GetChildren, local_store, context, &children, stable_id);
  if (status != plenko::ds::SUCCESS) return status;

  std::vector<plenko::ds::Item> updated;
  updated.reserve(children.size());
  for (std::unique_ptr<plenko::ds::Item>& child : children) {
    for (std::string& parent : *child->mutable_parent()) {
      if (parent == old_id) parent = new_id;
    }
    updated.push_back(*child);
  }
  LocalStore::PersistOptions options;
  options.generate_local_title = true;
  options.file_name_uniqueness = true;
  std::vector<plenko::ds::Status> statuses;
  status = local_store->PersistItemsSync(std::move(children), options, OMBREL_FROM_HERE, context,
                                         &statuses);
  if (status != plenko::ds::SUCCESS) return status;
  for (size_t i = 0; i < updated.size() && i < statuses.size(); ++i) {
    if (statuses[i] == plenko::ds::SUCCESS)
      changes->push_back(MakeItemChangeMergingItem(updated[i]));
  }
  return CallSync0(&LocalStore::MarkStableIdAsLocal, local_store, context, stable_id, false);
}

}  // namespace sync
}  // namespace ombrel
