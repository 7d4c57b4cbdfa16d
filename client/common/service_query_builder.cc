#include "client/common/service_query_builder.h"

#include <ctime>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/time/time.h"

namespace ombrel {

using plenko::ds::DateSpec;

namespace {

// The whole second at or before `millis`, in UTC.
std::string FormatDate(int64_t millis) {
  const absl::Time second = absl::FromUnixSeconds(
      absl::ToInt64Seconds(absl::Floor(absl::Milliseconds(millis), absl::Seconds(1))));
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", second, absl::UTCTimeZone());
}

const char* ActionItemWord(const plenko::ds::ActionItemTypeSpec& filter) {
  if (filter.match_any()) return "any";
  switch (filter.value()) {
    case plenko::ds::ActionItem::SUGGESTION:
      return "suggestions";
    case plenko::ds::ActionItem::ASSIGNMENT:
      return "todos";
    default:
      return "mentions";
  }
}

}  // namespace

std::string QuoteQueryValue(absl::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('\'');
  return quoted;
}

std::string ServiceQueryBuilder::Build() {
  expression_.clear();
  AppendTitles();
  AppendFullText();
  AppendMimeTypes();
  AppendDates("modifiedDate", request_.modified_date());
  AppendDates("lastViewedByMeDate", request_.viewed_date());
  AppendFlag("trashed", request_.has_trashed(), request_.trashed());
  AppendFlag("explicitlyTrashed", request_.has_explicitly_trashed(), request_.explicitly_trashed());
  AppendFlag("starred", request_.has_starred(), request_.starred());
  AppendFlag("hidden", request_.has_hidden(), request_.hidden());
  for (const auto& parent : request_.parent()) {
    AppendMembership(parent.value(), "parents", parent.invert());
  }
  for (const auto& ancestor : request_.ancestor()) {
    AppendMembership(ancestor.value(), "ancestors", false);
  }
  AppendUsers("owners", request_.owner());
  AppendUsers("writers", request_.writer());
  AppendUsers("readers", request_.reader());
  if (request_.has_shared_with_me() && request_.shared_with_me()) Append("sharedWithMe");
  AppendFlag("unparented", request_.has_unparented(), request_.unparented());
  for (const auto& feature : request_.folder_feature()) {
    AppendMembership(feature.value(), "folderFeatures", false);
  }
  AppendActionItems();
  if (request_.has_workspace_id()) AppendMembership(request_.workspace_id(), "workspaceIds", false);
  return expression_;
}

void ServiceQueryBuilder::Append(absl::string_view clause) {
  if (!expression_.empty()) expression_ += " and ";
  absl::StrAppend(&expression_, clause);
}

void ServiceQueryBuilder::AppendGroups(const std::vector<std::string>& positive,
                                       const std::vector<std::string>& inverted) {
  if (!positive.empty()) Append(absl::StrCat("(", absl::StrJoin(positive, " or "), ")"));
  if (!inverted.empty()) Append(absl::StrCat("not (", absl::StrJoin(inverted, " or "), ")"));
}

void ServiceQueryBuilder::AppendMembership(absl::string_view value, absl::string_view field,
                                           bool inverted) {
  Append(absl::StrCat(inverted ? "not " : "", QuoteQueryValue(value), " in ", field));
}

void ServiceQueryBuilder::AppendTitles() {
  for (const auto& title : request_.title()) {
    const std::string value = QuoteQueryValue(title.value());
    if (title.operator_() == plenko::ds::TitleSpec::CONTAINS) {
      Append(absl::StrCat(title.invert() ? "not " : "", "title contains ", value));
    } else {
      Append(absl::StrCat("title ", title.invert() ? "!= " : "= ", value));
    }
  }
}

void ServiceQueryBuilder::AppendFullText() {
  for (const auto& term : request_.full_text()) {
    Append(absl::StrCat(term.invert() ? "not " : "", "fullText contains ",
                        QuoteQueryValue(term.value())));
  }
}

void ServiceQueryBuilder::AppendMimeTypes() {
  std::vector<std::string> positive;
  std::vector<std::string> inverted;
  for (const auto& filter : request_.mime_type()) {
    std::string member =
        absl::StrCat(filter.is_shortcut() ? "shortcutDetails.targetMimeType " : "mimeType ",
                     filter.operator_() == plenko::ds::MimeTypeSpec::CONTAINS ? "contains " : "= ",
                     QuoteQueryValue(filter.value()));
    (filter.invert() ? inverted : positive).push_back(std::move(member));
  }
  AppendGroups(positive, inverted);
}

void ServiceQueryBuilder::AppendDates(absl::string_view field,
                                      const google::protobuf::RepeatedPtrField<DateSpec>& dates) {
  for (const DateSpec& date : dates) {
    Append(absl::StrCat(field, " ", DateOperatorText(date.operator_()),
                        QuoteQueryValue(FormatDate(date.date_millis()))));
  }
}

void ServiceQueryBuilder::AppendFlag(absl::string_view name, bool has_value, bool value) {
  if (has_value) Append(absl::StrCat(name, " = ", value ? "true" : "false"));
}

void ServiceQueryBuilder::AppendUsers(
    absl::string_view field,
    const google::protobuf::RepeatedPtrField<plenko::ds::UserSpec>& users) {
  std::vector<std::string> positive;
  std::vector<std::string> inverted;
  for (const auto& user : users) {
    (user.invert() ? inverted : positive)
        .push_back(absl::StrCat(QuoteQueryValue(user.value()), " in ", field));
  }
  AppendGroups(positive, inverted);
}

void ServiceQueryBuilder::AppendActionItems() {
  for (const auto& filter : request_.action_item_type()) {
    AppendMembership(ActionItemWord(filter), "actionItems", filter.invert());
  }
}

const char* DateOperatorText(DateSpec::Operator op) {
  switch (op) {
    case DateSpec::LESS_EQUALS:
      return "<= ";
    case DateSpec::LESS_THAN:
      return "< ";
    case DateSpec::EQUALS:
      return "= ";
    case DateSpec::GREATER_THAN:
      return "> ";
    case DateSpec::GREATER_EQUALS:
      return ">= ";
  }
  return "= ";
}

}  // namespace ombrel
