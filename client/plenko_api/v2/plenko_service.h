// The service object of the REST API and its resources. The cloud store creates one service at
// start-up (then points it at the configured host with `ResetServiceUrl`) and, for every call, one
// request object through a resource factory; it sets the parameters it needs, runs the request
// and reads the answer into a data class.
//
// A factory allocates a request for the service and hands it to the caller in a pointer whose
// deleter lets go through `DestroyWhenDone`, so that a request may be dropped while in flight.
// Every factory takes the credential first (not owned, attached to the HTTP request), then the
// path values in template order, then the body, then for the two upload methods the media
// content type and reader (owned, may be null). After set-up the service is only read.
#ifndef CLIENT_PLENKO_API_V2_PLENKO_SERVICE_H_
#define CLIENT_PLENKO_API_V2_PLENKO_SERVICE_H_

#include <memory>
#include <string_view>
#include <utility>

#include "apiclient/transport/client_service.h"
#include "apiclient/transport/http_transport.h"
#include "client/plenko_api/v2/files_requests.h"
#include "client/plenko_api/v2/resource_requests.h"

namespace zarnok_plenko_api {

// The root URL of the production API host, until the cloud store sets the configured one.
inline constexpr std::string_view kDefaultRootUrl = "https://www.plenkoapis.com/";
inline constexpr std::string_view kServicePath = "plenko/v2internal/";
inline constexpr std::string_view kBatchPath = "batch/plenko/v2internal";

// A resource holds only its service, which must outlive the requests it makes.
class ServiceResource {
 public:
  explicit ServiceResource(const PlenkoService* service) : service_(service) {}

 protected:
  template <typename Request, typename... Args>
  zarnokapis_client::CombraPtr<Request> New(zarnokapis_client::AuthorizationCredential* credential,
                                            Args&&... args) const {
    return zarnokapis_client::CombraPtr<Request>(
        new Request(service_, credential, std::forward<Args>(args)...));
  }

 private:
  const PlenkoService* service_;
};

class AboutResource : public ServiceResource {
 public:
  using ServiceResource::ServiceResource;
  zarnokapis_client::CombraPtr<AboutResource_GetMethod> NewGetRequest(
      zarnokapis_client::AuthorizationCredential* credential) const {
    return New<AboutResource_GetMethod>(credential);
  }
};

class ApprovaleventsResource : public ServiceResource {
 public:
  using ServiceResource::ServiceResource;
  zarnokapis_client::CombraPtr<ApprovaleventsResource_ListMethod> NewListRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view file_id,
      std::string_view approval_id) const {
    return New<ApprovaleventsResource_ListMethod>(credential, file_id, approval_id);
  }
};

class ApprovalsResource : public ServiceResource {
 public:
  using ServiceResource::ServiceResource;
  zarnokapis_client::CombraPtr<ApprovalsResource_CancelMethod> NewCancelRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view file_id,
      std::string_view approval_id, const ApprovalEventRequest& body) const {
    return New<ApprovalsResource_CancelMethod>(credential, file_id, approval_id, body);
  }
  zarnokapis_client::CombraPtr<ApprovalsResource_ChangeReviewersMethod> NewChangeReviewersRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view file_id,
      std::string_view approval_id, const ApprovalChangeReviewers& body) const {
    return New<ApprovalsResource_ChangeReviewersMethod>(credential, file_id, approval_id, body);
  }
  zarnokapis_client::CombraPtr<ApprovalsResource_CommentMethod> NewCommentRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view file_id,
      std::string_view approval_id, const ApprovalEventRequest& body) const {
    return New<ApprovalsResource_CommentMethod>(credential, file_id, approval_id, body);
  }
  zarnokapis_client::CombraPtr<ApprovalsResource_GetMethod> NewGetRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view file_id,
      std::string_view approval_id) const {
    return New<ApprovalsResource_GetMethod>(credential, file_id, approval_id);
  }
  zarnokapis_client::CombraPtr<ApprovalsResource_InsertMethod> NewInsertRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view file_id,
      const Approval& body) const {
    return New<ApprovalsResource_InsertMethod>(credential, file_id, body);
  }
  zarnokapis_client::CombraPtr<ApprovalsResource_ListMethod> NewListRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view file_id) const {
    return New<ApprovalsResource_ListMethod>(credential, file_id);
  }
  zarnokapis_client::CombraPtr<ApprovalsResource_RecordDecisionMethod> NewRecordDecisionRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view file_id,
      std::string_view approval_id, const ApprovalDecisionRequest& body) const {
    return New<ApprovalsResource_RecordDecisionMethod>(credential, file_id, approval_id, body);
  }
  zarnokapis_client::CombraPtr<ApprovalsResource_SetDueDateMethod> NewSetDueDateRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view file_id,
      std::string_view approval_id, const ApprovalDueDate& body) const {
    return New<ApprovalsResource_SetDueDateMethod>(credential, file_id, approval_id, body);
  }
};

