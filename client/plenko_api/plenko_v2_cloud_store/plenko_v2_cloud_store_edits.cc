// The single mutations: create (with its 409 resolution), copy, update (files and shared stores,
// with the "viewed" mark sent as a get), delete and remove. Each builds its REST request from the
// mutation, sends it on the write bucket and turns the answer into a mutation response.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "apiclient/transport/client_service.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/sqlite_api.h"
#include "client/plenko_api/plenko_util_errors.h"
#include "client/plenko_api/plenko_util_fields.h"
#include "client/plenko_api/plenko_util_file.h"
#include "client/plenko_api/plenko_v2_cloud_store/mutation_request_bodies.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store/shared_store_conversion.h"
#include "common/data/request_descriptor.pb.h"
#include "dataservice/proto/query.pb.h"
#include "client/plenko_api/v2/plenko_service.h"
#include "client/proto/field_event.pb.h"
#include "fs/core/credential.h"

namespace ombrel {
namespace {

// Site codes of the checks of this file.
constexpr uint32_t kCopySourceCheck = 0x20203001;
constexpr uint32_t kRemoveSingleParentCheck = 0x20203002;
constexpr uint32_t kAnswerTitleCheck = 0x20203003;
constexpr uint32_t kAnswerNonEmptyTitleCheck = 0x20203004;
constexpr uint32_t kCreateBadRequestCheck = 0x20202001;
constexpr uint32_t kCreateStableIdCheck = 0x20202002;
constexpr uint32_t kCreateConflictIdCheck = 0x20202003;
constexpr uint32_t kCreateConflictMimeTypeCheck = 0x20202004;

bool IsFolderMimeType(const std::string& mime_type) { return mime_type == kFolderMimeType; }

// The parent ids as a set: order and repeats do not matter.
template <typename Ids>
std::set<std::string> IdSet(const Ids& ids) {
  return std::set<std::string>(ids.begin(), ids.end());
}

template <typename Request>
std::shared_ptr<zarnokapis_client::ClientServiceRequest> ShareRequest(
    zarnokapis_client::CombraPtr<Request> request) {
  return std::shared_ptr<Request>(request.release(), zarnokapis_client::CombraPtrDeleter());
}

// True when the mutation only records that the user viewed the item: an update that holds its id
// and at most the view date, stable id, etag, spaces, request descriptor and a true subscription.
bool IsViewedMarkOnly(const MutateItemRequest& request) {
  if (!request.update_last_viewed_by_me_date_millis()) return false;
  if (request.has_subscribed() && !request.subscribed()) return false;
  MutateItemRequest rest = request;
  rest.clear_update_last_viewed_by_me_date_millis();
  rest.clear_last_viewed_by_me_date_millis();
  rest.clear_stable_id();
  rest.clear_etag();
  rest.clear_spaces();
  rest.clear_request_descriptor();
  rest.clear_subscribed();
  MutateItemRequest expected;
  expected.set_type(MutateItemRequest::UPDATE_ITEM);
  if (request.has_id()) expected.set_id(request.id());
  return rest.SerializePartialAsString() == expected.SerializePartialAsString();
}

template <typename Request>
void ApplyMutationParameters(const MutateItemRequest& mutation, const CommonParameters& parameters,
                             Request* request) {
  ApplyCommonParameters(parameters, request);
  ApplyRequestDescriptor(mutation.request_descriptor(), request);
}

std::string JoinIds(const google::protobuf::RepeatedPtrField<std::string>& ids) {
  return absl::StrJoin(ids, ",");
}

}  // namespace

CommonParameters PlenkoV2CloudStoreImpl::FileParameters() const {
  CommonParameters parameters;
  parameters.use_shared_plenkos_api = options_.use_shared_plenkos_api();
  parameters.fields = FieldsToSelector(default_fields_, parameters.use_shared_plenkos_api);
  parameters.api_options = &api_options_;
  parameters.feature_label = options_.feature_label();
  return parameters;
}

CommonParameters PlenkoV2CloudStoreImpl::PlenkoParameters() const {
  CommonParameters parameters = FileParameters();
  std::set<plenko::ds::Field> fields;
  for (int field : options_.default_team_plenko_field()) {
    fields.insert(static_cast<plenko::ds::Field>(field));
  }
  parameters.fields = FieldsToSelector(fields, parameters.use_shared_plenkos_api);
  return parameters;
}

PlenkoV2CloudStoreImpl::SharedRequest PlenkoV2CloudStoreImpl::MakeCopyMethod(
    const MutateItemRequest& request) {
  Json::Value json(Json::objectValue);
  zarnok_plenko_api::File body(&json);
  if (!request.title().empty()) body.set_title(request.title());
  if (request.parent_size() > 0) {
    auto parents = body.mutable_parents();
    for (const std::string& parent : request.parent()) {
      parents.mutable_get(parents.size()).set_id(parent);
    }
  }
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, request.has_source_id(), kCopySourceCheck);
  auto copy = service_->get_files().NewCopyRequest(credential_.get(), request.source_id(), body);
  ApplyMutationParameters(request, FileParameters(), copy.get());
  return ShareRequest(std::move(copy));
}

