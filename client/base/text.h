// Small string functions shared across the client: cutting text at a byte limit without leaving
// half a UTF-8 character, reading configuration words as booleans, and comparing file names in
// the fixed "en_US.UTF-8" collation. All three are thread-safe.

#ifndef CLIENT_BASE_TEXT_H_
#define CLIENT_BASE_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrel {

// The most bytes of a free text from the service that the client keeps in one field.
inline constexpr size_t kMaxServiceTextBytes = 4000;

// The length of the longest prefix of `text` of at most `max_bytes` bytes that does not end inside
// a UTF-8 character: the whole text when it fits; otherwise the cut moves back from byte
// `max_bytes` to the start of the character that byte continues (0 when only continuation bytes
// precede it). A cut text therefore never ends with half a character, which message formats and
// the item store's text columns refuse.
size_t Utf8PrefixLength(std::string_view text, size_t max_bytes = kMaxServiceTextBytes);

// Removes an incomplete UTF-8 sequence from the end of `text`, in place. Text made of
// continuation bytes only is left unchanged.
void TrimIncompleteUtf8Suffix(std::string* text);

// True exactly for "1", "true", "on" and "yes" (case-sensitive).
bool ParseBoolString(const std::string& value);

// Compares two byte ranges in the "en_US.UTF-8" collation; returns -1, 0 or 1. Bytes after an
// embedded NUL do not take part. When that locale is not installed, one ERROR line is logged and
// the comparison falls back to plain byte order, so that sorting still terminates consistently.
// This is the program's only text order: the SQL title collation calls it too, so that titles
// sorted in C++ and rows ordered by SQL (and the paging positions between them) never disagree.
int CollateCompare(const char* a, int a_length, const char* b, int b_length);

}  // namespace ombrel

#endif  // CLIENT_BASE_TEXT_H_
