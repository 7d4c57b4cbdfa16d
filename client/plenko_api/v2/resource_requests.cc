// Constructors of the request classes of the other resources: verb, path template, path values
// and the JSON body.
#include "client/plenko_api/v2/resource_requests.h"

#include "client/plenko_api/v2/plenko_service.h"

namespace zarnok_plenko_api {

AboutResource_GetMethod::AboutResource_GetMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential)
    : PlenkoServiceBaseRequest(service, credential, "GET", "about") {}

AppsResource_ListMethod::AppsResource_ListMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential)
    : PlenkoServiceBaseRequest(service, credential, "GET", "apps") {}

ApprovalsResource_CancelMethod::ApprovalsResource_CancelMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view file_id, std::string_view approval_id, const ApprovalEventRequest& body)
    : PlenkoServiceBaseRequest(service, credential, "POST",
                               "files/{fileId}/approvals/{approvalId}/cancel"),
      file_id_(file_id),
      approval_id_(approval_id) {
  SetJsonBody(body);
}

ApprovalsResource_ChangeReviewersMethod::ApprovalsResource_ChangeReviewersMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view file_id, std::string_view approval_id, const ApprovalChangeReviewers& body)
    : PlenkoServiceBaseRequest(service, credential, "POST",
                               "files/{fileId}/approvals/{approvalId}/changeReviewers"),
      file_id_(file_id),
      approval_id_(approval_id) {
  SetJsonBody(body);
}

ApprovalsResource_CommentMethod::ApprovalsResource_CommentMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view file_id, std::string_view approval_id, const ApprovalEventRequest& body)
    : PlenkoServiceBaseRequest(service, credential, "POST",
                               "files/{fileId}/approvals/{approvalId}/comment"),
      file_id_(file_id),
      approval_id_(approval_id) {
  SetJsonBody(body);
}

ApprovalsResource_GetMethod::ApprovalsResource_GetMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view file_id, std::string_view approval_id)
    : PlenkoServiceBaseRequest(service, credential, "GET", "files/{fileId}/approvals/{approvalId}"),
      file_id_(file_id),
      approval_id_(approval_id) {}

ApprovalsResource_InsertMethod::ApprovalsResource_InsertMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view file_id, const Approval& body)
    : PlenkoServiceBaseRequest(service, credential, "POST", "files/{fileId}/approvals"),
      file_id_(file_id) {
  SetJsonBody(body);
}

ApprovalsResource_ListMethod::ApprovalsResource_ListMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view file_id)
    : PlenkoServiceBaseRequest(service, credential, "GET", "files/{fileId}/approvals"),
      file_id_(file_id) {}

ApprovalsResource_RecordDecisionMethod::ApprovalsResource_RecordDecisionMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view file_id, std::string_view approval_id, const ApprovalDecisionRequest& body)
    : PlenkoServiceBaseRequest(service, credential, "POST",
                               "files/{fileId}/approvals/{approvalId}/recordDecision"),
      file_id_(file_id),
      approval_id_(approval_id) {
  SetJsonBody(body);
}

ApprovalsResource_SetDueDateMethod::ApprovalsResource_SetDueDateMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view file_id, std::string_view approval_id, const ApprovalDueDate& body)
    : PlenkoServiceBaseRequest(service, credential, "POST",
                               "files/{fileId}/approvals/{approvalId}/setDueDate"),
      file_id_(file_id),
      approval_id_(approval_id) {
  SetJsonBody(body);
}

ApprovaleventsResource_ListMethod::ApprovaleventsResource_ListMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view file_id, std::string_view approval_id)
    : PlenkoServiceBaseRequest(service, credential, "GET",
                               "files/{fileId}/approvals/{approvalId}/events"),
      file_id_(file_id),
      approval_id_(approval_id) {}

PlenkosResource_DeleteMethod::PlenkosResource_DeleteMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view plenko_id)
    : PlenkoServiceBaseRequest(service, credential, "DELETE", "plenkos/{plenkoId}"),
      plenko_id_(plenko_id) {}

PlenkosResource_GetMethod::PlenkosResource_GetMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view plenko_id)
    : PlenkoServiceBaseRequest(service, credential, "GET", "plenkos/{plenkoId}"),
      plenko_id_(plenko_id) {}

PlenkosResource_HideMethod::PlenkosResource_HideMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view plenko_id)
    : PlenkoServiceBaseRequest(service, credential, "POST", "plenkos/{plenkoId}/hide"),
      plenko_id_(plenko_id) {}

PlenkosResource_InsertMethod::PlenkosResource_InsertMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view request_id, const Plenko& body)
    : PlenkoServiceBaseRequest(service, credential, "POST", "plenkos/{requestId}"),
      request_id_(request_id) {
  SetJsonBody(body);
}

