// The request classes of the other resources of the REST API: about, apps, approvals and their
// events, shared stores in both generations ("plenkos" and the older "teamplenkos"), revisions,
// settings and workspaces. Each class carries its verb, path template, path values and optional
// query parameters (request_parameter_lists.h); a body, where the method has one, is serialised
// when the request is constructed.
#ifndef CLIENT_PLENKO_API_V2_RESOURCE_REQUESTS_H_
#define CLIENT_PLENKO_API_V2_RESOURCE_REQUESTS_H_

#include <string_view>

#include "client/plenko_api/v2/approval_workspace.h"
#include "client/plenko_api/v2/plenko_service_request.h"
#include "client/plenko_api/v2/shared_store.h"

namespace zarnok_plenko_api {

// GET about; answers an About.
ZPA_REQUEST_CLASS(AboutResource_GetMethod, ZPA_REQUEST_PATH_NONE, ZPA_REQUEST_PARAMETERS_ABOUT_GET)
// GET apps; answers an AppList.
ZPA_REQUEST_CLASS(AppsResource_ListMethod, ZPA_REQUEST_PATH_NONE, ZPA_REQUEST_PARAMETERS_APPS_LIST)
// POST files/{fileId}/approvals/{approvalId}/cancel with a body; answers an Approval.
ZPA_REQUEST_CLASS(ApprovalsResource_CancelMethod, ZPA_REQUEST_PATH_FILE_APPROVAL,
                  ZPA_REQUEST_PARAMETERS_COMMON, std::string_view file_id,
                  std::string_view approval_id, const ApprovalEventRequest& body)
// POST files/{fileId}/approvals/{approvalId}/changeReviewers with a body; answers an Approval.
ZPA_REQUEST_CLASS(ApprovalsResource_ChangeReviewersMethod, ZPA_REQUEST_PATH_FILE_APPROVAL,
                  ZPA_REQUEST_PARAMETERS_COMMON, std::string_view file_id,
                  std::string_view approval_id, const ApprovalChangeReviewers& body)
// POST files/{fileId}/approvals/{approvalId}/comment with a body; answers an Approval.
ZPA_REQUEST_CLASS(ApprovalsResource_CommentMethod, ZPA_REQUEST_PATH_FILE_APPROVAL,
                  ZPA_REQUEST_PARAMETERS_COMMON, std::string_view file_id,
                  std::string_view approval_id, const ApprovalEventRequest& body)
// GET files/{fileId}/approvals/{approvalId}; answers an Approval.
ZPA_REQUEST_CLASS(ApprovalsResource_GetMethod, ZPA_REQUEST_PATH_FILE_APPROVAL,
                  ZPA_REQUEST_PARAMETERS_COMMON, std::string_view file_id,
                  std::string_view approval_id)
// POST files/{fileId}/approvals with a body; answers an Approval.
ZPA_REQUEST_CLASS(ApprovalsResource_InsertMethod, ZPA_REQUEST_PATH_FILE,
                  ZPA_REQUEST_PARAMETERS_COMMON, std::string_view file_id, const Approval& body)
// GET files/{fileId}/approvals; answers an ApprovalList.
ZPA_REQUEST_CLASS(ApprovalsResource_ListMethod, ZPA_REQUEST_PATH_FILE,
                  ZPA_REQUEST_PARAMETERS_PAGED_LIST, std::string_view file_id)
// POST files/{fileId}/approvals/{approvalId}/recordDecision with a body; answers an Approval.
ZPA_REQUEST_CLASS(ApprovalsResource_RecordDecisionMethod, ZPA_REQUEST_PATH_FILE_APPROVAL,
                  ZPA_REQUEST_PARAMETERS_COMMON, std::string_view file_id,
                  std::string_view approval_id, const ApprovalDecisionRequest& body)
// POST files/{fileId}/approvals/{approvalId}/setDueDate with a body; answers an Approval.
ZPA_REQUEST_CLASS(ApprovalsResource_SetDueDateMethod, ZPA_REQUEST_PATH_FILE_APPROVAL,
                  ZPA_REQUEST_PARAMETERS_COMMON, std::string_view file_id,
                  std::string_view approval_id, const ApprovalDueDate& body)
// GET files/{fileId}/approvals/{approvalId}/events; answers an ApprovalEventList.
ZPA_REQUEST_CLASS(ApprovaleventsResource_ListMethod, ZPA_REQUEST_PATH_FILE_APPROVAL,
                  ZPA_REQUEST_PARAMETERS_PAGED_LIST, std::string_view file_id,
                  std::string_view approval_id)
// DELETE plenkos/{plenkoId}; the caller chooses the class the answer is read into.
ZPA_REQUEST_CLASS(PlenkosResource_DeleteMethod, ZPA_REQUEST_PATH_PLENKO,
                  ZPA_REQUEST_PARAMETERS_COMMON, std::string_view plenko_id)
// GET plenkos/{plenkoId}; answers a Plenko.
ZPA_REQUEST_CLASS(PlenkosResource_GetMethod, ZPA_REQUEST_PATH_PLENKO,
                  ZPA_REQUEST_PARAMETERS_SHARED_STORE_GET, std::string_view plenko_id)
// POST plenkos/{plenkoId}/hide; the caller chooses the class the answer is read into.
ZPA_REQUEST_CLASS(PlenkosResource_HideMethod, ZPA_REQUEST_PATH_PLENKO,
                  ZPA_REQUEST_PARAMETERS_COMMON, std::string_view plenko_id)
// POST plenkos/{requestId} with a body; answers a Plenko.
ZPA_REQUEST_CLASS(PlenkosResource_InsertMethod, ZPA_REQUEST_PATH_REQUEST,
                  ZPA_REQUEST_PARAMETERS_COMMON, std::string_view request_id, const Plenko& body)
// GET plenkos; answers a PlenkoList.
ZPA_REQUEST_CLASS(PlenkosResource_ListMethod, ZPA_REQUEST_PATH_NONE,
                  ZPA_REQUEST_PARAMETERS_SHARED_STORE_LIST)
// POST plenkos/{plenkoId}/unhide; the caller chooses the class the answer is read into.
ZPA_REQUEST_CLASS(PlenkosResource_UnhideMethod, ZPA_REQUEST_PATH_PLENKO,
                  ZPA_REQUEST_PARAMETERS_COMMON, std::string_view plenko_id)
// PUT plenkos/{plenkoId} with a body; the caller chooses the class the answer is read into.
ZPA_REQUEST_CLASS(PlenkosResource_UpdateMethod, ZPA_REQUEST_PATH_PLENKO,
                  ZPA_REQUEST_PARAMETERS_SHARED_STORE_GET, std::string_view plenko_id,
                  const Plenko& body)
// DELETE teamplenkos/{teamPlenkoId}; the caller chooses the class the answer is read into.
ZPA_REQUEST_CLASS(TeamplenkosResource_DeleteMethod, ZPA_REQUEST_PATH_TEAM_PLENKO,
                  ZPA_REQUEST_PARAMETERS_COMMON, std::string_view team_plenko_id)
// GET teamplenkos/{teamPlenkoId}; answers a TeamPlenko.
ZPA_REQUEST_CLASS(TeamplenkosResource_GetMethod, ZPA_REQUEST_PATH_TEAM_PLENKO,
                  ZPA_REQUEST_PARAMETERS_SHARED_STORE_GET, std::string_view team_plenko_id)
// POST teamplenkos/{teamPlenkoId}/hide; the caller chooses the class the answer is read into.
ZPA_REQUEST_CLASS(TeamplenkosResource_HideMethod, ZPA_REQUEST_PATH_TEAM_PLENKO,
                  ZPA_REQUEST_PARAMETERS_COMMON, std::string_view team_plenko_id)
// POST teamplenkos/{requestId} with a body; answers a TeamPlenko.
ZPA_REQUEST_CLASS(TeamplenkosResource_InsertMethod, ZPA_REQUEST_PATH_REQUEST,
                  ZPA_REQUEST_PARAMETERS_COMMON, std::string_view request_id,
                  const TeamPlenko& body)
// GET teamplenkos; answers a TeamPlenkoList.
ZPA_REQUEST_CLASS(TeamplenkosResource_ListMethod, ZPA_REQUEST_PATH_NONE,
                  ZPA_REQUEST_PARAMETERS_SHARED_STORE_LIST)
// POST teamplenkos/{teamPlenkoId}/unhide; the caller chooses the class the answer is read into.
ZPA_REQUEST_CLASS(TeamplenkosResource_UnhideMethod, ZPA_REQUEST_PATH_TEAM_PLENKO,
                  ZPA_REQUEST_PARAMETERS_COMMON, std::string_view team_plenko_id)
// PUT teamplenkos/{teamPlenkoId} with a body; the caller chooses the class the answer is read into.
ZPA_REQUEST_CLASS(TeamplenkosResource_UpdateMethod, ZPA_REQUEST_PATH_TEAM_PLENKO,
                  ZPA_REQUEST_PARAMETERS_SHARED_STORE_GET, std::string_view team_plenko_id,
                  const TeamPlenko& body)
// GET files/{fileId}/revisions/{revisionId}; answers a Revision.
ZPA_REQUEST_CLASS(RevisionsResource_GetMethod, ZPA_REQUEST_PATH_FILE_REVISION,
                  ZPA_REQUEST_PARAMETERS_COMMON, std::string_view file_id,
                  std::string_view revision_id)
// GET files/{fileId}/revisions; answers a RevisionList.
ZPA_REQUEST_CLASS(RevisionsResource_ListMethod, ZPA_REQUEST_PATH_FILE,
                  ZPA_REQUEST_PARAMETERS_REVISIONS_LIST, std::string_view file_id)
// GET settings; answers a SettingList.
ZPA_REQUEST_CLASS(SettingsResource_ListMethod, ZPA_REQUEST_PATH_NONE,
                  ZPA_REQUEST_PARAMETERS_SETTINGS_LIST)
// DELETE workspaces/{workspaceId}; the answer is not read.
ZPA_REQUEST_CLASS(WorkspacesResource_DeleteMethod, ZPA_REQUEST_PATH_WORKSPACE,
                  ZPA_REQUEST_PARAMETERS_COMMON, std::string_view workspace_id)
// GET workspaces/{workspaceId}; answers a Workspace.
ZPA_REQUEST_CLASS(WorkspacesResource_GetMethod, ZPA_REQUEST_PATH_WORKSPACE,
                  ZPA_REQUEST_PARAMETERS_COMMON, std::string_view workspace_id)
// POST workspaces with a body; answers a Workspace.
ZPA_REQUEST_CLASS(WorkspacesResource_InsertMethod, ZPA_REQUEST_PATH_NONE,
                  ZPA_REQUEST_PARAMETERS_COMMON, const Workspace& body)
// GET workspaces; answers a WorkspaceList.
ZPA_REQUEST_CLASS(WorkspacesResource_ListMethod, ZPA_REQUEST_PATH_NONE,
                  ZPA_REQUEST_PARAMETERS_WORKSPACES_LIST)
// PUT workspaces/{workspaceId} with a body; answers a Workspace.
ZPA_REQUEST_CLASS(WorkspacesResource_UpdateMethod, ZPA_REQUEST_PATH_WORKSPACE,
                  ZPA_REQUEST_PARAMETERS_COMMON, std::string_view workspace_id,
                  const Workspace& body)

}  // namespace zarnok_plenko_api

#endif  // CLIENT_PLENKO_API_V2_RESOURCE_REQUESTS_H_
