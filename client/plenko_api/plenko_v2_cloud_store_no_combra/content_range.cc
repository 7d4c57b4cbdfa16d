// Reading a ranged answer's Content-Range; see content_range.h.
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/content_range.h"

#include <charconv>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/strip.h"

namespace ombrel::no_combra {
namespace {

// Reads a decimal number of digits only at the front of `text` and drops it from `text`.
std::optional<int64_t> TakeNumber(absl::string_view& text) {
  if (text.empty() || !absl::ascii_isdigit(text.front())) return std::nullopt;
  int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc()) return std::nullopt;
  text.remove_prefix(end - text.data());
  return number;
}

bool TakeChar(absl::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(absl::string_view value) {
  value = absl::StripLeadingAsciiWhitespace(value);
  if (!absl::ConsumePrefix(&value, "bytes ")) return std::nullopt;
  ContentRange range;
  const std::optional<int64_t> first = TakeNumber(value);
  if (!first || !TakeChar(value, '-')) return std::nullopt;
  const std::optional<int64_t> last = TakeNumber(value);
  if (!last || *last < *first || !TakeChar(value, '/')) return std::nullopt;
  range.first = *first;
  range.last = *last;
  if (absl::StripTrailingAsciiWhitespace(value) == "*") return range;
  value = absl::StripTrailingAsciiWhitespace(value);
  const std::optional<int64_t> total = TakeNumber(value);
  if (!total || !value.empty() || *last >= *total) return std::nullopt;
  range.total = *total;
  return range;
}

std::optional<std::string> FindContentRangeHeader(
    const absl::flat_hash_map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers) {
    if (absl::EqualsIgnoreCase(name, "Content-Range")) return value;
  }
  return std::nullopt;
}

}  // namespace ombrel::no_combra
