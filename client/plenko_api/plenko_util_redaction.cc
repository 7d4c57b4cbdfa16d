// Redaction of secret query values in logged URLs.
#include "client/plenko_api/plenko_util_redaction.h"

#include "client/plenko_api/log_redaction.h"

namespace ombrel {
namespace {

// `url` with every value that follows `marker`, up to the next '&' or '#', redacted.
std::string RedactValuesAfter(std::string_view url, std::string_view marker) {
  std::string redacted;
  size_t position = 0;
  while (true) {
    const size_t start = url.find(marker, position);
    if (start == std::string_view::npos) break;
    const size_t value_start = start + marker.size();
    size_t value_end = url.find_first_of("&#", value_start);
    if (value_end == std::string_view::npos) value_end = url.size();
    redacted.append(url.substr(position, value_start - position)).append(kRedactedText);
    position = value_end;
  }
  redacted.append(url.substr(position));
  return redacted;
}

}  // namespace

std::string RedactUrlForLog(std::string_view url) {
  return RedactValuesAfter(RedactValuesAfter(url, "trace=token:"), "upload_id=");
}

}  // namespace ombrel
