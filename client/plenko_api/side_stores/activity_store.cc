// The activity store over the service's activity API: base URL per backend, the filter and body of
// a query, and the field tables that read the answer.

#include "client/plenko_api/side_stores/activity_store.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "client/base/logging.h"
#include "client/common/url_util.h"
#include "client/plenko_api/plenko_util_no_combra/json_body.h"
#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "client/plenko_api/plenko_util_no_combra/plenko_util_no_combra.h"

namespace ombrel {
namespace {

using no_combra::ElementsWalker;
using no_combra::IgnoreValue;
using no_combra::RepeatedSetter;
using no_combra::SubMessageSetter;
using no_combra::TableWalker;
using plenko::ds::DateSpec;
using plenko::ds::Item;
using plenko::ds::Permission;

std::string ActivityBaseUrl(BackendInstance backend, const SideServiceHosts& hosts) {
  switch (backend) {
    case PROD:
      break;
    case CORP:
      return hosts.preproduction_activity;
    case SANDBOX_CORP:
    case SANDBOX_SCARY:
      return hosts.staging_activity;
    case QA:
      return hosts.development_activity;
    default:
      OMBREL_LOG(ERROR) << "Unhandled backend instance: " << static_cast<int>(backend)
                        << " defaulting to production endpoint.";
      break;
  }
  return hosts.production_activity + "/v2";
}

const char* OperatorText(DateSpec::Operator op) {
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
  return "";
}

// "detail.action_detail_case:(A B ...)", the names of the action kinds.
std::string ActionCondition(const google::protobuf::RepeatedField<int>& actions) {
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(actions.size()));
  for (int action : actions) {
    names.push_back(ActivityQueryRequest::ActionType_Name(
        static_cast<ActivityQueryRequest::ActionType>(action)));
  }
  return absl::StrCat("detail.action_detail_case:(", absl::StrJoin(names, " "), ")");
}

// Reads "<prefix><id>" into a field; any other text (or a value that is not a string) leaves the
// field unset and logs `failure`.
template <typename T, void (T::*Set)(const std::string&)>
void SetIdentifier(json::Parser* parser, T* target, std::string_view prefix,
                   const char* failure) {
  const std::string name = parser->GetStringOr("");
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
    OMBREL_LOG(ERROR) << failure;
    return;
  }
  (target->*Set)(name.substr(prefix.size()));
}

void SetItemId(json::Parser* parser, Item* item) {
  SetIdentifier<Item, &Item::set_id>(parser, item, "items/", "Failed to parse item ID");
}

void SetPersonId(json::Parser* parser, Permission* user) {
  SetIdentifier<Permission, &Permission::set_focus_user_id>(parser, user, "people/",
                                                            "Failed to parse person ID");
}

const json::FieldTable<Item>& ItemFields() {
  static const auto* const fields = new json::FieldTable<Item>{
      {"name", &SetItemId},
      {"title", &json::StrSetter<Item, &Item::set_title>},
      {"mimeType", &json::StrSetter<Item, &Item::set_mime_type>},
  };
  return *fields;
}

const json::FieldTable<Item>& TargetFields() {
  static const auto* const fields = new json::FieldTable<Item>{
      {"plenkoItem", &TableWalker<Item, &ItemFields>},
  };
  return *fields;
}

const json::FieldTable<MoveAction>& MoveFields() {
  static const auto* const fields = new json::FieldTable<MoveAction>{
      {"addedParents", &RepeatedSetter<MoveAction, Item, &MoveAction::add_added_parents,
                                       &TableWalker<Item, &TargetFields>>},
      {"removedParents", &RepeatedSetter<MoveAction, Item, &MoveAction::add_removed_parents,
                                         &TableWalker<Item, &TargetFields>>},
  };
  return *fields;
}

const json::FieldTable<RenameAction>& RenameFields() {
  static const auto* const fields = new json::FieldTable<RenameAction>{
      {"oldTitle", &json::StrSetter<RenameAction, &RenameAction::set_old_title>},
      {"newTitle", &json::StrSetter<RenameAction, &RenameAction::set_new_title>},
  };
  return *fields;
}

const json::FieldTable<ActionDetail>& ActionFields() {
  using A = ActionDetail;
  static const auto* const fields = new json::FieldTable<A>{
      {"create", &SubMessageSetter<A, CreateAction, &A::mutable_create, &IgnoreValue<CreateAction>>},
      {"move", &SubMessageSetter<A, MoveAction, &A::mutable_move,
                                 &TableWalker<MoveAction, &MoveFields>>},
      {"rename", &SubMessageSetter<A, RenameAction, &A::mutable_rename,
                                   &TableWalker<RenameAction, &RenameFields>>},
      {"delete", &SubMessageSetter<A, DeleteAction, &A::mutable_delete_, &IgnoreValue<DeleteAction>>},
      {"restore", &SubMessageSetter<A, RestoreAction, &A::mutable_restore, &IgnoreValue<RestoreAction>>},
  };
  return *fields;
}