class AppsResource : public ServiceResource {
 public:
  using ServiceResource::ServiceResource;
  zarnokapis_client::CombraPtr<AppsResource_ListMethod> NewListRequest(
      zarnokapis_client::AuthorizationCredential* credential) const {
    return New<AppsResource_ListMethod>(credential);
  }
};

class ChangesResource : public ServiceResource {
 public:
  using ServiceResource::ServiceResource;
  zarnokapis_client::CombraPtr<ChangesResource_ListMethod> NewListRequest(
      zarnokapis_client::AuthorizationCredential* credential) const {
    return New<ChangesResource_ListMethod>(credential);
  }
};

class PlenkosResource : public ServiceResource {
 public:
  using ServiceResource::ServiceResource;
  zarnokapis_client::CombraPtr<PlenkosResource_DeleteMethod> NewDeleteRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view plenko_id) const {
    return New<PlenkosResource_DeleteMethod>(credential, plenko_id);
  }
  zarnokapis_client::CombraPtr<PlenkosResource_GetMethod> NewGetRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view plenko_id) const {
    return New<PlenkosResource_GetMethod>(credential, plenko_id);
  }
  zarnokapis_client::CombraPtr<PlenkosResource_HideMethod> NewHideRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view plenko_id) const {
    return New<PlenkosResource_HideMethod>(credential, plenko_id);
  }
  zarnokapis_client::CombraPtr<PlenkosResource_InsertMethod> NewInsertRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view request_id,
      const Plenko& body) const {
    return New<PlenkosResource_InsertMethod>(credential, request_id, body);
  }
  zarnokapis_client::CombraPtr<PlenkosResource_ListMethod> NewListRequest(
      zarnokapis_client::AuthorizationCredential* credential) const {
    return New<PlenkosResource_ListMethod>(credential);
  }
  zarnokapis_client::CombraPtr<PlenkosResource_UnhideMethod> NewUnhideRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view plenko_id) const {
    return New<PlenkosResource_UnhideMethod>(credential, plenko_id);
  }
  zarnokapis_client::CombraPtr<PlenkosResource_UpdateMethod> NewUpdateRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view plenko_id,
      const Plenko& body) const {
    return New<PlenkosResource_UpdateMethod>(credential, plenko_id, body);
  }
};

