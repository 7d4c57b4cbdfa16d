// The service's search expression for a file listing (its "q" parameter), built from an item
// query: one clause per condition, joined with " and ". Both REST cloud stores list files with it.
//
// Every value taken from the query (titles, search terms, MIME types, ids, owners, features) is
// written through QuoteQueryValue, so no value can close its quotes and add clauses of its own.
//
// Thread-safe: a builder is made on the stack for one request; QuoteQueryValue is pure.

#ifndef CLIENT_COMMON_SERVICE_QUERY_BUILDER_H_
#define CLIENT_COMMON_SERVICE_QUERY_BUILDER_H_

#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "dataservice/proto/query.pb.h"

namespace ombrel {

// The value in single quotes, with a backslash before every backslash and single quote.
std::string QuoteQueryValue(absl::string_view value);

// The comparison of a date condition as the service's expressions write it, with its trailing
// space ("<= ", "= ", ...).
const char* DateOperatorText(plenko::ds::DateSpec::Operator op);

class ServiceQueryBuilder {
 public:
  // `request` is not owned and must outlive the builder.
  explicit ServiceQueryBuilder(const plenko::ds::ItemQueryRequest& request) : request_(request) {}

  // The expression; empty when the request has no condition the service filters on.
  std::string Build();

 private:
  void Append(absl::string_view clause);
  // "(a or b)" for the positive members and "not (c or d)" for the inverted ones, each only when
  // it has members.
  void AppendGroups(const std::vector<std::string>& positive,
                    const std::vector<std::string>& inverted);
  void AppendMembership(absl::string_view value, absl::string_view field, bool inverted);
  void AppendTitles();
  void AppendFullText();
  void AppendMimeTypes();
  void AppendDates(absl::string_view field,
                   const google::protobuf::RepeatedPtrField<plenko::ds::DateSpec>& dates);
  void AppendFlag(absl::string_view name, bool has_value, bool value);
  void AppendUsers(absl::string_view field,
                   const google::protobuf::RepeatedPtrField<plenko::ds::UserSpec>& users);
  void AppendActionItems();

  const plenko::ds::ItemQueryRequest& request_;
  std::string expression_;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_SERVICE_QUERY_BUILDER_H_
