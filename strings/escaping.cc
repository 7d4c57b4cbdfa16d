#include "strings/escaping.h"

#include <cstring>
#include <string_view>

#include "absl/strings/ascii.h"
#include "base/logging.h"

namespace strings {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// Writes `cp` (at most 0x10FFFF, no surrogate) as UTF-8; returns the byte count.
int EncodeUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Decodes \u or \U with `digits` hex digits at `p` (just after the letter). Returns the position
// after the escape; writes to `d` and advances it on success.
const char* DecodeUnicode(const char* p, int digits, char letter, char*& d) {
  const char* start = p - 2;
  uint32_t value = 0;
  int count = 0;
  while (count < digits && absl::ascii_isxdigit(static_cast<unsigned char>(p[count]))) {
    value = value * 16 + static_cast<uint32_t>(HexValue(p[count]));
    ++count;
  }
  const std::string_view text(start, static_cast<size_t>(p + count - start));
  if (count < digits) {
    LOG(ERROR) << "\\" << letter << " must be followed by " << digits << " hex digits: \\"
               << text.substr(1);
    return p + count;
  }
  if (value > 0x10FFFF) {
    LOG(ERROR) << "Value of \\" << text.substr(1) << " exceeds Unicode limit (0x10FFFF)";
  } else if (value >= 0xD800 && value <= 0xDFFF) {
    LOG(ERROR) << "surrogate character (0xD800-DFFF): \\" << text.substr(1);
  } else {
    d += EncodeUtf8(value, d);
  }
  return p + count;
}

}  // namespace

int UnescapeCEscapes(const char* source, char* dest) {
  const char* p = source;
  char* d = dest;
  if (source == dest) {
    // The part before the first backslash stays where it is.
    while (*p != '\0' && *p != '\\') ++p;
    d = const_cast<char*>(p);
  }
  while (*p != '\0') {
    if (*p != '\\') {
      *d++ = *p++;
      continue;
    }
    ++p;
    const char c = *p;
    switch (c) {
      case '\0':
        LOG(ERROR) << "String cannot end with \\: " << source;
        *d = '\0';
        return static_cast<int>(d - dest);
      case 'a': *d++ = '\a'; ++p; break;
      case 'b': *d++ = '\b'; ++p; break;
      case 'f': *d++ = '\f'; ++p; break;
      case 'n': *d++ = '\n'; ++p; break;
      case 'r': *d++ = '\r'; ++p; break;
      case 't': *d++ = '\t'; ++p; break;
      case 'v': *d++ = '\v'; ++p; break;
      case '\\': case '?': case '\'': case '"': *d++ = c; ++p; break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        const char* start = p;
        int value = 0;
        while (p - start < 3 && IsOctal(*p)) value = value * 8 + (*p++ - '0');
        if (value > 255) {
          LOG(ERROR) << "Value of \\" << std::string_view(start, static_cast<size_t>(p - start))
                     << " exceeds 8 bits";
        } else {
          *d++ = static_cast<char>(value);
        }
        break;
      }
      case 'x': case 'X': {
        if (p[1] == '\0') {
          LOG(ERROR) << "String cannot end with \\x";
          ++p;
          break;
        }
        if (!absl::ascii_isxdigit(static_cast<unsigned char>(p[1]))) {
          LOG(ERROR) << "\\x cannot be followed by a non-hex digit: \\" << c << p[1];
          p += 2;
          break;
        }
        const char* start = p - 1;
        ++p;
        // Every following hex digit belongs to the escape; the value saturates above 255 so that
        // a long run of digits cannot overflow.
        int value = 0;
        while (absl::ascii_isxdigit(static_cast<unsigned char>(*p))) {
          if (value <= 255) value = value * 16 + HexValue(*p);
          ++p;
        }
        if (value > 255) {
          LOG(ERROR) << "Value of " << std::string_view(start, static_cast<size_t>(p - start))
                     << " exceeds 8 bits";
        } else {
          *d++ = static_cast<char>(value);
        }
        break;
      }
      case 'u':
        p = DecodeUnicode(p + 1, 4, 'u', d);
        break;
      case 'U':
        p = DecodeUnicode(p + 1, 8, 'U', d);
        break;
      default:
        LOG(ERROR) << "Unknown escape sequence: \\" << c;
        ++p;
        break;
    }
  }
  *d = '\0';
  return static_cast<int>(d - dest);
}

std::string UnescapeCEscapeString(const std::string& text) {
  std::string buffer(text.size() + 1, '\0');
  const int length = UnescapeCEscapes(text.c_str(), buffer.data());
  buffer.resize(static_cast<size_t>(length));
  return buffer;
}

}  // namespace strings
