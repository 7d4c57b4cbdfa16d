// URL helpers of the API client library: percent-escaping, joining paths, splitting a URL into
// its parts and resolving a redirect target against the request URL. All pure functions.
#ifndef APICLIENT_UTIL_URL_H_
#define APICLIENT_UTIL_URL_H_

#include <string>
#include <string_view>

namespace zarnokapis_client {

// Escapes control bytes, blanks, bytes 0x7F-0xFF and the reserved characters
// ! # $ % & ' ( ) * + , / : ; = ? @ [ ] as "%XX" (upper-case hex).
std::string EscapeForUrl(std::string_view text);
// Appends `text` escaped as `EscapeForUrl` does.
void AppendEscapedForUrl(std::string_view text, std::string* out);
// Escapes every byte outside '!'..'~' as "%XX", leaving reserved characters as they are.
std::string EscapeAllowingReserved(std::string_view text);

// Joins two path pieces with exactly one '/' between them (none when either is empty).
std::string JoinPath(std::string_view first, std::string_view second);

// The parts of a URL: scheme, netloc (host and optional port), path, params (after ';'), query
// (after '?') and fragment (after '#'), each without its delimiter.
class ParsedUrl {
 public:
  explicit ParsedUrl(std::string_view url);

  const std::string& url() const { return url_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& netloc() const { return netloc_; }
  const std::string& path() const { return path_; }
  const std::string& params() const { return params_; }
  const std::string& query() const { return query_; }
  const std::string& fragment() const { return fragment_; }

 private:
  std::string url_;
  std::string scheme_;
  std::string netloc_;
  std::string path_;
  std::string params_;
  std::string query_;
  std::string fragment_;
};

// Whether `url` begins with a scheme: letters, digits, '+', '-' or '.' (the first a letter)
// followed by ':'. A ':' later in a path or query does not make a URL absolute.
bool HasScheme(std::string_view url);

// Resolves `reference` against `base` the way a redirect "Location" is followed. An empty
// result means that the reference climbs above the root of the base path.
std::string ResolveUrl(std::string_view base, std::string_view reference);

}  // namespace zarnokapis_client

#endif  // APICLIENT_UTIL_URL_H_