PlenkoV2CloudStoreImpl::SharedRequest PlenkoV2CloudStoreImpl::MakeUpdateMethod(
    const MutateItemRequest& request) {
  const CommonParameters parameters = FileParameters();
  if (IsViewedMarkOnly(request)) {
    auto get = service_->get_files().NewGetRequest(credential_.get(), request.id());
    ApplyMutationParameters(request, parameters, get.get());
    get->set_update_viewed_date(true);
    return ShareRequest(std::move(get));
  }
  Json::Value json(Json::objectValue);
  zarnok_plenko_api::File body(&json);
  FillFileFromMutateRequest(request, metrics_delegate_, &body);
  auto update =
      service_->get_files().NewUpdateRequest(credential_.get(), request.id(), body, "", nullptr);
  if (api_options_.has_language_code()) update->set_language_code(api_options_.language_code());
  const bool workspaces_change =
      request.workspace_to_add_size() > 0 || request.workspace_to_remove_size() > 0;
  update->set_modified_date_behavior(workspaces_change ? "NO_CHANGE" : "PLENKO_UI_OFFLINE");
  ApplyMutationParameters(request, parameters, update.get());
  update->set_update_viewed_date(request.update_last_viewed_by_me_date_millis());
  if (request.parents_to_add_size() > 0) update->set_add_parents(JoinIds(request.parents_to_add()));
  if (request.parents_to_remove_size() > 0) {
    update->set_remove_parents(JoinIds(request.parents_to_remove()));
  }
  if (request.workspace_to_add_size() > 0) {
    update->set_add_workspaces(JoinIds(request.workspace_to_add()));
  }
  if (request.workspace_to_remove_size() > 0) {
    update->set_remove_workspaces(JoinIds(request.workspace_to_remove()));
  }
  if (request.has_etag()) update->http_request()->AddHeader("If-Match", request.etag());
  if (request.has_confirmed()) update->set_confirmed(request.confirmed());
  AddResourceKeyHeader(request, options_, update->http_request());
  return ShareRequest(std::move(update));
}

