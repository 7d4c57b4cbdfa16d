// Expansion of the URI templates of REST methods ("files/{fileId}/copy"). The caller's appender
// writes each variable's value; the template only finds the variables and their operators.
#ifndef APICLIENT_UTIL_URI_TEMPLATE_H_
#define APICLIENT_UTIL_URI_TEMPLATE_H_

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace zarnokapis_client {

// Expansion settings of one template variable, from the operator that opens it.
struct UriTemplateConfig {
  std::string variable_name;
  std::string prefix;
  std::string separator = ",";
  bool named = false;
  bool allow_reserved = false;
  // The variable ended in '*'.
  bool explode = false;
};

class UriTemplate {
 public:
  // Appends the expansion of one variable to the output, or answers why it cannot.
  using Appender =
      std::function<absl::Status(std::string_view name, const UriTemplateConfig& config,
                                 std::string* out)>;

  // Copies `uri_template` to `out` with every "{...}" replaced by what the appender writes. A
  // variable whose appender fails stays in the output as written and its failure is answered
  // (the last one when several fail). An unclosed '{' answers INVALID_ARGUMENT. The names of
  // the variables that expanded go into `names` when it is not null.
  static absl::Status Expand(std::string_view uri_template, const Appender& appender,
                             std::string* out, std::set<std::string>* names);

  // Appends `value` escaped as the config asks; no prefix, separator or name.
  static void AppendValue(std::string_view value, const UriTemplateConfig& config,
                          std::string* out);
};

}  // namespace zarnokapis_client

#endif  // APICLIENT_UTIL_URI_TEMPLATE_H_
