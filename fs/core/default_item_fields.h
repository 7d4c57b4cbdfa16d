// The item fields a sync-library instance of an account asks the service for by default, added
// to its start-up options by whoever starts such an instance (the stream's file system, the
// mirror).

#ifndef FS_CORE_DEFAULT_ITEM_FIELDS_H_
#define FS_CORE_DEFAULT_ITEM_FIELDS_H_

#include "client/proto/options.pb.h"
#include "fs/proto/features.pb.h"

namespace ombrel::fs {

// Appends the default item fields to `options->default_field` (the shortcut-target fields too when
// the account's `shortcut_support` is on) and the default shared-store field to
// `default_team_plenko_field`. Nothing already there is removed and nothing is deduplicated.
void AddDefaultItemFields(options::InitializeOptions* options, const CoreFeatureConfig& config);

}  // namespace ombrel::fs

#endif  // FS_CORE_DEFAULT_ITEM_FIELDS_H_
