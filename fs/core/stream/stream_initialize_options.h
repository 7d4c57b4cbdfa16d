// The sync-library options of a streamed account's own library instance, filled from fixed
// choices, the start-up options, the service's feature configuration and the user's preferences;
// and the check that decides whether an item may get a shortcut from the context menu.

#ifndef FS_CORE_STREAM_STREAM_INITIALIZE_OPTIONS_H_
#define FS_CORE_STREAM_STREAM_INITIALIZE_OPTIONS_H_

#include "dataservice/proto/capability_checking.pb.h"
#include "fs/proto/options.pb.h"

namespace ombrel::fs {

// Fills `options->ombrel_options` (created when absent) with what a streamed volume needs. Fields
// no rule names keep their values. Feature values that would make no sense as divisors (a
// non-positive count of parallel push tasks, a change-log throttle under one second) are not
// used as such: the push size stays as it was and the poll rate is at most one per second.
void FillStreamInitializeOptions(Options* options);

// SUCCESS when the request's item may get a shortcut; PERMISSION_DENIED for the user's top folder,
// a machine root, a shortcut, a trashed item or a shared-store root; INVALID_ARGUMENT without an
// item.
plenko::ds::CapabilityCheckResponse CheckAddShortcutCapability(
    const plenko::ds::CapabilityCheckRequest& request);

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_STREAM_INITIALIZE_OPTIONS_H_
