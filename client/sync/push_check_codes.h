// The codes that the push task's failed checks report to the metrics delegate, one per check site.
// Never reuse or renumber a code: reports are counted by code.

#ifndef CLIENT_SYNC_PUSH_CHECK_CODES_H_
#define CLIENT_SYNC_PUSH_CHECK_CODES_H_

#include <cstdint>

namespace ombrel {
namespace sync {

enum PushCheckCode : uint32_t {
  // Selection.
  kCheckPushMaxBatchSizePositive = 0x5E160001,
  kCheckPushFirstOperationKnown = 0x5E160002,
  kCheckPushFirstOperationWithoutPredecessors = 0x5E160003,
  kCheckPushMaxBytesPositive = 0x5E160004,
  kCheckPushPayloadAfterSelection = 0x5E160005,
  kCheckPushHideAloneNotOpenEmptyFile = 0x5E160006,
  kCheckPushSuccessorFound = 0x5E160007,
  // Push contexts and streams.
  kCheckPushResumableUrlOnUpload = 0x5E160101,
  kCheckPushPairedSuccessor = 0x5E160102,
  kCheckPushPairedCreate = 0x5E160103,
  kCheckPushPairedContentUpdate = 0x5E160104,
  kCheckPushLookedUpItemHasStableId = 0x5E160105,
  kCheckPushNoMoreItemsThanContexts = 0x5E160106,
  kCheckPushContentItemNotYetSet = 0x5E160107,
  kCheckPushItemStatusRecorded = 0x5E160108,
  kCheckPushItemStatusIsFailure = 0x5E160109,
  kCheckPushContentEntryIdPositive = 0x5E16010A,
  kCheckPushContentEntryDirty = 0x5E16010B,
  // Cloud ids.
  kCheckPushFetchedAllIds = 0x5E160201,
  kCheckPushPatchedContextSucceeded = 0x5E160202,
  kCheckPushIdsMatchPatchSet = 0x5E160203,
  kCheckPushCloudIdNotEmpty = 0x5E160204,
  kCheckPushPatchedOperationQueued = 0x5E160205,
  // The batch.
  kCheckPushOperationHasItemId = 0x5E160301,
  kCheckPushOperationValid = 0x5E160302,
  kCheckPushNotContentUpdate = 0x5E160303,
  kCheckPushNotOperationValidationError = 0x5E160304,
  kCheckPushContextHasStream = 0x5E160305,
  kCheckPushCreateHasPrefetchedId = 0x5E160306,
  // Responses.
  kCheckPushResponseCount = 0x5E160401,
  kCheckPushContentOpIsContentUpdate = 0x5E160402,
  kCheckPushMissingOperationNotContentUpdate = 0x5E160403,
  kCheckPushResponseOperationQueued = 0x5E160404,
  kCheckPushResponseOperationHasItemId = 0x5E160405,
  kCheckPushUploadResponseHasItem = 0x5E160406,
  kCheckPushCloudIdNotLocal = 0x5E160407,
  kCheckPushCopyChangeHasItem = 0x5E160408,
  kCheckPushKnownResponseStatus = 0x5E160409,
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_PUSH_CHECK_CODES_H_
