// Test helper: messages written in text format, for tables of requests and items. Required fields
// may be left out, as the library's own requests often leave them. Tests only.

#ifndef CLIENT_SYNC_TEXT_PROTO_FOR_TEST_H_
#define CLIENT_SYNC_TEXT_PROTO_FOR_TEST_H_

#include "client/common/text_proto_for_test.h"

namespace ombrel {
namespace sync {
namespace testing_support {

using ::ombrel::ParseTextProto;

}  // namespace testing_support
}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_TEXT_PROTO_FOR_TEST_H_
