#include "client/common/shortcut_util.h"

#include "client/base/errno_status.h"
#include "client/base/logging.h"

namespace ombrel {

plenko::ds::Status MaybePopulateShortcutTarget(const ShortcutTargetLookup& lookup,
                                               plenko::ds::Item* item) {
  if (item->mime_type() != kShortcutMimeType ||
      item->shortcut_details().target_lookup_status() != plenko::ds::ShortcutDetails::OK) {
    return plenko::ds::SUCCESS;
  }
  const int64_t target = item->shortcut_details().target_stable_id();
  if (target < 1) {
    OMBREL_LOG(ERROR) << "Invalid shortcut target stable ID";
    return plenko::ds::INVALID_STABLE_ID;
  }
  plenko::ds::ShortcutDetails* details = item->mutable_shortcut_details();
  plenko::ds::Status status = lookup(target, details->mutable_target_item());
  if (status == plenko::ds::SUCCESS) return status;
  details->set_target_lookup_status(plenko::ds::ShortcutDetails::UNRESOLVED);
  details->clear_target_item();
  if (status != plenko::ds::UNAVAILABLE_RESOURCE) {
    OMBREL_LOG(ERROR) << "Failed to get shortcut target item " << target << ": "
                      << StatusString(status);
  }
  return status;
}

}  // namespace ombrel
