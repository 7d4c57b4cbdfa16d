// Redaction and quoting of request parts for logs.
#include "client/plenko_api/log_redaction.h"

#include <algorithm>

#include "apiclient/transport/header_order.h"

namespace ombrel {

std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

bool IsSecretHeader(std::string_view name) {
  for (std::string_view credential : {"Authorization", "Proxy-Authorization", "Cookie",
                                      "Set-Cookie"}) {
    if (zarnokapis_client::HeaderNamesEqual(name, credential)) return true;
  }
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower.find("resource-key") != std::string::npos ||
         lower.find("resourcekey") != std::string::npos;
}

std::string RedactUrlQueryValues(std::string_view url) {
  const size_t query_start = url.find('?');
  if (query_start == std::string_view::npos) return std::string(url);
  const size_t fragment_start = url.find('#', query_start);
  const std::string_view query = url.substr(
      query_start + 1,
      fragment_start == std::string_view::npos ? std::string_view::npos
                                               : fragment_start - query_start - 1);
  std::string redacted(url.substr(0, query_start + 1));
  size_t position = 0;
  while (position <= query.size()) {
    size_t end = query.find('&', position);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view parameter = query.substr(position, end - position);
    const size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) {
      redacted.append(parameter);
    } else {
      redacted.append(parameter.substr(0, equals + 1)).append(kRedactedText);
    }
    if (end < query.size()) redacted += '&';
    position = end + 1;
  }
  if (fragment_start != std::string_view::npos) redacted.append(url.substr(fragment_start));
  return redacted;
}

}  // namespace ombrel
