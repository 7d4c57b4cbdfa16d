// URI template expansion: operators, variables and appender failures.
#include "apiclient/util/uri_template.h"

#include "absl/strings/str_cat.h"
#include "apiclient/util/url.h"

namespace zarnokapis_client {
namespace {

// Sets the config from the operator at the front of `expression` and drops it; any other first
// character leaves the expression whole with the default config.
void ApplyOperator(std::string_view* expression, UriTemplateConfig* config) {
  if (expression->empty()) return;
  switch (expression->front()) {
    case '+':
      config->allow_reserved = true;
      break;
    case '#':
      config->prefix = "#";
      config->allow_reserved = true;
      break;
    case '.':
      config->prefix = config->separator = ".";
      break;
    case '/':
      config->prefix = config->separator = "/";
      break;
    case ';':
      config->prefix = config->separator = ";";
      config->named = true;
      break;
    case '?':
      config->prefix = "?";
      config->separator = "&";
      config->named = true;
      break;
    case '&':
      config->prefix = config->separator = "&";
      config->named = true;
      break;
    default:
      return;
  }
  expression->remove_prefix(1);
}

UriTemplateConfig ConfigFor(std::string_view expression) {
  UriTemplateConfig config;
  if (!expression.empty() && expression.back() == '*') {
    config.explode = true;
    expression.remove_suffix(1);
  }
  ApplyOperator(&expression, &config);
  config.variable_name = std::string(expression);
  return config;
}

}  // namespace

absl::Status UriTemplate::Expand(std::string_view uri_template, const Appender& appender,
                                 std::string* out, std::set<std::string>* names) {
  absl::Status result;
  size_t pos = 0;
  while (pos < uri_template.size()) {
    size_t open = uri_template.find('{', pos);
    if (open == std::string_view::npos) {
      out->append(uri_template.substr(pos));
      break;
    }
    out->append(uri_template.substr(pos, open - pos));
    size_t close = uri_template.find('}', open + 1);
    if (close == std::string_view::npos) {
      return absl::InvalidArgumentError(
          absl::StrCat("Malformed variable near ", open, " ", std::string(uri_template)));
    }
    UriTemplateConfig config = ConfigFor(uri_template.substr(open + 1, close - open - 1));
    std::string expansion;
    absl::Status status = appender(config.variable_name, config, &expansion);
    if (status.ok()) {
      out->append(expansion);
      if (names != nullptr) names->insert(config.variable_name);
    } else {
      out->append(uri_template.substr(open, close - open + 1));
      result = status;
    }
    pos = close + 1;
  }
  return result;
}

void UriTemplate::AppendValue(std::string_view value, const UriTemplateConfig& config,
                              std::string* out) {
  out->append(config.allow_reserved ? EscapeAllowingReserved(value) : EscapeForUrl(value));
}

}  // namespace zarnokapis_client
