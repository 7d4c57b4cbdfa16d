// Request helpers of the direct-JSON cloud store.

#include "client/plenko_api/plenko_util_no_combra/request_helpers.h"

#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "absl/strings/string_view.h"
#include "client/base/hex_color.h"
#include "client/base/logging.h"
#include "client/plenko_api/plenko_util_no_combra/data_provider.h"

namespace ombrel::no_combra {

std::string ToString(HttpMethod method) {
  switch (method) {
    case kGet: return "GET";
    case kPost: return "POST";
    case kPut: return "PUT";
    case kDelete: return "DELETE";
    case kPatch: return "PATCH";
    default:
      OMBREL_LOG(ERROR) << "Unsupported HTTP method: " << static_cast<int>(method);
      return "";
  }
}

std::string CheckingIntToRgbString(int64_t color) {
  std::string text = FormatHexColor(static_cast<uint64_t>(color));
  if (text.empty()) {
    OMBREL_LOG(ERROR) << "Bad folder color error ["
                      << absl::StrFormat("0x%X", static_cast<uint64_t>(color)) << "]";
  }
  return text;
}

namespace {

// Advances `*at` over the characters of `text` that `in_set` accepts; returns how many there were.
template <typename InSet>
size_t SkipWhile(absl::string_view text, size_t* at, InSet in_set) {
  const size_t start = *at;
  while (*at < text.size() && in_set(text[*at])) ++*at;
  return *at - start;
}

// Where the host of `url` begins and ends: "htt", one or more of p and s, "://", then one or more
// characters up to the first "/", "?", "#" or the end (a NUL ends the text as well).
bool FindHost(absl::string_view url, size_t* begin, size_t* end) {
  if (!absl::StartsWith(url, "htt")) return false;
  size_t at = 3;
  if (SkipWhile(url, &at, [](char c) { return c == 'p' || c == 's'; }) == 0) return false;
  if (url.substr(at, 3) != "://") return false;
  at += 3;
  *begin = at;
  auto in_host = [](char c) { return c != '/' && c != '?' && c != '#' && c != '\0'; };
  if (SkipWhile(url, &at, in_host) == 0) return false;
  *end = at;
  return true;
}

}  // namespace

std::string GetHost(const std::string& url) {
  size_t begin = 0;
  size_t end = 0;
  if (FindHost(url, &begin, &end)) return url.substr(begin, end - begin);
  OMBREL_LOG(ERROR) << "Url " << url << " doesn't contain http[s]://host_name/*";
  return "";
}

std::unique_ptr<HttpRequest> MakeJsonRequest(std::string url, HttpMethod method, std::string body,
                                             const Trace& trace) {
  auto request = std::make_unique<HttpRequest>(std::move(url), method);
  request->set_trace(trace);
  request->SetHeader("Content-Type", "application/json");
  request->body_parts().push_back(std::make_unique<StringProvider>(std::move(body)));
  return request;
}

void ReplyWithItemQueryResponse(const ItemQueryCallback& callback, plenko::ds::Status status,
                                const std::vector<plenko::ds::Item>& items) {
  auto response = std::make_unique<plenko::ds::ItemQueryResponse>();
  response->set_status(status);
  response->set_has_more_data(false);
  for (const plenko::ds::Item& item : items) *response->add_item() = item;
  callback(std::move(response));
}

ItemSuggestStore::QuickAccessCallback ToItemQueryResponse(ItemQueryCallback callback) {
  return [callback = std::move(callback)](plenko::ds::Status status,
                                          const std::vector<plenko::ds::Item>& items) {
    ReplyWithItemQueryResponse(callback, status, items);
  };
}

}  // namespace ombrel::no_combra
