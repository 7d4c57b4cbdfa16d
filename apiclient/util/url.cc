// Escaping, path joining, URL splitting and redirect resolution.
#include "apiclient/util/url.h"

#include <array>
#include <cctype>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"

namespace zarnokapis_client {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::string_view kReservedForUrl = "!#$%&'()*+,/:;=?@[]";

// Which bytes each escaping keeps, looked up once per byte: escaping runs over every query value
// of every request, kilobyte-long field masks among them.
using KeepTable = std::array<bool, 256>;

template <typename KeepByte>
constexpr KeepTable MakeKeepTable(KeepByte keep) {
  KeepTable table{};
  for (int byte = 0; byte < 256; ++byte) table[byte] = keep(static_cast<unsigned char>(byte));
  return table;
}

constexpr KeepTable kKeepForUrl = MakeKeepTable([](unsigned char byte) {
  return byte > 0x20 && byte < 0x7F && kReservedForUrl.find(byte) == std::string_view::npos;
});
constexpr KeepTable kKeepAllowingReserved =
    MakeKeepTable([](unsigned char byte) { return byte >= '!' && byte <= '~'; });

// Sizes the output once, then writes it in place.
void AppendEscaped(std::string_view text, const KeepTable& keep, std::string* out) {
  size_t escaped = 0;
  for (char c : text) escaped += keep[static_cast<unsigned char>(c)] ? 0 : 1;
  const size_t start = out->size();
  out->resize(start + text.size() + 2 * escaped);
  char* next = out->data() + start;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (keep[byte]) {
      *next++ = c;
      continue;
    }
    *next++ = '%';
    *next++ = kHexDigits[byte >> 4];
    *next++ = kHexDigits[byte & 0xF];
  }
}

bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Removes "." and ".." segments from a merged path; false when ".." climbs above the root.
bool RemoveDotSegments(std::string* path) {
  for (size_t pos; (pos = path->find("/./")) != std::string::npos;) path->replace(pos, 3, "/");
  if (absl::EndsWith(*path, "/.")) path->pop_back();
  if (*path == ".") path->clear();
  for (size_t pos; (pos = path->find("/../")) != std::string::npos;) {
    if (pos == 0) return false;
    size_t segment = path->rfind('/', pos - 1);
    if (segment == std::string::npos) {
      path->erase(0, pos + 3);
    } else {
      path->erase(segment, pos + 3 - segment);
    }
  }
  if (absl::EndsWith(*path, "/..")) {
    path->resize(path->size() - 3);
    size_t last = path->rfind('/');
    path->resize(last == std::string::npos ? 0 : last + 1);
  }
  return true;
}

void AppendIfPresent(std::string* out, std::string_view delimiter, const std::string& part) {
  if (part.empty()) return;
  out->append(delimiter);
  out->append(part);
}

void AppendTail(std::string* out, const ParsedUrl& reference) {
  AppendIfPresent(out, ";", reference.params());
  AppendIfPresent(out, "?", reference.query());
  AppendIfPresent(out, "#", reference.fragment());
}

// The base path up to its last '/', followed by the relative reference path. A base with a host
// but no path stands for the root.
std::string MergePaths(const ParsedUrl& base, const std::string& reference_path) {
  if (base.path().empty() && !base.netloc().empty()) return "/" + reference_path;
  size_t last = base.path().rfind('/');
  std::string merged = last == std::string::npos ? "" : base.path().substr(0, last + 1);
  return merged + reference_path;
}

}  // namespace

std::string EscapeForUrl(std::string_view text) {
  std::string out;
  AppendEscapedForUrl(text, &out);
  return out;
}

void AppendEscapedForUrl(std::string_view text, std::string* out) {
  AppendEscaped(text, kKeepForUrl, out);
}

std::string EscapeAllowingReserved(std::string_view text) {
  std::string out;
  AppendEscaped(text, kKeepAllowingReserved, &out);
  return out;
}

std::string JoinPath(std::string_view first, std::string_view second) {
  if (first.empty()) return std::string(second);
  if (second.empty()) return std::string(first);
  bool first_slash = first.back() == '/';
  bool second_slash = second.front() == '/';
  std::string joined(first);
  if (first_slash && second_slash) second.remove_prefix(1);
  if (!first_slash && !second_slash) joined.push_back('/');
  joined.append(second);
  return joined;
}

bool HasScheme(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    if (!IsSchemeChar(url[i])) return false;
  }
  return true;
}

ParsedUrl::ParsedUrl(std::string_view url) : url_(url) {
  std::string text(url);
  size_t hash = text.find('#');
  if (hash != std::string::npos && hash + 1 < text.size()) {
    fragment_ = text.substr(hash + 1);
    text.resize(hash);
  }
  if (HasScheme(text)) {
    size_t colon = text.find(':');
    scheme_ = text.substr(0, colon);
    text.erase(0, colon + 1);
  }
  if (absl::StartsWith(text, "//")) {
    // The host part ends at whichever delimiter comes first, so that a '/' inside a query is
    // never taken for the start of the path.
    size_t end = text.find_first_of("/;?#", 2);
    netloc_ = text.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    text.erase(0, end == std::string::npos ? text.size() : end);
  }
  size_t question = text.find('?');
  if (question != std::string::npos) {
    query_ = text.substr(question + 1);
    text.resize(question);
  }
  size_t semicolon = text.find(';');
  if (semicolon != std::string::npos) {
    params_ = text.substr(semicolon + 1);
    text.resize(semicolon);
  }
  path_ = std::move(text);
}

std::string ResolveUrl(std::string_view base_text, std::string_view reference_text) {
  if (base_text.empty()) return std::string(reference_text);
  if (reference_text.empty()) return std::string(base_text);
  if (HasScheme(reference_text)) return std::string(reference_text);
  ParsedUrl base(base_text);
  ParsedUrl reference(reference_text);
  std::string out;
  AppendIfPresent(&out, "", base.scheme().empty() ? "" : base.scheme() + ":");
  if (!reference.netloc().empty()) {
    absl::StrAppend(&out, "//", reference.netloc(), reference.path());
    AppendTail(&out, reference);
    return out;
  }
  AppendIfPresent(&out, "//", base.netloc());
  if (reference.path().empty()) {
    out += base.path();
    if (!reference.params().empty()) {
      AppendTail(&out, reference);
      return out;
    }
    AppendIfPresent(&out, ";", base.params());
    AppendIfPresent(&out, "?", reference.query().empty() ? base.query() : reference.query());
    AppendIfPresent(&out, "#", reference.fragment());
    return out;
  }
  if (reference.path().front() == '/') {
    out += reference.path();
  } else {
    std::string merged = MergePaths(base, reference.path());
    if (!RemoveDotSegments(&merged)) return "";
    out += merged;
  }
  AppendTail(&out, reference);
  return out;
}

}  // namespace zarnokapis_client
