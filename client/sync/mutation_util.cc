#include "client/sync/mutation_util.h"

#include <map>
#include <string>

#include "client/common/item_util.h"

namespace ombrel {
namespace sync {

void ApplyLocalPropertyChanges(const MutateItemRequest& request, plenko::ds::Item* item) {
  const std::string pinned_key = GetLocalPropertyKeyName(LocalPropertyKey::PINNED);
  // Ordered by key; the first entry of a key wins, as the stored form has one per key.
  std::map<std::string, plenko::ds::LocalOnlyProperty> properties;
  for (const plenko::ds::LocalOnlyProperty& property : item->property()) {
    properties.emplace(property.key(), property);
  }
  for (const plenko::ds::LocalOnlyProperty& property : request.property_to_set()) {
    properties[property.key()] = property;
  }
  for (const std::string& key : request.property_to_remove()) {
    properties.erase(key);
    if (key == pinned_key) item->mutable_offline_data()->set_available_offline(false);
  }
  item->clear_property();
  for (auto& [key, property] : properties) {
    if (key == pinned_key) {
      // Mirrors the pin: an unpin written as "pinned" false must not leave the item offline.
      item->mutable_offline_data()->set_available_offline(property.bool_value());
    }
    *item->add_property() = std::move(property);
  }
}

}  // namespace sync
}  // namespace ombrel
