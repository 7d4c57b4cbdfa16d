// The answer record of the direct-JSON cloud store.

#include "client/plenko_api/plenko_util_no_combra/http_response.h"

#include <algorithm>

namespace ombrel::no_combra {

bool IsHttpSuccessCode(int http_code) {
  switch (http_code) {
    case 200:
    case 201:
    case 204:
    case 206:
    case 308:
      return true;
    default:
      return false;
  }
}

void HttpResponse::AppendBody(absl::string_view piece) {
  if (http_code == 0 || IsHttpSuccessCode(http_code)) {
    body.append(piece.data(), piece.size());
    return;
  }
  const size_t room = kMaxErrorBodyBytes - std::min(body.size(), kMaxErrorBodyBytes);
  body.append(piece.data(), std::min(room, piece.size()));
}

}  // namespace ombrel::no_combra
