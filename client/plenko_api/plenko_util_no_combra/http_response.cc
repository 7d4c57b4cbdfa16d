// The answer record of the direct-JSON cloud store.

#include "client/plenko_api/plenko_util_no_combra/http_response.h"

#include <algorithm>

#include "apiclient/util/http_status.h"

namespace ombrel::no_combra {

bool IsHttpSuccessCode(int http_code) { return zarnokapis_client::IsHttpSuccess(http_code); }

void HttpResponse::AppendBody(absl::string_view piece) {
  if (http_code == 0 || IsHttpSuccessCode(http_code)) {
    body.append(piece.data(), piece.size());
    return;
  }
  const size_t room = kMaxErrorBodyBytes - std::min(body.size(), kMaxErrorBodyBytes);
  body.append(piece.data(), std::min(room, piece.size()));
}

}  // namespace ombrel::no_combra
