// The account-level operations of the REST cloud store: the account's settings, the account with
// its user, the installed applications, an item's category metadata, the statistics of a
// diagnostics dump and the id of the root folder. Each sends one read request through the request
// frame and turns the JSON answer into the data-store message.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "apiclient/transport/client_service.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/sqlite_api.h"
#include "client/plenko_api/plenko_util_account.h"
#include "client/plenko_api/plenko_util_errors.h"
#include "client/plenko_api/plenko_v2_cloud_store/mutation_request_bodies.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/v2/account.h"
#include "client/plenko_api/v2/plenko_service.h"
#include "client/proto/field_event.pb.h"
#include "dataservice/proto/dumpombrel_stats.pb.h"
#include "common/data/request_descriptor.pb.h"

namespace ombrel {
namespace {

// Site codes of the category-metadata checks.
constexpr uint32_t kCategoryItemIdCheck = 0x20106001;
constexpr uint32_t kCategoryLimitCheck = 0x20106002;

constexpr char kDefaultAboutFields[] =
    "rootFolderId,quotaBytesTotal,quotaBytesUsed,quotaBytesUsedAggregate,quotaType,exportFormats,"
    "importFormats,maxUploadSizes,additionalRoleInfo,user";
constexpr char kAppListFields[] =
    "items(id,name,type,hidden,supportsCreate,supportsMobileBrowser,primaryMimeTypes,"
    "secondaryMimeTypes,primaryFileExtensions,secondaryFileExtensions)";

// The descriptor of account requests whose caller gives none.
plenko::ds::DataserviceRequestDescriptor DefaultAccountDescriptor() {
  plenko::ds::DataserviceRequestDescriptor descriptor;
  descriptor.set_reason(apps::plenko::common::data::RequestDescriptor::SYNC_OTHER);
  descriptor.set_sync_type(apps::plenko::common::data::RequestDescriptor::ASYNCHRONOUS);
  descriptor.set_open_plenko(false);
  return descriptor;
}

template <typename Request>
void ApplyFeatureLabel(const options::InitializeOptions& options, Request* request) {
  if (options.has_feature_label()) request->set_feature_label(options.feature_label());
}

// Logs the answer for `location` and classifies it (adjusting `bucket`).
plenko::ds::ExtendedStatus ClassifyAccountAnswer(const Location& location,
                                                 zarnokapis_client::HttpRequest* http_request,
                                                 TokenBucket* bucket) {
  LogHttpResponse(location, *http_request->response(), http_request->url());
  return GetErrorComponents(*http_request->response(), bucket);
}

// The answer's body as `Data`, or null when it is missing or not a JSON object of that class.
template <typename Data>
std::unique_ptr<Data> ParseAccountAnswer(zarnokapis_client::HttpRequest* http_request) {
  std::unique_ptr<Data> data = Data::NewCapsule();
  if (!zarnokapis_client::ClientServiceRequest::ParseResponseBody(http_request->response(),
                                                                  data.get())
           .ok()) {
    return nullptr;
  }
  return data;
}

// Fills `response` of a list answer: SUCCESS with `convert`'s entries, PLENKO_CLOUD_STORE_ERROR
// for a body that does not parse, else the failure's status and its message (even empty).
template <typename List, typename Response>
void FillListAnswer(const plenko::ds::ExtendedStatus& status,
                    zarnokapis_client::HttpRequest* http_request,
                    void (*convert)(const List&, Response*), Response* response) {
  if (status.status() != plenko::ds::SUCCESS) {
    response->set_status(status.status());
    response->set_error_message(status.message());
    return;
  }
  std::unique_ptr<List> list = ParseAccountAnswer<List>(http_request);
  if (list == nullptr) {
    response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    return;
  }
  response->set_status(plenko::ds::SUCCESS);
  convert(*list, response);
}

// The preference namespace the service names `text`; false for a name it does not know.
bool NamespaceFromName(std::string_view text, plenko::ds::UserPref::Namespace* name_space) {
  if (text == "PLENKO_BE") {
    *name_space = plenko::ds::UserPref::PLENKO_BE;
  } else if (text == "PLENKO_BE_EX") {
    *name_space = plenko::ds::UserPref::PLENKO_BE_EX;
  } else if (text == "FEATURE_SWITCH") {
    *name_space = plenko::ds::UserPref::FEATURE_SWITCH;
  } else {
    return false;
  }
  return true;
}

// Appends the settings of `list` that are in one of `namespaces` to `response`.
void AppendRequestedSettings(const zarnok_plenko_api::SettingList& list,
                             const std::vector<std::string>& namespaces,
                             plenko::ds::ListUserPrefsResponse* response) {
  for (const zarnok_plenko_api::Setting& setting : list.get_items()) {
    const std::string name = setting.get_namespace_();
    if (std::find(namespaces.begin(), namespaces.end(), name) == namespaces.end()) {
      OMBREL_LOG(FINE) << "Setting returned from unrequested namespace " << name << ".";
      continue;
    }
    plenko::ds::UserPref* pref = response->mutable_user_preferences()->add_pref();
    pref->mutable_key()->set_keyname(setting.get_key());
    pref->set_value(setting.get_value());
    plenko::ds::UserPref::Namespace name_space;
    if (NamespaceFromName(name, &name_space)) {
      pref->mutable_key()->set_namespace_(name_space);
    } else {
      OMBREL_LOG(ERROR) << "Unrecognized namespace " << name << ".";
    }
  }
}

// A statistics count: leading white space and a sign allowed, reading stops at the first
// character that is not a digit. False, leaving `count` alone, when no digit follows or the
// number does not fit.
bool ParseStatCount(std::string_view text, int32_t* count) {
  while (!text.empty() && absl::ascii_isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return false;
  *count = value;
  return true;
}

// The statistics read from the preferences of `response` (later entries win).
plenko::ds::DumpombrelStats StatsFromPreferences(const plenko::ds::ListUserPrefsResponse& response) {
  plenko::ds::DumpombrelStats stats;
  for (const plenko::ds::UserPref& pref : response.user_preferences().pref()) {
    if (!pref.has_value() || !pref.has_key() || !pref.key().has_keyname()) continue;
    const std::string& key = pref.key().keyname();
    int32_t count = 0;
    if (key != "linkedFolders" && key != "linkedItems" && key != "corpusSize") continue;
    if (!ParseStatCount(pref.value(), &count)) {
      OMBREL_LOG(ERROR) << "Dump statistic " << key << " is not a decimal number.";
      continue;
    }
    if (key == "linkedFolders") stats.set_linked_folder_count(count);
    if (key == "linkedItems") stats.set_linked_item_count(count);
    if (key == "corpusSize") stats.set_subscribed_item_count(count);
  }
  return stats;
}

}  // namespace

template <typename Request>
void PlenkoV2CloudStoreImpl::ExecuteAccountRead(zarnokapis_client::CombraPtr<Request> request,
                                                Completion completion) {
  std::shared_ptr<Request> shared = Share(std::move(request));
  ExecuteMethodWithToken(read_bucket(), shared,
                         [shared, completion = std::move(completion)](
                             zarnokapis_client::HttpRequest* http_request) {
                           completion(http_request);
                         });
}

void PlenkoV2CloudStoreImpl::GetAccountSettings(const plenko::ds::ListUserPrefsRequest& request,
                                                SettingsCallback callback) {
  QuerySettings(request, setting_namespaces_, std::move(callback));
}

void PlenkoV2CloudStoreImpl::QuerySettings(const plenko::ds::ListUserPrefsRequest& request,
                                           std::vector<std::string> namespaces,
                                           SettingsCallback callback) {
  auto list = service_->get_settings().NewListRequest(credential_.get());
  for (size_t i = 0; i < namespaces.size(); ++i) list->mutable_namespaces()->set(i, namespaces[i]);
  if (request.has_request_descriptor()) ApplyRequestDescriptor(request.request_descriptor(), list.get());
  ApplyFeatureLabel(options_, list.get());
  ExecuteAccountRead(std::move(list), [self = shared_from_this(), namespaces = std::move(namespaces),
                                       callback = std::move(callback)](
                                          zarnokapis_client::HttpRequest* http_request) {
    self->OnGetSettingsComplete(namespaces, callback, http_request);
  });
}

void PlenkoV2CloudStoreImpl::OnGetSettingsComplete(const std::vector<std::string>& namespaces,
                                                   const SettingsCallback& callback,
                                                   zarnokapis_client::HttpRequest* http_request) {
  const plenko::ds::ExtendedStatus status = ClassifyAccountAnswer(
      OMBREL_LOCATION("OnGetSettingsComplete"), http_request, read_bucket());
  plenko::ds::ListUserPrefsResponse response;
  std::unique_ptr<zarnok_plenko_api::SettingList> list;
  if (status.status() == plenko::ds::SUCCESS) {
    list = ParseAccountAnswer<zarnok_plenko_api::SettingList>(http_request);
  }
  if (list != nullptr) {
    AppendRequestedSettings(*list, namespaces, &response);
    response.set_status(plenko::ds::SUCCESS);
  } else if (status.status() == plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Couldn't parse settings response.";
    response.set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  } else {
    response.set_status(status.status());
    if (status.has_message()) response.set_error_message(status.message());
  }
  callback(response);
}

void PlenkoV2CloudStoreImpl::GetAccount(const plenko::ds::UserAccountRequest& request,
                                        AccountCallback callback) {
  auto about = service_->get_about().NewGetRequest(credential_.get());
  about->set_fields(request.has_fields() ? request.fields() : std::string(kDefaultAboutFields));
  ApplyRequestDescriptor(
      request.has_request_descriptor() ? request.request_descriptor() : DefaultAccountDescriptor(),
      about.get());
  ApplyFeatureLabel(options_, about.get());
  ExecuteAccountRead(std::move(about), [self = shared_from_this(), callback = std::move(callback)](
                                           zarnokapis_client::HttpRequest* http_request) {
    self->OnGetAccount(callback, http_request);
  });
}

void PlenkoV2CloudStoreImpl::OnGetAccount(const AccountCallback& callback,
                                          zarnokapis_client::HttpRequest* http_request) {
  const plenko::ds::ExtendedStatus status =
      ClassifyAccountAnswer(OMBREL_LOCATION("OnGetAccount"), http_request, read_bucket());
  plenko::ds::UserAccountResponse response;
  response.set_status(status.status());
  if (status.status() == plenko::ds::SUCCESS) {
    std::unique_ptr<zarnok_plenko_api::About> about =
        ParseAccountAnswer<zarnok_plenko_api::About>(http_request);
    if (about == nullptr) {
      response.set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    } else {
      ConvertAboutToUserMetadata(*about, response.mutable_account()->mutable_metadata());
      if (about->has_user()) {
        ConvertUserToPermission(about->get_user(), response.mutable_account()->mutable_user());
      }
    }
  }
  callback(response);
}

void PlenkoV2CloudStoreImpl::GetAppList(AppListCallback callback) {
  auto apps = service_->get_apps().NewListRequest(credential_.get());
  apps->set_include_hidden(true);
  apps->set_fields(kAppListFields);
  ApplyRequestDescriptor(DefaultAccountDescriptor(), apps.get());
  ApplyFeatureLabel(options_, apps.get());
  ExecuteAccountRead(std::move(apps), [self = shared_from_this(), callback = std::move(callback)](
                                          zarnokapis_client::HttpRequest* http_request) {
    self->OnGetAppList(callback, http_request);
  });
}

void PlenkoV2CloudStoreImpl::OnGetAppList(const AppListCallback& callback,
                                          zarnokapis_client::HttpRequest* http_request) {
  plenko::ds::AppSettingsResponse response;
  FillListAnswer(
      ClassifyAccountAnswer(OMBREL_LOCATION("OnGetAppList"), http_request, read_bucket()),
      http_request, &ConvertAppListToApps, &response);
  callback(response);
}

void PlenkoV2CloudStoreImpl::GetCategoryMetadata(const plenko::ds::CategoryMetadataRequest& request,
                                                 CategoryMetadataCallback callback) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !request.item_id().empty(), kCategoryItemIdCheck);
  auto listing = service_->get_files().NewListCategoryMetadataRequest(credential_.get(),
                                                                      request.item_id());
  listing->set_fields("items");
  if (request.has_limit()) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, request.limit() > 0, kCategoryLimitCheck);
    listing->set_max_results(request.limit());
  }
  ExecuteAccountRead(std::move(listing),
                     [self = shared_from_this(), callback = std::move(callback)](
                         zarnokapis_client::HttpRequest* http_request) {
                       self->OnGetCategoryMetadata(callback, http_request);
                     });
}

