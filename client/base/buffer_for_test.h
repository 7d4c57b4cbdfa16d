// Test helper: a Buffer holding a copy of a text, for tests that write or compare buffer contents.

#ifndef CLIENT_BASE_BUFFER_FOR_TEST_H_
#define CLIENT_BASE_BUFFER_FOR_TEST_H_

#include <string>

#include "client/base/buffer.h"

namespace ombrel {

inline Buffer FromText(const std::string& text) {
  Buffer buffer;
  buffer.Append(text.data(), text.size());
  return buffer;
}

}  // namespace ombrel

#endif  // CLIENT_BASE_BUFFER_FOR_TEST_H_
