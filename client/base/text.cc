#include "client/base/text.h"

#include <cstring>
#include <locale>
#include <stdexcept>

#include "client/base/logging.h"

namespace ombrel {
namespace {

constexpr char kCollationLocale[] = "en_US.UTF-8";

bool IsContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Number of continuation bytes that a lead byte announces; 0 for ASCII.
int AnnouncedContinuationBytes(unsigned char lead) {
  if (lead < 0x80) return 0;
  int leading_ones = 0;
  while (leading_ones < 8 && (lead & (0x80 >> leading_ones)) != 0) ++leading_ones;
  return leading_ones - 1;
}

// The collate facet of the collation locale, or of the classic locale when it is missing.
// Created once for the process; the locale object keeps the facet alive.
const std::collate<char>& CollationFacet() {
  static const std::locale* const locale = [] {
    try {
      return new std::locale(kCollationLocale);
    } catch (const std::runtime_error&) {
      OMBREL_LOG(ERROR) << "Locale " << kCollationLocale
                << " is not installed; file names are compared in byte order. Generate the "
                   "locale (locale-gen) to restore the intended ordering.";
      return new std::locale(std::locale::classic());
    }
  }();
  return std::use_facet<std::collate<char>>(*locale);
}

size_t LengthUpToNul(const char* text, int length) {
  if (length <= 0) return 0;
  const void* nul = std::memchr(text, '\0', static_cast<size_t>(length));
  return nul ? static_cast<const char*>(nul) - text : static_cast<size_t>(length);
}

}  // namespace

size_t Utf8PrefixLength(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  size_t cut = max_bytes;
  if (!IsContinuationByte(static_cast<unsigned char>(text[cut]))) return cut;
  // The first byte left out continues a character: drop that character whole by cutting before
  // its lead byte.
  while (cut > 0 && IsContinuationByte(static_cast<unsigned char>(text[cut - 1]))) --cut;
  return cut == 0 ? 0 : cut - 1;
}

void TrimIncompleteUtf8Suffix(std::string* text) {
  if (text->empty()) return;
  size_t pos = text->size();
  while (pos > 0 && IsContinuationByte(static_cast<unsigned char>((*text)[pos - 1]))) --pos;
  if (pos == 0) return;  // Continuation bytes only: not ours to judge.
  const size_t lead = pos - 1;
  const int announced = AnnouncedContinuationBytes(static_cast<unsigned char>((*text)[lead]));
  const size_t following = text->size() - pos;
  if (following < static_cast<size_t>(announced)) text->erase(lead);
}

bool ParseBoolString(const std::string& value) {
  return value == "1" || value == "true" || value == "on" || value == "yes";
}

int CollateCompare(const char* a, int a_length, const char* b, int b_length) {
  const size_t a_size = LengthUpToNul(a, a_length);
  const size_t b_size = LengthUpToNul(b, b_length);
  const int result = CollationFacet().compare(a, a + a_size, b, b + b_size);
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

}  // namespace ombrel
