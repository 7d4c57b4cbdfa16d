// Number texts of the base library.
#ifndef STRINGS_NUMBERS_H_
#define STRINGS_NUMBERS_H_

#include <cstdint>
#include <string>

namespace strings {

// Shortest of "%.15g" and "%.17g" that reads back to exactly `value`.
std::string DoubleToText(double value);
// A text that reads back to exactly `value`.
std::string FloatToText(float value);

// Like strtol, clamped to the int32 range; a clamped result sets ERANGE. errno is otherwise left
// as it was.
int32_t StrTo32(const char* text, char** end, int base);

}  // namespace strings

#endif  // STRINGS_NUMBERS_H_
