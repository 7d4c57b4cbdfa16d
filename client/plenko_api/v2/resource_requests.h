// The request classes of the other resources of the REST API: about, apps, approvals and their
// events, shared stores in both generations ("plenkos" and the older "teamplenkos"), revisions,
// settings and workspaces. Each class carries its verb, path template, path values and optional
// query parameters (request_parameter_lists.h); a body, where the method has one, is serialised
// when the request is constructed. The classes are declared in full by `ZPA_REQUEST_CLASS`
// (request_parameters.h).
#ifndef CLIENT_PLENKO_API_V2_RESOURCE_REQUESTS_H_
#define CLIENT_PLENKO_API_V2_RESOURCE_REQUESTS_H_

#include <string_view>

#include "client/plenko_api/v2/approval_workspace.h"
#include "client/plenko_api/v2/plenko_service_request.h"
#include "client/plenko_api/v2/shared_store.h"

namespace zarnok_plenko_api {

// GET about; answers an About.
ZPA_REQUEST_CLASS(AboutResource_GetMethod, "GET", "about", ZPA_REQUEST_PATH_NONE,
                  ZPA_REQUEST_PARAMETERS_ABOUT_GET, NONE)
// GET apps; answers an AppList.
ZPA_REQUEST_CLASS(AppsResource_ListMethod, "GET", "apps", ZPA_REQUEST_PATH_NONE,
                  ZPA_REQUEST_PARAMETERS_APPS_LIST, NONE)
// POST files/{fileId}/approvals/{approvalId}/cancel with a body; answers an Approval.
ZPA_REQUEST_CLASS(ApprovalsResource_CancelMethod, "POST",
                  "files/{fileId}/approvals/{approvalId}/cancel", ZPA_REQUEST_PATH_FILE_APPROVAL,
                  ZPA_REQUEST_PARAMETERS_COMMON, JSON, ApprovalEventRequest)
// POST files/{fileId}/approvals/{approvalId}/changeReviewers with a body; answers an Approval.
ZPA_REQUEST_CLASS(ApprovalsResource_ChangeReviewersMethod, "POST",
                  "files/{fileId}/approvals/{approvalId}/changeReviewers",
                  ZPA_REQUEST_PATH_FILE_APPROVAL, ZPA_REQUEST_PARAMETERS_COMMON, JSON,
                  ApprovalChangeReviewers)
// POST files/{fileId}/approvals/{approvalId}/comment with a body; answers an Approval.
ZPA_REQUEST_CLASS(ApprovalsResource_CommentMethod, "POST",
                  "files/{fileId}/approvals/{approvalId}/comment", ZPA_REQUEST_PATH_FILE_APPROVAL,
                  ZPA_REQUEST_PARAMETERS_COMMON, JSON, ApprovalEventRequest)
// GET files/{fileId}/approvals/{approvalId}; answers an Approval.
ZPA_REQUEST_CLASS(ApprovalsResource_GetMethod, "GET", "files/{fileId}/approvals/{approvalId}",
                  ZPA_REQUEST_PATH_FILE_APPROVAL, ZPA_REQUEST_PARAMETERS_COMMON, NONE)
// POST files/{fileId}/approvals with a body; answers an Approval.
ZPA_REQUEST_CLASS(ApprovalsResource_InsertMethod, "POST", "files/{fileId}/approvals",
                  ZPA_REQUEST_PATH_FILE, ZPA_REQUEST_PARAMETERS_COMMON, JSON, Approval)
// GET files/{fileId}/approvals; answers an ApprovalList.
ZPA_REQUEST_CLASS(ApprovalsResource_ListMethod, "GET", "files/{fileId}/approvals",
                  ZPA_REQUEST_PATH_FILE, ZPA_REQUEST_PARAMETERS_PAGED_LIST, NONE)
// POST files/{fileId}/approvals/{approvalId}/recordDecision with a body; answers an Approval.
ZPA_REQUEST_CLASS(ApprovalsResource_RecordDecisionMethod, "POST",
                  "files/{fileId}/approvals/{approvalId}/recordDecision",
                  ZPA_REQUEST_PATH_FILE_APPROVAL, ZPA_REQUEST_PARAMETERS_COMMON, JSON,
                  ApprovalDecisionRequest)
// POST files/{fileId}/approvals/{approvalId}/setDueDate with a body; answers an Approval.
ZPA_REQUEST_CLASS(ApprovalsResource_SetDueDateMethod, "POST",
                  "files/{fileId}/approvals/{approvalId}/setDueDate",
                  ZPA_REQUEST_PATH_FILE_APPROVAL, ZPA_REQUEST_PARAMETERS_COMMON, JSON,
                  ApprovalDueDate)
// GET files/{fileId}/approvals/{approvalId}/events; answers an ApprovalEventList.
ZPA_REQUEST_CLASS(ApprovaleventsResource_ListMethod, "GET",
                  "files/{fileId}/approvals/{approvalId}/events", ZPA_REQUEST_PATH_FILE_APPROVAL,
                  ZPA_REQUEST_PARAMETERS_PAGED_LIST, NONE)
// The two generations of the shared-store resource, alike method for method: they differ only
// in the path segment, the name of the path variable and the data class. The shared-store
// delete, hide, unhide and update answers are read into a class the caller chooses.
// - DELETE <segment>/{<variable>}, GET the same (answers the store), POST .../hide and
//   .../unhide without body, PUT <segment>/{<variable>} with the store;
// - POST <segment>/{requestId} with the store (answers it), the request id being the caller's;
// - GET <segment> (answers the list).
#define ZPA_SHARED_STORE_REQUESTS(Resource, SEGMENT, VARIABLE, PATH, Store)                  \
  ZPA_REQUEST_CLASS(Resource##_DeleteMethod, "DELETE", SEGMENT "/{" VARIABLE "}", PATH,      \
                    ZPA_REQUEST_PARAMETERS_COMMON, NONE)                                     \
  ZPA_REQUEST_CLASS(Resource##_GetMethod, "GET", SEGMENT "/{" VARIABLE "}", PATH,            \
                    ZPA_REQUEST_PARAMETERS_SHARED_STORE_GET, NONE)                           \
  ZPA_REQUEST_CLASS(Resource##_HideMethod, "POST", SEGMENT "/{" VARIABLE "}/hide", PATH,     \
                    ZPA_REQUEST_PARAMETERS_COMMON, NONE)                                     \
  ZPA_REQUEST_CLASS(Resource##_InsertMethod, "POST", SEGMENT "/{requestId}",                 \
                    ZPA_REQUEST_PATH_REQUEST, ZPA_REQUEST_PARAMETERS_COMMON, JSON, Store)    \
  ZPA_REQUEST_CLASS(Resource##_ListMethod, "GET", SEGMENT, ZPA_REQUEST_PATH_NONE,            \
                    ZPA_REQUEST_PARAMETERS_SHARED_STORE_LIST, NONE)                          \
  ZPA_REQUEST_CLASS(Resource##_UnhideMethod, "POST", SEGMENT "/{" VARIABLE "}/unhide", PATH, \
                    ZPA_REQUEST_PARAMETERS_COMMON, NONE)                                     \
  ZPA_REQUEST_CLASS(Resource##_UpdateMethod, "PUT", SEGMENT "/{" VARIABLE "}", PATH,         \
                    ZPA_REQUEST_PARAMETERS_SHARED_STORE_GET, JSON, Store)

ZPA_SHARED_STORE_REQUESTS(PlenkosResource, "plenkos", "plenkoId", ZPA_REQUEST_PATH_PLENKO, Plenko)
ZPA_SHARED_STORE_REQUESTS(TeamplenkosResource, "teamplenkos", "teamPlenkoId",
                          ZPA_REQUEST_PATH_TEAM_PLENKO, TeamPlenko)

// GET files/{fileId}/revisions/{revisionId}; answers a Revision.
ZPA_REQUEST_CLASS(RevisionsResource_GetMethod, "GET", "files/{fileId}/revisions/{revisionId}",
                  ZPA_REQUEST_PATH_FILE_REVISION, ZPA_REQUEST_PARAMETERS_COMMON, NONE)
// GET files/{fileId}/revisions; answers a RevisionList.
ZPA_REQUEST_CLASS(RevisionsResource_ListMethod, "GET", "files/{fileId}/revisions",
                  ZPA_REQUEST_PATH_FILE, ZPA_REQUEST_PARAMETERS_REVISIONS_LIST, NONE)
// GET settings; answers a SettingList.
ZPA_REQUEST_CLASS(SettingsResource_ListMethod, "GET", "settings", ZPA_REQUEST_PATH_NONE,
                  ZPA_REQUEST_PARAMETERS_SETTINGS_LIST, NONE)
// DELETE workspaces/{workspaceId}; the answer is not read.
ZPA_REQUEST_CLASS(WorkspacesResource_DeleteMethod, "DELETE", "workspaces/{workspaceId}",
                  ZPA_REQUEST_PATH_WORKSPACE, ZPA_REQUEST_PARAMETERS_COMMON, NONE)
// GET workspaces/{workspaceId}; answers a Workspace.
ZPA_REQUEST_CLASS(WorkspacesResource_GetMethod, "GET", "workspaces/{workspaceId}",
                  ZPA_REQUEST_PATH_WORKSPACE, ZPA_REQUEST_PARAMETERS_COMMON, NONE)
// POST workspaces with a body; answers a Workspace.
ZPA_REQUEST_CLASS(WorkspacesResource_InsertMethod, "POST", "workspaces", ZPA_REQUEST_PATH_NONE,
                  ZPA_REQUEST_PARAMETERS_COMMON, JSON, Workspace)
// GET workspaces; answers a WorkspaceList.
ZPA_REQUEST_CLASS(WorkspacesResource_ListMethod, "GET", "workspaces", ZPA_REQUEST_PATH_NONE,
                  ZPA_REQUEST_PARAMETERS_WORKSPACES_LIST, NONE)
// PUT workspaces/{workspaceId} with a body; answers a Workspace.
ZPA_REQUEST_CLASS(WorkspacesResource_UpdateMethod, "PUT", "workspaces/{workspaceId}",
                  ZPA_REQUEST_PATH_WORKSPACE, ZPA_REQUEST_PARAMETERS_COMMON, JSON, Workspace)

}  // namespace zarnok_plenko_api

#endif  // CLIENT_PLENKO_API_V2_RESOURCE_REQUESTS_H_