PlenkosResource_ListMethod::PlenkosResource_ListMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential)
    : PlenkoServiceBaseRequest(service, credential, "GET", "plenkos") {}

PlenkosResource_UnhideMethod::PlenkosResource_UnhideMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view plenko_id)
    : PlenkoServiceBaseRequest(service, credential, "POST", "plenkos/{plenkoId}/unhide"),
      plenko_id_(plenko_id) {}

PlenkosResource_UpdateMethod::PlenkosResource_UpdateMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view plenko_id, const Plenko& body)
    : PlenkoServiceBaseRequest(service, credential, "PUT", "plenkos/{plenkoId}"),
      plenko_id_(plenko_id) {
  SetJsonBody(body);
}

TeamplenkosResource_DeleteMethod::TeamplenkosResource_DeleteMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view team_plenko_id)
    : PlenkoServiceBaseRequest(service, credential, "DELETE", "teamplenkos/{teamPlenkoId}"),
      team_plenko_id_(team_plenko_id) {}

TeamplenkosResource_GetMethod::TeamplenkosResource_GetMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view team_plenko_id)
    : PlenkoServiceBaseRequest(service, credential, "GET", "teamplenkos/{teamPlenkoId}"),
      team_plenko_id_(team_plenko_id) {}

TeamplenkosResource_HideMethod::TeamplenkosResource_HideMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view team_plenko_id)
    : PlenkoServiceBaseRequest(service, credential, "POST", "teamplenkos/{teamPlenkoId}/hide"),
      team_plenko_id_(team_plenko_id) {}

TeamplenkosResource_InsertMethod::TeamplenkosResource_InsertMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view request_id, const TeamPlenko& body)
    : PlenkoServiceBaseRequest(service, credential, "POST", "teamplenkos/{requestId}"),
      request_id_(request_id) {
  SetJsonBody(body);
}

TeamplenkosResource_ListMethod::TeamplenkosResource_ListMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential)
    : PlenkoServiceBaseRequest(service, credential, "GET", "teamplenkos") {}

TeamplenkosResource_UnhideMethod::TeamplenkosResource_UnhideMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view team_plenko_id)
    : PlenkoServiceBaseRequest(service, credential, "POST", "teamplenkos/{teamPlenkoId}/unhide"),
      team_plenko_id_(team_plenko_id) {}

TeamplenkosResource_UpdateMethod::TeamplenkosResource_UpdateMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view team_plenko_id, const TeamPlenko& body)
    : PlenkoServiceBaseRequest(service, credential, "PUT", "teamplenkos/{teamPlenkoId}"),
      team_plenko_id_(team_plenko_id) {
  SetJsonBody(body);
}

RevisionsResource_GetMethod::RevisionsResource_GetMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view file_id, std::string_view revision_id)
    : PlenkoServiceBaseRequest(service, credential, "GET", "files/{fileId}/revisions/{revisionId}"),
      file_id_(file_id),
      revision_id_(revision_id) {}

RevisionsResource_ListMethod::RevisionsResource_ListMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view file_id)
    : PlenkoServiceBaseRequest(service, credential, "GET", "files/{fileId}/revisions"),
      file_id_(file_id) {}

SettingsResource_ListMethod::SettingsResource_ListMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential)
    : PlenkoServiceBaseRequest(service, credential, "GET", "settings") {}

WorkspacesResource_DeleteMethod::WorkspacesResource_DeleteMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view workspace_id)
    : PlenkoServiceBaseRequest(service, credential, "DELETE", "workspaces/{workspaceId}"),
      workspace_id_(workspace_id) {}

WorkspacesResource_GetMethod::WorkspacesResource_GetMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view workspace_id)
    : PlenkoServiceBaseRequest(service, credential, "GET", "workspaces/{workspaceId}"),
      workspace_id_(workspace_id) {}

WorkspacesResource_InsertMethod::WorkspacesResource_InsertMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    const Workspace& body)
    : PlenkoServiceBaseRequest(service, credential, "POST", "workspaces") {
  SetJsonBody(body);
}

WorkspacesResource_ListMethod::WorkspacesResource_ListMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential)
    : PlenkoServiceBaseRequest(service, credential, "GET", "workspaces") {}

WorkspacesResource_UpdateMethod::WorkspacesResource_UpdateMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view workspace_id, const Workspace& body)
    : PlenkoServiceBaseRequest(service, credential, "PUT", "workspaces/{workspaceId}"),
      workspace_id_(workspace_id) {
  SetJsonBody(body);
}

}  // namespace zarnok_plenko_api
