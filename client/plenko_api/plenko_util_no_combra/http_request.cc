// The request record of the direct-JSON cloud store.

#include "client/plenko_api/plenko_util_no_combra/http_request.h"

#include <utility>

#include "absl/strings/escaping.h"
#include "absl/strings/string_view.h"
#include "client/base/logging.h"
#include "client/plenko_api/plenko_util_no_combra/data_provider.h"

namespace ombrel::no_combra {
namespace {

// CR and LF end a header line; NUL cuts it short in C-string code further down.
bool HoldsLineBreakOrNul(absl::string_view text) {
  return text.find_first_of(absl::string_view("\r\n\0", 3)) != absl::string_view::npos;
}

}  // namespace

HttpRequest::HttpRequest(std::string url, HttpMethod method)
    : url_(std::move(url)), method_(method) {}

HttpRequest::~HttpRequest() {
  trace_.Reset();
  callback_ = nullptr;
  data_consumer_.reset();
  while (!body_parts_.empty()) body_parts_.pop_back();
}

HttpRequest& HttpRequest::SetHeader(const char* name, std::string value) {
  if (HoldsLineBreakOrNul(name) || HoldsLineBreakOrNul(value)) {
    OMBREL_LOG(ERROR) << "Refused header \"" << absl::CEscape(name)
                      << "\": its name or value holds CR, LF or NUL";
    header_refused_ = true;
    return *this;
  }
  headers_[name] = std::move(value);
  return *this;
}

}  // namespace ombrel::no_combra