PlenkoV2CloudStoreImpl::SharedRequest PlenkoV2CloudStoreImpl::MakePlenkoUpdateMethod(
    const MutateItemRequest& request) {
  const CommonParameters parameters = PlenkoParameters();
  auto finish = [&](auto made) {
    ApplyMutationParameters(request, parameters, made.get());
    return ShareRequest(std::move(made));
  };
  const bool current = parameters.use_shared_plenkos_api;
  const auto& plenkos = service_->get_plenkos();
  const auto& team_plenkos = service_->get_teamplenkos();
  if (request.has_tp_hidden()) {
    if (request.tp_hidden()) {
      return current ? finish(plenkos.NewHideRequest(credential_.get(), request.id()))
                     : finish(team_plenkos.NewHideRequest(credential_.get(), request.id()));
    }
    return current ? finish(plenkos.NewUnhideRequest(credential_.get(), request.id()))
                   : finish(team_plenkos.NewUnhideRequest(credential_.get(), request.id()));
  }
  Json::Value json(Json::objectValue);
  if (current) {
    zarnok_plenko_api::Plenko body(&json);
    FillPlenkoFromMutateRequest(request, &body);
    return finish(plenkos.NewUpdateRequest(credential_.get(), request.id(), body));
  }
  zarnok_plenko_api::TeamPlenko body(&json);
  FillTeamPlenkoFromMutateRequest(request, &body);
  return finish(team_plenkos.NewUpdateRequest(credential_.get(), request.id(), body));
}

PlenkoV2CloudStoreImpl::SharedRequest PlenkoV2CloudStoreImpl::MakeDeleteMethod(
    const MutateItemRequest& request) {
  auto made = service_->get_files().NewDeleteRequest(credential_.get(), request.id());
  ApplyMutationParameters(request, FileParameters(), made.get());
  return ShareRequest(std::move(made));
}

PlenkoV2CloudStoreImpl::SharedRequest PlenkoV2CloudStoreImpl::MakePlenkoDeleteMethod(
    const MutateItemRequest& request) {
  const CommonParameters parameters = PlenkoParameters();
  if (parameters.use_shared_plenkos_api) {
    auto made = service_->get_plenkos().NewDeleteRequest(credential_.get(), request.id());
    ApplyMutationParameters(request, parameters, made.get());
    return ShareRequest(std::move(made));
  }
  auto made = service_->get_teamplenkos().NewDeleteRequest(credential_.get(), request.id());
  ApplyMutationParameters(request, parameters, made.get());
  return ShareRequest(std::move(made));
}

PlenkoV2CloudStoreImpl::SharedRequest PlenkoV2CloudStoreImpl::MakeRemoveMethod(
    const MutateItemRequest& request) {
  auto made = service_->get_files().NewRemoveRequest(credential_.get(), request.id());
  ApplyMutationParameters(request, FileParameters(), made.get());
  if (request.parent_size() > 0) {
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, request.parent_size() == 1,
                           kRemoveSingleParentCheck);
    made->set_parent_id(request.parent(0));
  }
  return ShareRequest(std::move(made));
}

void PlenkoV2CloudStoreImpl::ParseMutateResponse(zarnokapis_client::HttpRequest* http_request,
                                                 plenko::ds::MutateItemResponse* response,
                                                 bool log_failure) {
  Json::Value json;
  zarnok_plenko_api::File file(&json);
  const absl::Status parsed =
      zarnokapis_client::ClientServiceRequest::ParseResponseBody(http_request->response(), &file);
  if (!parsed.ok()) {
    if (log_failure) {
      OMBREL_LOG(ERROR) << "Error parsing response: " << parsed.ToString();
    }
    response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    response->set_error_message(DescribeTransportError(*http_request));
    return;
  }
  response->set_status(plenko::ds::SUCCESS);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, file.has_title(), kAnswerTitleCheck);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !file.get_title().empty(),
                         kAnswerNonEmptyTitleCheck);
  ConvertFileToItem(file, options_.use_shared_plenkos_api(), response->mutable_item());
  response->set_item_id(response->item().id());
}

