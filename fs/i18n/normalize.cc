// NFC through ICU's Normalizer2, with strict UTF-8 checking so that malformed input is refused
// rather than silently repaired with replacement characters.

#include "fs/i18n/normalize.h"

#include <string>
#include <utility>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/utf8.h>

namespace ombrel::fs {
namespace {

bool IsWellFormedUtf8(std::string_view text) {
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

bool Utf8ToNFC(std::string_view utf8, std::string* out) {
  if (!IsWellFormedUtf8(utf8)) return false;
  UErrorCode error = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(error);
  if (U_FAILURE(error)) return false;
  std::string result;
  icu::StringByteSink<std::string> sink(&result);
  nfc->normalizeUTF8(0, icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())), sink,
                     nullptr, error);
  if (U_FAILURE(error)) return false;
  *out = std::move(result);
  return true;
}

}  // namespace ombrel::fs