void PlenkoV2CloudStoreImpl::OnGetCategoryMetadata(const CategoryMetadataCallback& callback,
                                                   zarnokapis_client::HttpRequest* http_request) {
  plenko::ds::CategoryMetadataResponse response;
  FillListAnswer(
      ClassifyAccountAnswer(OMBREL_LOCATION("OnGetCategoryMetadata"), http_request,
                            read_bucket()),
      http_request, &PlenkoCategoryMetadataListToProtoCategoryMetadataResponse, &response);
  callback(response);
}

void PlenkoV2CloudStoreImpl::GetDumpStats(
    std::function<void(plenko::ds::Status, plenko::ds::DumpombrelStats)> callback) {
  OMBREL_LOG(INFO) << "Querying cloud for dump stats.";
  Trace trace = StartTraceByKind(tracer_, TIRSA_SETTINGS_LIST, {}, OMBREL_LOCATION("GetDumpStats"));
  QuerySettings(plenko::ds::ListUserPrefsRequest(), {"PLENKO_BE_EX"},
                [trace, callback = std::move(callback)](
                    const plenko::ds::ListUserPrefsResponse& response) mutable {
                  if (response.status() != plenko::ds::SUCCESS) {
                    trace.SetSuccess(false);
                    callback(response.status(), plenko::ds::DumpombrelStats());
                    return;
                  }
                  plenko::ds::DumpombrelStats stats = StatsFromPreferences(response);
                  OMBREL_LOG(INFO) << "User stats:\n" << stats.ShortDebugString();
                  trace.SetSuccess(true);
                  callback(plenko::ds::SUCCESS, std::move(stats));
                });
}

void PlenkoV2CloudStoreImpl::GetRootId(
    std::function<void(plenko::ds::Status, std::string)> callback) {
  OMBREL_LOG(INFO) << "Querying cloud for root item id.";
  Trace trace = StartTraceByKind(tracer_, TIRSA_GET_ROOT_ID, {}, OMBREL_LOCATION("GetRootId"));
  plenko::ds::UserAccountRequest request;
  request.set_fields("rootFolderId");
  GetAccount(request, [this, trace, callback = std::move(callback)](
                          const plenko::ds::UserAccountResponse& response) mutable {
    OnGetRootIdComplete(std::move(trace), callback, response);
  });
}

}  // namespace ombrel
