// The codes that the failed checks of the engine's start-up tasks report to the metrics delegate,
// one per check site. Never reuse or renumber a code: reports are counted by code.

#ifndef CLIENT_SYNC_STARTUP_CHECK_CODES_H_
#define CLIENT_SYNC_STARTUP_CHECK_CODES_H_

#include <cstdint>

namespace ombrel {
namespace sync {

enum StartupCheckCode : uint32_t {
  kCheckNoSchemaDowngrade = 0x5E105001,
  kCheckStartupRootIdNotEmpty = 0x5E105002,
  kCheckStartupMyPlenkoResponseCount = 0x5E105003,
  kCheckStartupMyPlenkoChangeIdPositive = 0x5E105004,
  kCheckStartupTeamPlenkoResponseCount = 0x5E105005,
  kCheckStartupTeamPlenkoChangeIdPositive = 0x5E105006,
  kCheckStartupStableIdCount = 0x5E105007,
  kCheckStartupRootStableIdPositive = 0x5E105008,
  kCheckStartupRootChangeIdKnown = 0x5E105009,
  kCheckLocalCounterNotNegative = 0x5E10500A,
  kCheckContentCacheMaxIdNotNegative = 0x5E10500B,
  kCheckQueuedCreateItemExists = 0x5E10500C,
  kCheckStaleItemsInTransaction = 0x5E10500D,
  kCheckStaleRevisionEntryId = 0x5E10500E,
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_STARTUP_CHECK_CODES_H_
