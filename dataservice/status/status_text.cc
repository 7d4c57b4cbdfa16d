#include "dataservice/status/status_text.h"

namespace plenko::ds {

std::string StatusText(int status) {
  std::string text = "Status::";
  // The generated name lookup answers the empty string for an undeclared number.
  if (Status_IsValid(status)) text += Status_Name(static_cast<Status>(status));
  return text;
}

}  // namespace plenko::ds
