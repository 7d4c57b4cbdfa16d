#include "strings/utf8.h"

#include <cstdint>
#include <cstring>

namespace strings {
namespace {

// Number of continuation bytes after a lead byte and the allowed range of the first of them;
// 0 continuations with an empty range marks a byte that cannot start a character.
struct LeadRule {
  int continuations;
  uint8_t first_low;
  uint8_t first_high;
};

bool RuleFor(uint8_t lead, LeadRule* rule) {
  if (lead >= 0xC2 && lead <= 0xDF) *rule = {1, 0x80, 0xBF};
  else if (lead == 0xE0) *rule = {2, 0xA0, 0xBF};
  else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) *rule = {2, 0x80, 0xBF};
  else if (lead == 0xED) *rule = {2, 0x80, 0x9F};
  else if (lead == 0xF0) *rule = {3, 0x90, 0xBF};
  else if (lead >= 0xF1 && lead <= 0xF3) *rule = {3, 0x80, 0xBF};
  else if (lead == 0xF4) *rule = {3, 0x80, 0x8F};
  else return false;
  return true;
}

}  // namespace

size_t Utf8WellFormedPrefixLength(const char* bytes, size_t length) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes);
  size_t i = 0;
  // Eight ASCII bytes at a time.
  while (i + 8 <= length) {
    uint64_t word;
    std::memcpy(&word, s + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
    i += 8;
  }
  while (i < length) {
    const uint8_t lead = s[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    LeadRule rule;
    if (!RuleFor(lead, &rule)) return i;
    if (i + 1 + static_cast<size_t>(rule.continuations) > length) return i;
    if (s[i + 1] < rule.first_low || s[i + 1] > rule.first_high) return i;
    for (int k = 2; k <= rule.continuations; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return i;
    }
    i += 1 + static_cast<size_t>(rule.continuations);
  }
  return length;
}

}  // namespace strings
