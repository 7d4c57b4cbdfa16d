#include "client/base/hex_color.h"

#include <cstring>

#include "absl/strings/numbers.h"
#include "absl/strings/str_format.h"
#include "absl/strings/string_view.h"

namespace ombrel {

bool ParseHexNumber(const char* text, int64_t* value) {
  *value = 0;
  if (text == nullptr) text = "";
  if (*text == '#') ++text;
  if (!absl::SimpleHexAtoi(absl::string_view(text, strlen(text)), value)) {
    *value = 0;
    return false;
  }
  return true;
}

std::string FormatHexColor(uint64_t value) {
  if (value > 0xFFFFFF) return std::string();
  return absl::StrFormat("#%06x", value);
}

}  // namespace ombrel
