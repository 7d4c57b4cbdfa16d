// Small string functions shared across the client: cutting text at a byte limit without leaving
// half a UTF-8 character, reading configuration words as booleans, and comparing file names in
// the fixed "en_US.UTF-8" collation. All three are thread-safe.

#ifndef CLIENT_BASE_TEXT_H_
#define CLIENT_BASE_TEXT_H_

#include <string>

namespace ombrel {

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
