// The codes that the failed checks of the engine's content operations and of the content registry
// report to the metrics delegate, one per check site. Never reuse or renumber a code: reports are
// counted by code.

#ifndef CLIENT_SYNC_CONTENT_CHECK_CODES_H_
#define CLIENT_SYNC_CONTENT_CHECK_CODES_H_

#include <cstdint>

namespace ombrel {
namespace sync {

enum ContentCheckCode : uint32_t {
  kCheckOneContentContextPerItem = 0x5E150001,
  kCheckFileExistsOnlyForPrefetch = 0x5E150002,
  kCheckShortReadOnlyAtEnd = 0x5E150003,
  kCheckReadNotLongerThanAsked = 0x5E150004,
  kCheckWriteBufferStartOffset = 0x5E150005,
  kCheckDivergentItemsNotEmpty = 0x5E150006,
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_CONTENT_CHECK_CODES_H_