class FilesResource : public ServiceResource {
 public:
  using ServiceResource::ServiceResource;
  zarnokapis_client::CombraPtr<FilesResource_CopyMethod> NewCopyRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view file_id,
      const File& body) const {
    return New<FilesResource_CopyMethod>(credential, file_id, body);
  }
  zarnokapis_client::CombraPtr<FilesResource_DeleteMethod> NewDeleteRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view file_id) const {
    return New<FilesResource_DeleteMethod>(credential, file_id);
  }
  zarnokapis_client::CombraPtr<FilesResource_GenerateIdsMethod> NewGenerateIdsRequest(
      zarnokapis_client::AuthorizationCredential* credential) const {
    return New<FilesResource_GenerateIdsMethod>(credential);
  }
  zarnokapis_client::CombraPtr<FilesResource_GetMethod> NewGetRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view file_id) const {
    return New<FilesResource_GetMethod>(credential, file_id);
  }
  zarnokapis_client::CombraPtr<FilesResource_InsertMethod> NewInsertRequest(
      zarnokapis_client::AuthorizationCredential* credential, const File& body,
      std::string_view media_content_type,
      std::unique_ptr<zarnokapis_client::DataReader> media_content_reader) const {
    return New<FilesResource_InsertMethod>(credential, body, media_content_type,
                                           std::move(media_content_reader));
  }
  zarnokapis_client::CombraPtr<FilesResource_ListMethod> NewListRequest(
      zarnokapis_client::AuthorizationCredential* credential) const {
    return New<FilesResource_ListMethod>(credential);
  }
  zarnokapis_client::CombraPtr<FilesResource_ListCategoryMetadataMethod>
  NewListCategoryMetadataRequest(zarnokapis_client::AuthorizationCredential* credential,
                                 std::string_view file_id) const {
    return New<FilesResource_ListCategoryMetadataMethod>(credential, file_id);
  }
  zarnokapis_client::CombraPtr<FilesResource_RemoveMethod> NewRemoveRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view file_id) const {
    return New<FilesResource_RemoveMethod>(credential, file_id);
  }
  zarnokapis_client::CombraPtr<FilesResource_UpdateMethod> NewUpdateRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view file_id,
      const File& body, std::string_view media_content_type,
      std::unique_ptr<zarnokapis_client::DataReader> media_content_reader) const {
    return New<FilesResource_UpdateMethod>(credential, file_id, body, media_content_type,
                                           std::move(media_content_reader));
  }
};

class RevisionsResource : public ServiceResource {
 public:
  using ServiceResource::ServiceResource;
  zarnokapis_client::CombraPtr<RevisionsResource_GetMethod> NewGetRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view file_id,
      std::string_view revision_id) const {
    return New<RevisionsResource_GetMethod>(credential, file_id, revision_id);
  }
  zarnokapis_client::CombraPtr<RevisionsResource_ListMethod> NewListRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view file_id) const {
    return New<RevisionsResource_ListMethod>(credential, file_id);
  }
};

class SettingsResource : public ServiceResource {
 public:
  using ServiceResource::ServiceResource;
  zarnokapis_client::CombraPtr<SettingsResource_ListMethod> NewListRequest(
      zarnokapis_client::AuthorizationCredential* credential) const {
    return New<SettingsResource_ListMethod>(credential);
  }
};

class TeamplenkosResource : public ServiceResource {
 public:
  using ServiceResource::ServiceResource;
  zarnokapis_client::CombraPtr<TeamplenkosResource_DeleteMethod> NewDeleteRequest(
      zarnokapis_client::AuthorizationCredential* credential,
      std::string_view team_plenko_id) const {
    return New<TeamplenkosResource_DeleteMethod>(credential, team_plenko_id);
  }
  zarnokapis_client::CombraPtr<TeamplenkosResource_GetMethod> NewGetRequest(
      zarnokapis_client::AuthorizationCredential* credential,
      std::string_view team_plenko_id) const {
    return New<TeamplenkosResource_GetMethod>(credential, team_plenko_id);
  }
  zarnokapis_client::CombraPtr<TeamplenkosResource_HideMethod> NewHideRequest(
      zarnokapis_client::AuthorizationCredential* credential,
      std::string_view team_plenko_id) const {
    return New<TeamplenkosResource_HideMethod>(credential, team_plenko_id);
  }
  zarnokapis_client::CombraPtr<TeamplenkosResource_InsertMethod> NewInsertRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view request_id,
      const TeamPlenko& body) const {
    return New<TeamplenkosResource_InsertMethod>(credential, request_id, body);
  }
  zarnokapis_client::CombraPtr<TeamplenkosResource_ListMethod> NewListRequest(
      zarnokapis_client::AuthorizationCredential* credential) const {
    return New<TeamplenkosResource_ListMethod>(credential);
  }
  zarnokapis_client::CombraPtr<TeamplenkosResource_UnhideMethod> NewUnhideRequest(
      zarnokapis_client::AuthorizationCredential* credential,
      std::string_view team_plenko_id) const {
    return New<TeamplenkosResource_UnhideMethod>(credential, team_plenko_id);
  }
  zarnokapis_client::CombraPtr<TeamplenkosResource_UpdateMethod> NewUpdateRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view team_plenko_id,
      const TeamPlenko& body) const {
    return New<TeamplenkosResource_UpdateMethod>(credential, team_plenko_id, body);
  }
};