void PlenkoV2CloudStoreImpl::RunMutation(int trace_kind, const Location& location,
                                         SharedRequest request, ResponseFiller on_success,
                                         ResponseFiller always, MutateCallback callback,
                                         std::function<void(MutateCallback)> on_conflict) {
  Trace trace = StartTraceByKind(tracer_, trace_kind, {}, location);
  auto self = shared_from_this();
  ExecuteMethodWithToken(
      write_bucket(), request,
      [self, trace, location, request, on_success = std::move(on_success),
       always = std::move(always), callback = std::move(callback),
       on_conflict = std::move(on_conflict)](zarnokapis_client::HttpRequest* http_request) mutable {
        LogHttpResponse(location, *http_request->response(), http_request->url());
        plenko::ds::MutateItemResponse response;
        FillMutateItemResponseStatus(*http_request->response(), &response, self->write_bucket());
        if (response.status() == plenko::ds::SUCCESS) {
          trace.SetSuccess(true);
          trace.Reset();
          if (on_success) on_success(http_request, &response);
        } else {
          trace.SetSuccess(false);
        }
        if (on_conflict && http_request->response()->state()->http_code() == 409) {
          on_conflict(std::move(callback));
          return;
        }
        if (always) always(http_request, &response);
        callback(response);
      });
}

plenko::ds::Status PlenkoV2CloudStoreImpl::MakeCreateMethod(const MutateItemRequest& request,
                                                            SharedRequest* made) {
  const char* refusal = nullptr;
  if (request.existing_item_id().empty()) {
    refusal = "Missing existing item id on create request.";
  } else if (absl::StartsWith(request.existing_item_id(), kLocalIdPrefix)) {
    refusal = "Existing item id is a local id.";
  } else if (request.title().empty()) {
    refusal = "Missing title on create request.";
  }
  if (refusal != nullptr) {
    OMBREL_LOG(ERROR) << refusal;
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, false, kCreateBadRequestCheck);
    return plenko::ds::PLENKO_CLOUD_STORE_CREATE_ERROR;
  }
  const bool machine_root =
      std::find(request.folder_features().begin(), request.folder_features().end(),
                kMachineRoot) != request.folder_features().end();
  if (request.parent_size() == 0 && !machine_root) {
    OMBREL_LOG(ERROR) << "Uploading item to cloud without any parents: "
                      << request.ShortDebugString();
  }
  Json::Value json(Json::objectValue);
  zarnok_plenko_api::File body(&json);
  body.set_id(request.existing_item_id());
  FillFileFromMutateRequest(request, metrics_delegate_, &body);
  body.set_editable(true);
  auto insert = service_->get_files().NewInsertRequest(credential_.get(), body, "", nullptr);
  ApplyCommonParameters(FileParameters(), insert.get());
  AddResourceKeyHeader(request, options_, insert->http_request());
  ApplyRequestDescriptor(request.request_descriptor(), insert.get());
  *made = ShareRequest(std::move(insert));
  return plenko::ds::SUCCESS;
}

plenko::ds::Status PlenkoV2CloudStoreImpl::MakePlenkoCreateMethodHelper(
    const MutateItemRequest& request, SharedRequest* made) {
  if (request.title().empty()) {
    OMBREL_LOG(ERROR) << "Missing title on shared plenko create request.";
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, false, kCreateBadRequestCheck);
    return plenko::ds::PLENKO_CLOUD_STORE_CREATE_ERROR;
  }
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, request.has_stable_id(), kCreateStableIdCheck);
  const std::string request_id = absl::StrCat(
      request.stable_id(), create_conflict_count_.try_emplace(request.stable_id(), 0).first->second);
  const CommonParameters parameters = PlenkoParameters();
  Json::Value json(Json::objectValue);
  if (parameters.use_shared_plenkos_api) {
    zarnok_plenko_api::Plenko body(&json);
    FillPlenkoFromMutateRequest(request, &body);
    auto insert = service_->get_plenkos().NewInsertRequest(credential_.get(), request_id, body);
    ApplyMutationParameters(request, parameters, insert.get());
    *made = ShareRequest(std::move(insert));
    return plenko::ds::SUCCESS;
  }
  zarnok_plenko_api::TeamPlenko body(&json);
  FillTeamPlenkoFromMutateRequest(request, &body);
  auto insert = service_->get_teamplenkos().NewInsertRequest(credential_.get(), request_id, body);
  ApplyMutationParameters(request, parameters, insert.get());
  *made = ShareRequest(std::move(insert));
  return plenko::ds::SUCCESS;
}

