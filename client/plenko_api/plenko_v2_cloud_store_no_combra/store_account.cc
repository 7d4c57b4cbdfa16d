// The direct-JSON store's account-level reads: settings, the account resource, the app list and
// the metadata categories of one item. A successful exchange whose body is not a JSON object
// answers PLENKO_CLOUD_STORE_ERROR: the engine must never take an empty answer for real data.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "client/base/logging.h"
#include "client/plenko_api/plenko_util_no_combra/account.h"
#include "client/plenko_api/plenko_util_no_combra/apps_and_categories.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/answer_checks.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/side_operation_support.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/app.pb.h"
#include "dataservice/proto/enterprise_metadata.pb.h"
#include "dataservice/proto/user_pref.pb.h"

namespace ombrel {
namespace {

using plenko::ds::UserPref;

constexpr char kDefaultAccountFields[] =
    "rootFolderId,quotaBytesTotal,quotaBytesUsed,quotaBytesUsedAggregate,quotaType,exportFormats,"
    "importFormats,maxUploadSizes,additionalRoleInfo,user";
constexpr char kAppListFields[] =
    "items(id,name,type,hidden,supportsCreate,supportsMobileBrowser,primaryMimeTypes,"
    "secondaryMimeTypes,primaryFileExtensions,secondaryFileExtensions)";

// The descriptor run of requests made by the store itself, in this order.
void AddDefaultDescriptor(no_combra::PlenkoV2UrlBuilder* url) {
  url->AddParam("reason", "304").AddParam("openPlenko", "false").AddParam("syncType", "2");
}

bool NamespaceFromName(const std::string& name, UserPref::Namespace* out) {
  if (name == "PLENKO_BE") {
    *out = UserPref::PLENKO_BE;
  } else if (name == "PLENKO_BE_EX") {
    *out = UserPref::PLENKO_BE_EX;
  } else if (name == "FEATURE_SWITCH") {
    *out = UserPref::FEATURE_SWITCH;
  } else {
    return false;
  }
  return true;
}

// One element of the settings answer, appended to `response` unless its namespace was not asked
// for.
void ReadSetting(json::Parser* parser, const std::vector<std::string>& namespaces,
                 plenko::ds::ListUserPrefsResponse* response) {
  UserPref pref;
  std::string key;
  std::string value;
  bool keep = true;
  parser->ForEachMember([&](absl::string_view member) {
    const std::string text = parser->GetStringOr("");
    if (member == "key") {
      key = text;
    } else if (member == "value") {
      value = text;
    } else if (member == "namespace") {
      if (std::find(namespaces.begin(), namespaces.end(), text) == namespaces.end()) {
        OMBREL_LOG(FINE) << "Setting returned from unrequested namespace " << text;
        keep = false;
        return;
      }
      UserPref::Namespace name_space;
      if (NamespaceFromName(text, &name_space)) {
        pref.mutable_key()->set_namespace_(name_space);
      } else {
        OMBREL_LOG(ERROR) << "Unrecognized namespace " << text;
      }
    }
  });
  if (!keep) return;
  pref.mutable_key()->set_keyname(key);
  pref.set_value(value);
  *response->mutable_user_preferences()->add_pref() = std::move(pref);
}

// Calls `read` with the cursor on the answer's "items" member, when there is one.
template <typename Read>
void ReadItemsMember(json::Parser* parser, Read read) {
  parser->ForEachMember([&](absl::string_view member) {
    if (member == "items") read();
  });
}

}  // namespace

void PlenkoV2CloudStoreNoCombraImpl::GetAccountSettings(
    const plenko::ds::ListUserPrefsRequest& request,
    std::function<void(const plenko::ds::ListUserPrefsResponse&)> callback) {
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPathSegment("settings");
  for (const std::string& name : setting_namespaces_) url.AddParam("namespace", name);
  if (request.has_request_descriptor()) url.AddRequestDescriptor(request.request_descriptor());
  url.AddFeatureLabel(options_);
  ProcessRequest(std::make_unique<no_combra::HttpRequest>(url.url(), kGet),
                 [namespaces = setting_namespaces_, callback = std::move(callback)](
                     const plenko::ds::ExtendedStatus& status, json::Parser* parser) {
                   plenko::ds::ListUserPrefsResponse response;
                   if (no_combra::ApplyObjectAnswer(status, *parser, &response)) {
                     ReadItemsMember(parser, [&] {
                       parser->ForEachElement(
                           [&] { ReadSetting(parser, namespaces, &response); });
                     });
                   }
                   callback(response);
                 });
}

void PlenkoV2CloudStoreNoCombraImpl::GetAccount(
    const plenko::ds::UserAccountRequest& request,
    std::function<void(const plenko::ds::UserAccountResponse&)> callback) {
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPathSegment("about").AddParam(
      "fields", request.has_fields() ? request.fields() : std::string(kDefaultAccountFields));
  if (request.has_request_descriptor()) {
    url.AddRequestDescriptor(request.request_descriptor());
  } else {
    AddDefaultDescriptor(&url);
  }
  url.AddFeatureLabel(options_);
  ProcessRequest(std::make_unique<no_combra::HttpRequest>(url.url(), kGet),
                 [callback = std::move(callback)](const plenko::ds::ExtendedStatus& status,
                                                  json::Parser* parser) {
                   plenko::ds::UserAccountResponse response;
                   plenko::ds::Account* account = response.mutable_account();
                   if (no_combra::ApplyObjectAnswer(status, *parser, &response)) {
                     no_combra::ParseAccount(parser, account);
                   }
                   callback(response);
                 });
}

void PlenkoV2CloudStoreNoCombraImpl::GetAppList(
    std::function<void(const plenko::ds::AppSettingsResponse&)> callback) {
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPathSegment("apps").AddParam("includeHidden", "true").AddParam("fields",
                                                                           kAppListFields);
  AddDefaultDescriptor(&url);
  url.AddFeatureLabel(options_);
  ProcessRequest(std::make_unique<no_combra::HttpRequest>(url.url(), kGet),
                 [callback = std::move(callback)](const plenko::ds::ExtendedStatus& status,
                                                  json::Parser* parser) {
                   plenko::ds::AppSettingsResponse response;
                   if (no_combra::ApplyObjectAnswer(status, *parser, &response)) {
                     ReadItemsMember(parser, [&] { no_combra::ParseApps(parser, &response); });
                   }
                   callback(response);
                 });
}

void PlenkoV2CloudStoreNoCombraImpl::GetCategoryMetadata(
    const plenko::ds::CategoryMetadataRequest& request,
    std::function<void(const plenko::ds::CategoryMetadataResponse&)> callback) {
  if (!no_combra::IsUsablePathId(request.item_id())) {
    callback(no_combra::RefusedIdAnswer<plenko::ds::CategoryMetadataResponse>(request.item_id()));
    return;
  }
  no_combra::PlenkoV2UrlBuilder url = MakeUrlBuilder(base_url_);
  url.AppendPathSegment("files")
      .AppendPathSegment(request.item_id())
      .AppendPathSegment("listCategoryMetadata")
      .AddParam("fields", "items");
  if (request.has_limit()) url.AddParam("maxResults", std::to_string(request.limit()));
  ProcessRequest(std::make_unique<no_combra::HttpRequest>(url.url(), kGet),
                 [callback = std::move(callback)](const plenko::ds::ExtendedStatus& status,
                                                  json::Parser* parser) {
                   plenko::ds::CategoryMetadataResponse response;
                   if (no_combra::ApplyObjectAnswer(status, *parser, &response)) {
                     ReadItemsMember(parser,
                                     [&] { no_combra::ParseCategoryMetadata(parser, &response); });
                   }
                   callback(response);
                 });
}

}  // namespace ombrel