const json::FieldTable<Permission>& KnownUserFields() {
  static const auto* const fields = new json::FieldTable<Permission>{
      {"personName", &SetPersonId},
      {"isCurrentUser", &json::Setter<Permission, bool, &Permission::set_is_me>},
  };
  return *fields;
}

const json::FieldTable<ActionActor>& UserFields() {
  static const auto* const fields = new json::FieldTable<ActionActor>{
      {"knownUser", &SubMessageSetter<ActionActor, Permission, &ActionActor::mutable_user,
                                      &TableWalker<Permission, &KnownUserFields>>},
  };
  return *fields;
}

const json::FieldTable<ActionActor>& ActorFields() {
  static const auto* const fields = new json::FieldTable<ActionActor>{
      {"user", &TableWalker<ActionActor, &UserFields>},
      {"anonymous", &SubMessageSetter<ActionActor, AnonymousActor, &ActionActor::mutable_anonymous,
                                      &IgnoreValue<AnonymousActor>>},
  };
  return *fields;
}

// One element of "actions": only its "detail" member adds an action detail.
const json::FieldTable<PlenkoActivity>& ActionElementFields() {
  static const auto* const fields = new json::FieldTable<PlenkoActivity>{
      {"detail", &SubMessageSetter<PlenkoActivity, ActionDetail, &PlenkoActivity::add_actions,
                                   &TableWalker<ActionDetail, &ActionFields>>},
  };
  return *fields;
}

const json::FieldTable<PlenkoActivity>& ActivityFields() {
  using P = PlenkoActivity;
  static const auto* const fields = new json::FieldTable<P>{
      {"primaryActionDetail", &SubMessageSetter<P, ActionDetail, &P::mutable_primary_action,
                                                &TableWalker<ActionDetail, &ActionFields>>},
      {"actions", &ElementsWalker<P, &ActionElementFields>},
      {"actors", &RepeatedSetter<P, ActionActor, &P::add_actors,
                                 &TableWalker<ActionActor, &ActorFields>>},
      {"targets", &RepeatedSetter<P, Item, &P::add_targets, &TableWalker<Item, &TargetFields>>},
  };
  return *fields;
}

const json::FieldTable<ActivityQueryResponse>& AnswerFields() {
  using R = ActivityQueryResponse;
  static const auto* const fields = new json::FieldTable<R>{
      {"activities", &RepeatedSetter<R, PlenkoActivity, &R::add_activities,
                                     &TableWalker<PlenkoActivity, &ActivityFields>>},
      {"nextPageToken", &json::StrSetter<R, &R::set_next_page_token>},
  };
  return *fields;
}

std::string ActivityBody(const ActivityQueryRequest& request) {
  const std::string filter = ActivityFilter(request);
  return json::WriteCompact(json::MakeObject({
      {"filter", filter.empty() ? Json::Value() : Json::Value(filter)},
      {request.recursive() ? "ancestorName" : "itemName", Json::Value("items/" + request.id())},
  }));
}

}  // namespace

ActivityStoreImpl::ActivityStoreImpl(SimpleTransport* transport, BackendInstance backend,
                                     const SideServiceHosts& hosts)
    : transport_(transport), base_url_(ActivityBaseUrl(backend, hosts)) {}

std::unique_ptr<ActivityStore> ActivityStore::Create(SimpleTransport* transport,
                                                     BackendInstance backend) {
  return std::make_unique<ActivityStoreImpl>(transport, backend);
}

void ActivityStoreImpl::QueryPlenkoActivity(const ActivityQueryRequest& request,
                                            ActivityCallback callback) {
  UrlBuilder url(base_url_);
  url.AppendPath("activity:query");
  transport_->SendHttpRequest(
      url.url(), kPost, "application/json", ActivityBody(request),
      [callback = std::move(callback)](plenko::ds::Status status, const std::string& body) {
        callback(ParseActivityResponse(status, body));
      });
}

std::string ActivityFilter(const ActivityQueryRequest& request) {
  std::vector<std::string> conditions;
  for (const DateSpec& time : request.times()) {
    conditions.push_back(absl::StrCat("time ", OperatorText(time.operator_()), time.date_millis()));
  }
  if (!request.included_actions().empty()) {
    conditions.push_back(ActionCondition(request.included_actions()));
  }
  if (!request.excluded_actions().empty()) {
    conditions.push_back("-" + ActionCondition(request.excluded_actions()));
  }
  return absl::StrJoin(conditions, " AND ");
}

ActivityQueryResponse ParseActivityResponse(plenko::ds::Status status, const std::string& body) {
  ActivityQueryResponse response;
  response.set_status(status);
  if (status != plenko::ds::SUCCESS) return response;
  json::Parser parser;
  parser.Parse(body.data(), strnlen(body.data(), body.size()));
  json::ParseFields(&parser, AnswerFields(), &response);
  if (parser.failed()) {
    response.set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    response.set_error_message(parser.error());
    OMBREL_LOG(FINE) << "Failed to parse activity response: " << body;
  }
  return response;
}

}  // namespace ombrel