void PlenkoV2CloudStoreImpl::ParsePlenkoMutateResponse(
    zarnokapis_client::HttpRequest* http_request, plenko::ds::MutateItemResponse* response) {
  Json::Value json;
  absl::Status parsed;
  if (options_.use_shared_plenkos_api()) {
    zarnok_plenko_api::Plenko resource(&json);
    parsed = zarnokapis_client::ClientServiceRequest::ParseResponseBody(http_request->response(),
                                                                        &resource);
    if (parsed.ok()) ConvertPlenkoToItem(resource, metrics_delegate_, response->mutable_item());
  } else {
    zarnok_plenko_api::TeamPlenko resource(&json);
    parsed = zarnokapis_client::ClientServiceRequest::ParseResponseBody(http_request->response(),
                                                                        &resource);
    if (parsed.ok()) ConvertPlenkoToItem(resource, metrics_delegate_, response->mutable_item());
  }
  if (!parsed.ok()) {
    response->clear_item();
    response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    response->set_error_message(DescribeTransportError(*http_request));
    return;
  }
  response->set_status(plenko::ds::SUCCESS);
  response->set_item_id(response->item().id());
}

void PlenkoV2CloudStoreImpl::HandleCreateConflict(const MutateItemRequest& request,
                                                  MutateCallback callback) {
  if (request.is_team_plenko()) {
    ++create_conflict_count_[request.stable_id()];
    plenko::ds::MutateItemResponse response;
    response.set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    callback(response);
    return;
  }
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, request.has_existing_item_id(),
                         kCreateConflictIdCheck);
  OMBREL_LOG(INFO) << "Create failed with HTTP 409 for item " << request.existing_item_id();
  plenko::ds::FindByIdsRequest query;
  query.add_id(request.existing_item_id());
  auto* descriptor = query.mutable_request_descriptor();
  descriptor->set_reason(apps::plenko::common::data::RequestDescriptor::CREATE_FILE);
  descriptor->set_sync_type(apps::plenko::common::data::RequestDescriptor::ASYNCHRONOUS);
  descriptor->set_error_recovery(true);
  QueryByIds(query, [self = shared_from_this(), request, callback = std::move(callback)](
                        std::unique_ptr<plenko::ds::ItemQueryResponse> answer) {
    callback(self->ResolveCreateConflict(request, *answer));
  });
}

plenko::ds::MutateItemResponse PlenkoV2CloudStoreImpl::ResolveCreateConflict(
    const MutateItemRequest& request, const plenko::ds::ItemQueryResponse& answer) {
  plenko::ds::MutateItemResponse response;
  if (answer.status() != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to query item " << request.existing_item_id() << " with status "
                      << "Status::" << plenko::ds::Status_Name(answer.status());
    metrics_delegate_->RecordCreateConflictQueryFailure(answer.status());
    response.set_status(answer.status());
    return response;
  }
  if (answer.item_size() != 1) {
    OMBREL_LOG(ERROR) << "Expected 1 item, got " << answer.item_size();
    response.set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
    return response;
  }
  const plenko::ds::Item& item = answer.item(0);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !item.mime_type().empty(),
                         kCreateConflictMimeTypeCheck);
  response.set_status(plenko::ds::SUCCESS);
  if (!request.mime_type().empty() && !item.mime_type().empty() &&
      IsFolderMimeType(request.mime_type()) != IsFolderMimeType(item.mime_type())) {
    OMBREL_LOG(ERROR) << "Unexpected mime-type after 409, request=" << request.ShortDebugString()
                      << ", item=" << item.ShortDebugString();
    metrics_delegate_->CountCreateConflictMimeTypeMismatch();
    response.set_status(plenko::ds::DETECTED_ITEM_ID_REUSE);
  }
  if (IdSet(request.parent()) != IdSet(item.parent())) {
    OMBREL_LOG(ERROR) << "Unexpected parent after 409, request=" << request.ShortDebugString()
                      << ", item=" << item.ShortDebugString();
    metrics_delegate_->CountCreateConflictParentMismatch();
  }
  response.set_item_id(item.id());
  if (response.status() == plenko::ds::SUCCESS) *response.mutable_item() = item;
  return response;
}

