#include "client/common/url_util.h"

#include <mutex>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"

namespace ombrel {
namespace {

ServiceOrigins& Origins() {
  static ServiceOrigins* const origins = new ServiceOrigins();
  return *origins;
}

bool InQuerySet(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

bool InPathSet(unsigned char c) {
  if (InQuerySet(c)) return true;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case ';': case '=': case ':': case '@':
      return true;
    default:
      return false;
  }
}

template <typename Keep>
std::string Escape(std::string_view text, Keep keep) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// An origin that comes from options: only HTTPS is accepted, so a mistyped or planted setting
// never sends credentials in the clear.
std::string CheckedOrigin(const std::string& origin, const char* what) {
  if (absl::StartsWith(origin, "https://") && origin.size() > 8) return origin;
  OMBREL_LOG(ERROR) << "Ignoring " << what << " that is not an https origin; using "
                    << Origins().production_api;
  return Origins().production_api;
}

bool HasLocalIdPrefix(const std::string& id) { return absl::StartsWith(id, kLocalIdPrefix); }

}  // namespace

const ServiceOrigins& GetServiceOrigins() { return Origins(); }
void SetServiceOrigins(const ServiceOrigins& origins) { Origins() = origins; }

std::string EscapeQueryValue(std::string_view value) { return Escape(value, InQuerySet); }
std::string EscapePathSegment(std::string_view segment) { return Escape(segment, InPathSet); }

UrlBuilder::UrlBuilder(std::string base)
    : url_(std::move(base)), has_query_(url_.find('?') != std::string::npos) {}

UrlBuilder& UrlBuilder::AppendPathSegment(std::string_view segment) {
  if (!url_.empty() && url_.back() != '/') url_ += '/';
  url_ += EscapePathSegment(segment);
  return *this;
}

UrlBuilder& UrlBuilder::AppendPath(std::string_view path) {
  if (!url_.empty()) {
    const bool text_slash = url_.back() == '/';
    const bool path_slash = !path.empty() && path.front() == '/';
    if (text_slash && path_slash) url_.pop_back();
    if (!text_slash && !path_slash) url_ += '/';
  }
  url_.append(path.data(), path.size());
  return *this;
}

void UrlBuilder::AppendSeparator() {
  if (!url_.empty()) url_ += has_query_ ? '&' : '?';
  has_query_ = true;
}

UrlBuilder& UrlBuilder::AddParam(std::string_view name, std::string_view value) {
  AddParamName(name);
  AppendEscaped(value);
  value_pending_ = false;
  return *this;
}

UrlBuilder& UrlBuilder::AddParamName(std::string_view name) {
  AppendSeparator();
  absl::StrAppend(&url_, absl::string_view(name.data(), name.size()), "=");
  value_pending_ = true;
  return *this;
}

UrlBuilder& UrlBuilder::AddQueryComponent(std::string_view text) {
  if (url_.empty()) return *this;
  AppendSeparator();
  url_.append(text.data(), text.size());
  return *this;
}

UrlBuilder& UrlBuilder::AppendEscaped(std::string_view value) {
  url_ += EscapeQueryValue(value);
  return *this;
}

std::string GetCombraHost(const PlenkoApiOptions& options) {
  const ServiceOrigins& o = Origins();
  switch (options.backend_instance()) {
    case PROD: case CORP: case SCARY: return o.production_api;
    case SANDBOX_PROD: case SANDBOX_CORP: case SANDBOX_SCARY: return o.staging_api;
    case QA: return CheckedOrigin(options.qa_server(), "qa_server");
    case LOCAL: return o.local_test_api;
    case CUSTOM: return CheckedOrigin(options.custom_plenko_api_host(), "custom_plenko_api_host");
  }
  OMBREL_LOG(ERROR) << "Unknown Combra host for backend " << options.backend_instance()
                    << ", using " << o.production_api;
  return o.production_api;
}

std::string GetCombraPath(const PlenkoApiOptions& options) {
  switch (options.backend_instance()) {
    case PROD: case SANDBOX_PROD: case LOCAL: return "plenko/v2internal/";
    case CORP: case SANDBOX_CORP: return "plenko/v2internal.corp/";
    case SCARY: case SANDBOX_SCARY: return "plenko/v2internal.scary/";
    case QA: return "plenko/v2.1beta/";
    case CUSTOM: return options.custom_plenko_api_root_path();
  }
  OMBREL_LOG(ERROR) << "Unknown Combra path for backend " << options.backend_instance()
                    << ", using plenko/v2internal/";
  return "plenko/v2internal/";
}

std::string GetMarlitUrl(BackendInstance backend) {
  const ServiceOrigins& o = Origins();
  switch (backend) {
    case PROD: return o.production_web;
    case CORP: return o.production_web + "/corp";
    case SCARY: return o.production_web + "/scary";
    case SANDBOX_PROD: return o.staging_web;
    case SANDBOX_CORP: return o.staging_web + "/corp";
    case SANDBOX_SCARY: return o.staging_web + "/scary";
    default:
      OMBREL_LOG(ERROR) << "Unknown Marlit URL for backend " << backend;
      return std::string();
  }
}

std::string GetACLFixerURL(BackendInstance backend) {
  const ServiceOrigins& o = Origins();
  const std::string production = o.production_web + "/sharing/plenkoshare";
  switch (backend) {
    case PROD: case CORP: case SCARY: return production;
    case SANDBOX_PROD: case SANDBOX_CORP: case SANDBOX_SCARY:
      return o.staging_web + "/sharing/plenkoshare";
    case QA: return o.qa_web + "/sharing/plenkoshare";
    case LOCAL:
      OMBREL_LOG(ERROR) << "Please configure ACL Fixer url for local backend using " << production;
      return production;
    default:
      OMBREL_LOG(ERROR) << "Unknown domain for backend " << backend << " using " << production;
      return production;
  }
}

std::string GetPlenkoShareBaseUrl(const plenko::ds::Item& item, BackendInstance backend) {
  if (HasLocalIdPrefix(item.id())) return std::string();
  const ServiceOrigins& o = Origins();
  std::string base = o.production_web + "/sharing/share";
  switch (backend) {
    case PROD: case CORP: case SCARY: break;
    case QA: base = o.qa_web + "/sharing/share"; break;
    case SANDBOX_PROD: case SANDBOX_CORP: case SANDBOX_SCARY:
      base = o.staging_web + "/sharing/share";
      break;
    case LOCAL:
      OMBREL_LOG(ERROR) << "Please configure sharing url for local backend using " << base;
      break;
    default:
      OMBREL_LOG(ERROR) << "Unknown domain for backend " << backend << " using " << base;
  }
  UrlBuilder url(base);
  url.AddParam("id", item.id());
  // The key is escaped once, by AddParam.
  if (!item.resource_key().empty()) url.AddParam(kResourceKeyUrlParam, item.resource_key());
  return url.url();
}

std::string GetItemOpenUrl(const std::string& id, bool editor, bool open_page) {
  if (HasLocalIdPrefix(id)) return std::string();
  const ServiceOrigins& o = Origins();
  if (editor) return UrlBuilder(o.document_editor + "/open").AddParam("id", id).url();
  if (open_page) return UrlBuilder(o.production_web + "/open").AddParam("id", id).url();
  return UrlBuilder(o.production_web + "/file/d").AppendPathSegment(id).url();
}

std::string GetItemOpenUrl(const plenko::ds::Item& item, bool open_page) {
  std::string url = GetItemOpenUrl(item.id(), IsHostedDocument(item), open_page);
  if (url.empty() || item.resource_key().empty()) return url;
  return UrlBuilder(url).AddParam(kResourceKeyUrlParam, item.resource_key()).url();
}

std::string GetItemDownloadUrl(const PlenkoApiOptions& options, const std::string& id) {
  if (HasLocalIdPrefix(id)) return std::string();
  return UrlBuilder(GetCombraHost(options))
      .AppendPath("download/plenko/v2internal/files")
      .AppendPathSegment(id)
      .AddParam("alt", "media")
      .url();
}

std::string MakeThumbnailUrl(const plenko::ds::ThumbnailRequest& request) {
  if (HasLocalIdPrefix(request.item_id())) return std::string();
  UrlBuilder url(Origins().thumbnail + "/d");
  url.AppendPathSegment(absl::StrCat(request.item_id(), "=w", request.width(), "-h",
                                     request.height(), request.crop() ? "-p" : "", "-rp"));
  url.AddQueryComponent("skipcache");
  if (request.has_authorized_item_id()) {
    url.AddParam(kResourceKeyUrlParam, request.authorized_item_id().resource_key());
  }
  return url.url();
}

}  // namespace ombrel
