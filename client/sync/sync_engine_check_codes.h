// The codes that the sync engine's failed checks report to the metrics delegate, one per check
// site. Never reuse or renumber a code: reports are counted by code.

#ifndef CLIENT_SYNC_SYNC_ENGINE_CHECK_CODES_H_
#define CLIENT_SYNC_SYNC_ENGINE_CHECK_CODES_H_

#include <cstdint>

namespace ombrel {
namespace sync {

enum SyncEngineCheckCode : uint32_t {
  kCheckMergeConflictsWithoutRecreateOrder = 0x5E100001,
  kCheckPushInstancesAboveZero = 0x5E100002,
  kCheckPollRetryCountNotNegative = 0x5E100003,
  kCheckConflictHasOldItem = 0x5E100004,
  kCheckConflictHasChange = 0x5E100005,
  kCheckConflictSameVersionSameTrashed = 0x5E100006,
  kCheckConflictVersionNotLower = 0x5E100007,
  // Start-up and cache reset.
  kCheckCloudStoreInitialized = 0x5E102001,
  kCheckQueuedUploadHasEntryId = 0x5E102002,
  kCheckCreateBypassItemBuilt = 0x5E100A01,
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_SYNC_ENGINE_CHECK_CODES_H_
