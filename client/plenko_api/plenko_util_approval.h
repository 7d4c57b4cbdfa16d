// Conversions of the service's approval, workspace and spelling resources into data-store
// messages, and the API word of a reviewer decision. The REST cloud store converts what its
// workspace, approval and approval-event listings and its approval mutations return, and the
// spelling corrections beside a file search.
//
// Each conversion fills the message it is given: a member that the object lacks leaves its field
// unset; a member that is present sets the field even when its value falls back (JSON null or a
// mistyped member reads as "", false, -1 for dates, or the unspecified enumeration value). User
// members contribute only their "id". Nothing here fails; a malformed date is logged by the
// date-time parser.
//
// Thread-safe: pure functions.
#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_APPROVAL_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_APPROVAL_H_

#include <string>
#include <string_view>

#include "client/plenko_api/v2/approval_workspace.h"
#include "client/plenko_api/v2/file.h"
#include "dataservice/proto/approval.pb.h"
#include "dataservice/proto/suggest.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {

// One result per correction that carries "spellFragments", in order, one fragment per element.
void ConvertSpellResponse(const zarnok_plenko_api::SpellResponseTemplate& spell,
                          plenko::ds::SpellResponse* response);

// "id" (always, "" when absent), "title" (at most 4000 bytes), the two dates and "state".
void ConvertWorkspace(const zarnok_plenko_api::Workspace& workspace,
                      plenko::ds::Workspace* converted);

// "active" ACTIVE, "archived" ARCHIVED, anything else STATE_UNKNOWN.
plenko::ds::Workspace::State ParseWorkspaceState(std::string_view state);

void ConvertApproval(const zarnok_plenko_api::Approval& approval, plenko::ds::Approval* converted);

void ConvertReviewerDecision(const zarnok_plenko_api::ReviewerDecision& decision,
                             plenko::ds::ReviewerDecision* converted);

// Every event kind the object carries fills its nested message; the kinds are not exclusive.
void ConvertApprovalEvent(const zarnok_plenko_api::ApprovalEvent& event,
                          plenko::ds::ApprovalEvent* converted);

// "approved" or "declined"; "" for every other decision.
std::string ReviewerDecisionToApiString(plenko::ds::ReviewerDecision::Decision decision);

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_APPROVAL_H_