void PlenkoV2CloudStoreImpl::Create(const MutateItemRequest& request, MutateCallback callback) {
  SharedRequest made;
  const plenko::ds::Status status = request.is_team_plenko()
                                        ? MakePlenkoCreateMethodHelper(request, &made)
                                        : MakeCreateMethod(request, &made);
  if (status != plenko::ds::SUCCESS) {
    plenko::ds::MutateItemResponse response;
    response.set_status(status);
    callback(response);
    return;
  }
  const bool team_plenko = request.is_team_plenko();
  RunMutation(
      TIRSA_FILES_INSERT, OMBREL_LOCATION("OnCreateComplete"), std::move(made),
      [this, team_plenko](zarnokapis_client::HttpRequest* http_request,
                          plenko::ds::MutateItemResponse* response) {
        if (team_plenko) {
          ParsePlenkoMutateResponse(http_request, response);
        } else {
          ParseMutateResponse(http_request, response);
        }
      },
      nullptr, std::move(callback),
      [this, request](MutateCallback conflict_callback) {
        HandleCreateConflict(request, std::move(conflict_callback));
      });
}

void PlenkoV2CloudStoreImpl::Copy(const MutateItemRequest& request, MutateCallback callback) {
  RunMutation(
      TIRSA_FILES_COPY, OMBREL_LOCATION("OnCopyComplete"), MakeCopyMethod(request),
      [this](zarnokapis_client::HttpRequest* http_request,
             plenko::ds::MutateItemResponse* response) {
        ParseMutateResponse(http_request, response, /*log_failure=*/false);
      },
      nullptr, std::move(callback));
}

void PlenkoV2CloudStoreImpl::Update(const MutateItemRequest& request, MutateCallback callback) {
  SharedRequest made =
      request.is_team_plenko() ? MakePlenkoUpdateMethod(request) : MakeUpdateMethod(request);
  RunMutation(
      TIRSA_FILES_UPDATE, OMBREL_LOCATION("OnUpdateComplete"), std::move(made),
      [this](zarnokapis_client::HttpRequest* http_request,
             plenko::ds::MutateItemResponse* response) {
        ParseMutateResponse(http_request, response);
      },
      nullptr, std::move(callback));
}

void PlenkoV2CloudStoreImpl::Delete(const MutateItemRequest& request, MutateCallback callback) {
  const bool team_plenko = request.is_team_plenko();
  SharedRequest made = team_plenko ? MakePlenkoDeleteMethod(request) : MakeDeleteMethod(request);
  RunMutation(
      TIRSA_FILES_DELETE, OMBREL_LOCATION("OnDeleteComplete"), std::move(made),
      [id = request.id()](zarnokapis_client::HttpRequest*,
                          plenko::ds::MutateItemResponse* response) {
        response->set_item_id(id);
      },
      [team_plenko](zarnokapis_client::HttpRequest*, plenko::ds::MutateItemResponse* response) {
        if (team_plenko) response->set_is_team_plenko(true);
      },
      std::move(callback));
}

void PlenkoV2CloudStoreImpl::Remove(const MutateItemRequest& request, MutateCallback callback) {
  RunMutation(
      TIRSA_FILES_REMOVE, OMBREL_LOCATION("OnRemoveComplete"), MakeRemoveMethod(request),
      [this, id = request.id()](zarnokapis_client::HttpRequest* http_request,
                                plenko::ds::MutateItemResponse* response) {
        ParseMutateResponse(http_request, response);
        response->set_item_id(id);
      },
      nullptr, std::move(callback));
}

}  // namespace ombrel
