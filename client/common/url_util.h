// Service URLs: the API origin and REST root of the configured backend, the web, sharing and
// access-fix pages of an item, media-download and thumbnail URLs, and UrlBuilder, with which URLs
// are assembled from path segments and query parameters.
//
// Origins (scheme, host, optional port; no trailing slash) are deployment settings held in
// ServiceOrigins; the paths, query keys and choice rules are fixed. Origins taken from options
// (the QA server, a custom API host) must be HTTPS: anything else falls back to production.
//
// Thread-safe: SetServiceOrigins is called during start-up, before any URL is built.

#ifndef CLIENT_COMMON_URL_UTIL_H_
#define CLIENT_COMMON_URL_UTIL_H_

#include <string>
#include <string_view>

#include "client/proto/plenko_api_options.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/query.pb.h"

namespace ombrel {

inline constexpr const char* kResourceKeyUrlParam = "resourceKey";

struct ServiceOrigins {
  std::string production_api = "https://www.plenkoapis.com";
  std::string staging_api = "https://staging-www.sandbox.plenkoapis.com";
  std::string local_test_api = "https://localhost:1443";
  std::string production_web = "https://plenko.zarnok.com";
  std::string staging_web = "https://plenko-staging.sandbox.zarnok.com";
  std::string qa_web = "https://plenko-qa.sandbox.zarnok.com";
  std::string document_editor = "https://docs.zarnok.com";
  std::string thumbnail = "https://thumbnails.zarnokusercontent.com";
  // Export endpoints of hosted documents and of scripts.
  std::string document_export = "https://docs.zarnok.com";
  std::string script_export = "https://script.zarnok.com";
};

// The origins in use (the defaults above until set).
const ServiceOrigins& GetServiceOrigins();
void SetServiceOrigins(const ServiceOrigins& origins);

std::string GetCombraHost(const PlenkoApiOptions& options);
std::string GetCombraPath(const PlenkoApiOptions& options);
std::string GetMarlitUrl(BackendInstance backend);
std::string GetACLFixerURL(BackendInstance backend);
std::string GetPlenkoShareBaseUrl(const plenko::ds::Item& item, BackendInstance backend);
std::string GetItemOpenUrl(const std::string& id, bool editor, bool open_page);
std::string GetItemOpenUrl(const plenko::ds::Item& item, bool open_page);
std::string GetItemDownloadUrl(const PlenkoApiOptions& options, const std::string& id);
std::string MakeThumbnailUrl(const plenko::ds::ThumbnailRequest& request);

// Percent-escaping: every byte outside the set becomes '%' and two lower-case hex digits.
std::string EscapeQueryValue(std::string_view value);
std::string EscapePathSegment(std::string_view segment);

class UrlBuilder {
 public:
  explicit UrlBuilder(std::string base);

  // '/' when needed, then the segment escaped with the path set.
  UrlBuilder& AppendPathSegment(std::string_view segment);
  // Joins with exactly one '/'; the path is appended as it is (fixed paths only).
  UrlBuilder& AppendPath(std::string_view path);
  // "?name=" or "&name=" and the value escaped with the query set. `name` is fixed text.
  UrlBuilder& AddParam(std::string_view name, std::string_view value);
  // "?name=" or "&name="; the caller appends the value with AppendEscaped.
  UrlBuilder& AddParamName(std::string_view name);
  // A bare query component ("skipcache"), unescaped: fixed text only.
  UrlBuilder& AddQueryComponent(std::string_view text);
  UrlBuilder& AppendEscaped(std::string_view value);

  const std::string& url() const { return url_; }
  bool value_pending() const { return value_pending_; }

 private:
  void AppendSeparator();

  std::string url_;
  bool has_query_;
  bool value_pending_ = false;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_URL_UTIL_H_
