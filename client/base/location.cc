#include "client/base/location.h"

#include <string>

namespace ombrel {

std::string Location::ToString() const {
  if (file_name == nullptr) return std::string();
  std::string result(file_name);
  result += ':';
  result += std::to_string(line);
  result += ':';
  if (function_name != nullptr) result += function_name;
  return result;
}

}  // namespace ombrel