class WorkspacesResource : public ServiceResource {
 public:
  using ServiceResource::ServiceResource;
  zarnokapis_client::CombraPtr<WorkspacesResource_DeleteMethod> NewDeleteRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view workspace_id) const {
    return New<WorkspacesResource_DeleteMethod>(credential, workspace_id);
  }
  zarnokapis_client::CombraPtr<WorkspacesResource_GetMethod> NewGetRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view workspace_id) const {
    return New<WorkspacesResource_GetMethod>(credential, workspace_id);
  }
  zarnokapis_client::CombraPtr<WorkspacesResource_InsertMethod> NewInsertRequest(
      zarnokapis_client::AuthorizationCredential* credential, const Workspace& body) const {
    return New<WorkspacesResource_InsertMethod>(credential, body);
  }
  zarnokapis_client::CombraPtr<WorkspacesResource_ListMethod> NewListRequest(
      zarnokapis_client::AuthorizationCredential* credential) const {
    return New<WorkspacesResource_ListMethod>(credential);
  }
  zarnokapis_client::CombraPtr<WorkspacesResource_UpdateMethod> NewUpdateRequest(
      zarnokapis_client::AuthorizationCredential* credential, std::string_view workspace_id,
      const Workspace& body) const {
    return New<WorkspacesResource_UpdateMethod>(credential, workspace_id, body);
  }
};
class PlenkoService : public zarnokapis_client::ClientService {
 public:
  // Takes over `transport`; the URL root is `kDefaultRootUrl`, the service path `kServicePath`
  // and the batch path `kBatchPath` (which `ResetServiceUrl` leaves as it is).
  explicit PlenkoService(std::unique_ptr<zarnokapis_client::HttpTransport> transport);

  const AboutResource& get_about() const { return about_; }
  const ApprovaleventsResource& get_approvalevents() const { return approvalevents_; }
  const ApprovalsResource& get_approvals() const { return approvals_; }
  const AppsResource& get_apps() const { return apps_; }
  const ChangesResource& get_changes() const { return changes_; }
  const PlenkosResource& get_plenkos() const { return plenkos_; }
  const FilesResource& get_files() const { return files_; }
  const RevisionsResource& get_revisions() const { return revisions_; }
  const SettingsResource& get_settings() const { return settings_; }
  const TeamplenkosResource& get_teamplenkos() const { return teamplenkos_; }
  const WorkspacesResource& get_workspaces() const { return workspaces_; }

 private:
  AboutResource about_{this};
  ApprovaleventsResource approvalevents_{this};
  ApprovalsResource approvals_{this};
  AppsResource apps_{this};
  ChangesResource changes_{this};
  PlenkosResource plenkos_{this};
  FilesResource files_{this};
  RevisionsResource revisions_{this};
  SettingsResource settings_{this};
  TeamplenkosResource teamplenkos_{this};
  WorkspacesResource workspaces_{this};
};

}  // namespace zarnok_plenko_api

#endif  // CLIENT_PLENKO_API_V2_PLENKO_SERVICE_H_
