// Small stateless helpers with which the direct-JSON cloud store builds its requests and answers
// its callers: the text of a method, the host of a URL, the text of a folder colour, a request
// with a JSON body, and the item-suggestion answer as an item query response.
//
// The helpers that can fail log one ERROR line and return an empty text; none throws or returns a
// status. Any thread.

#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_REQUEST_HELPERS_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_REQUEST_HELPERS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/base/tracing.h"
#include "client/plenko_api/http_method.h"
#include "client/plenko_api/item_suggest_store.h"
#include "client/plenko_api/plenko_util_no_combra/http_request.h"
#include "dataservice/proto/query.pb.h"

namespace ombrel::no_combra {

// "GET", "POST", "PUT", "DELETE" or "PATCH". HEAD and numbers outside the enumeration have no
// text here (the multipart batch cannot carry them): logs "Unsupported HTTP method: <n>" and
// returns an empty string.
std::string ToString(HttpMethod method);

// "#rrggbb" for 0 to 0xFFFFFF. Any other value (negative ones too) logs "Bad folder color error
// [0x<hex>]" and gives an empty string.
std::string CheckingIntToRgbString(int64_t color);

// The host part of an http or https URL: everything between "://" and the first "/", "?" or "#"
// (or the end), user information and port included. The scheme test is case-sensitive and lax
// ("htt", then one or more of p and s, then "://"). Any other text logs "Url <url> doesn't contain
// http[s]://host_name/*" and gives an empty string.
std::string GetHost(const std::string& url);

// A new request with `url` and `method`, a share of `trace` (an empty handle stays empty), the
// header "Content-Type: application/json" and `body` as its one body part, byte for byte (an
// empty body still makes one, empty, part). Every other field keeps its default.
std::unique_ptr<HttpRequest> MakeJsonRequest(std::string url, HttpMethod method, std::string body,
                                             const Trace& trace);

using ItemQueryCallback = std::function<void(std::unique_ptr<plenko::ds::ItemQueryResponse>)>;

// Calls `callback` (never empty) once with a response holding `status`, `has_more_data` set to
// false and copies of `items` in order; nothing else is set.
void ReplyWithItemQueryResponse(const ItemQueryCallback& callback, plenko::ds::Status status,
                                const std::vector<plenko::ds::Item>& items);

// The completion to hand to ItemSuggestStore::GetQuickAccessItems: it answers `callback` through
// ReplyWithItemQueryResponse.
ItemSuggestStore::QuickAccessCallback ToItemQueryResponse(ItemQueryCallback callback);

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_REQUEST_HELPERS_H_
