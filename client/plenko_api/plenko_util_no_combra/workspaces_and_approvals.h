// Workspaces, approval workflows with their reviewer decisions and events, and file revisions,
// read from the service's JSON resources into their data-store messages.
//
// Every entry function takes the parser with its cursor on the resource object and returns false
// only when the parser holds no document; a cursor that is not on an object leaves the message
// untouched and gives true. Members outside the tables are skipped, absent members leave their
// fields unset, and a value of the wrong JSON kind sets nothing, except where a comment below says
// a field or sub-message is set anyway.
//
// Tables are built once on first use and only read afterwards; any thread.

#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_WORKSPACES_AND_APPROVALS_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_WORKSPACES_AND_APPROVALS_H_

#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "dataservice/proto/approval.pb.h"
#include "dataservice/proto/revision.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel::no_combra {

// "id", "title" (cut to 4000 bytes at a character boundary), "createdDate", "modifiedDate" and
// "state" ("active", "archived"; any other value, null included, sets STATE_UNKNOWN).
bool ParseWorkspace(json::Parser* parser, plenko::ds::Workspace* workspace);

// "id", "initiatorId", "reviewerDecisions" (one entry per element), "capabilities" (present
// whatever the value), "revisionId", "latest", "status" and the four dates.
bool ParseApproval(json::Parser* parser, plenko::ds::Approval* approval);

// "reviewer", "decision" ("noDecision", "approved", "declined"; anything else sets
// DECISION_UNSPECIFIED) and "capabilities", whose "canReassign" sets false unless it is a boolean.
bool ParseReviewerDecision(json::Parser* parser, plenko::ds::ReviewerDecision* decision);

// "eventId", "creator", "createdDate" and the six event members, each of which makes its event
// message present whatever its value.
bool ParseApprovalEvent(json::Parser* parser, plenko::ds::ApprovalEvent* event);

// "id", "lastModifyingUser", "modifiedDate", "pinned", "originalFilename" (cut like a title),
// "downloadUrl" and "fileSize". `mime_type` is never set: the service's revision carries none
// that the store uses.
bool ParseRevision(json::Parser* parser, plenko::ds::Revision* revision);

// An approval status word: "inProgress", "approved", "cancelled", "declined"; any other string
// gives STATUS_UNSPECIFIED. False, with `*status` untouched, when the value is not a string.
bool ParseApprovalStatus(json::Parser* parser, plenko::ds::Approval_Status* status);

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_WORKSPACES_AND_APPROVALS_H_
