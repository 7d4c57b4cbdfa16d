// Approval workflows on files (approvals, reviewer decisions, the history of events and the bodies
// of approval mutations) and workspaces.
#ifndef CLIENT_PLENKO_API_V2_APPROVAL_WORKSPACE_H_
#define CLIENT_PLENKO_API_V2_APPROVAL_WORKSPACE_H_

#include <string>

#include "client/plenko_api/v2/json_accessors.h"
#include "client/plenko_api/v2/user.h"

namespace zarnok_plenko_api {

// One reviewer's decision on an approval.
class ReviewerDecision : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(ReviewerDecision)

  class ReviewerDecisionCapabilities : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(ReviewerDecisionCapabilities)
    ZPA_JSON_BOOL(can_reassign, "canReassign")
  };

  ZPA_JSON_OBJECT(User, reviewer, "reviewer")
  ZPA_JSON_STRING(decision, "decision")
  ZPA_JSON_OBJECT(ReviewerDecisionCapabilities, capabilities, "capabilities")
};

// A reviewer swapped for another in a reviewer-change event.
class ReassignedReviewersTemplate : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(ReassignedReviewersTemplate)
  ZPA_JSON_OBJECT(User, removed_reviewer, "removedReviewer")
  ZPA_JSON_OBJECT(User, added_reviewer, "addedReviewer")
};

// A reviewer swap asked for in a change-reviewers body.
class ReviewerReassignmentTemplate : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(ReviewerReassignmentTemplate)
  ZPA_JSON_STRING(reviewer_email_address_to_add, "reviewerEmailAddressToAdd")
  ZPA_JSON_STRING(reviewer_email_address_to_remove, "reviewerEmailAddressToRemove")
};

// An approval of a file; also the body of an approval insert.
class Approval : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(Approval)

  class ApprovalCapabilities : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(ApprovalCapabilities)
    ZPA_JSON_BOOL(can_cancel, "canCancel")
    ZPA_JSON_BOOL(can_add_reviewers, "canAddReviewers")
    ZPA_JSON_BOOL(can_comment, "canComment")
    ZPA_JSON_BOOL(can_review, "canReview")
    ZPA_JSON_BOOL(can_modify_due_date, "canModifyDueDate")
  };

  ZPA_JSON_STRING(approval_id, "approvalId")
  ZPA_JSON_OBJECT(User, initiator, "initiator")
  ZPA_JSON_ARRAY(ReviewerDecision, reviewer_decisions, "reviewerDecisions")
  ZPA_JSON_OBJECT(ApprovalCapabilities, capabilities, "capabilities")
  ZPA_JSON_STRING(revision_id, "revisionId")
  ZPA_JSON_BOOL(latest, "latest")
  ZPA_JSON_STRING(status, "status")
  ZPA_JSON_DATE_TIME(created_date, "createdDate")
  ZPA_JSON_DATE_TIME(modified_date, "modifiedDate")
  ZPA_JSON_DATE_TIME(completed_date, "completedDate")
  ZPA_JSON_DATE_TIME(due_date, "dueDate")
  ZPA_JSON_STRING(comment_text, "commentText")
  ZPA_JSON_ARRAY(std::string, reviewer_person_names, "reviewerPersonNames")
  ZPA_JSON_ARRAY(std::string, reviewer_email_addresses, "reviewerEmailAddresses")
};

class ApprovalList : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(ApprovalList)
  ZPA_JSON_ARRAY(Approval, items, "items")
  ZPA_JSON_STRING(next_page_token, "nextPageToken")
};

// One event in an approval's history, with one nested object per event kind (not exclusive).
class ApprovalEvent : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(ApprovalEvent)

  class ApprovalEventDecisionEvent : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(ApprovalEventDecisionEvent)
    ZPA_JSON_OBJECT(ReviewerDecision, reviewer_decision, "reviewerDecision")
    ZPA_JSON_STRING(comment_text, "commentText")
  };

  class ApprovalEventCommentEvent : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(ApprovalEventCommentEvent)
    ZPA_JSON_STRING(comment_text, "commentText")
  };

  class ApprovalEventApprovalCreateEvent : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(ApprovalEventApprovalCreateEvent)
    ZPA_JSON_STRING(comment_text, "commentText")
    ZPA_JSON_DATE_TIME(due_date, "dueDate")
    ZPA_JSON_ARRAY(User, reviewers, "reviewers")
  };

  class ApprovalEventApprovalCompleteEvent : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(ApprovalEventApprovalCompleteEvent)
    ZPA_JSON_STRING(status, "status")
    ZPA_JSON_STRING(comment_text, "commentText")
  };

  class ApprovalEventDueDateChangeEvent : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(ApprovalEventDueDateChangeEvent)
    ZPA_JSON_DATE_TIME(due_date, "dueDate")
    ZPA_JSON_DATE_TIME(prior_due_date, "priorDueDate")
  };

  class ApprovalEventReviewerChangeEvent : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(ApprovalEventReviewerChangeEvent)
    ZPA_JSON_ARRAY(User, added_reviewers, "addedReviewers")
    ZPA_JSON_ARRAY(ReassignedReviewersTemplate, reassigned_reviewers, "reassignedReviewers")
    ZPA_JSON_STRING(comment_text, "commentText")
  };

  ZPA_JSON_STRING(event_id, "eventId")
  ZPA_JSON_OBJECT(User, creator, "creator")
  ZPA_JSON_DATE_TIME(created_date, "createdDate")
  ZPA_JSON_OBJECT(ApprovalEventDecisionEvent, decision_event, "decisionEvent")
  ZPA_JSON_OBJECT(ApprovalEventCommentEvent, comment_event, "commentEvent")
  ZPA_JSON_OBJECT(ApprovalEventApprovalCreateEvent, approval_create_event, "approvalCreateEvent")
  ZPA_JSON_OBJECT(ApprovalEventApprovalCompleteEvent, approval_complete_event,
                  "approvalCompleteEvent")
  ZPA_JSON_OBJECT(ApprovalEventDueDateChangeEvent, due_date_change_event, "dueDateChangeEvent")
  ZPA_JSON_OBJECT(ApprovalEventReviewerChangeEvent, reviewer_change_event, "reviewerChangeEvent")
};

class ApprovalEventList : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(ApprovalEventList)
  ZPA_JSON_ARRAY(ApprovalEvent, items, "items")
  ZPA_JSON_STRING(next_page_token, "nextPageToken")
};

// Body of the approval cancel and comment calls.
class ApprovalEventRequest : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(ApprovalEventRequest)
  ZPA_JSON_STRING(comment_text, "commentText")
};

// Body of the decision call: "approved" or "declined".
class ApprovalDecisionRequest : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(ApprovalDecisionRequest)
  ZPA_JSON_STRING(decision, "decision")
  ZPA_JSON_STRING(comment_text, "commentText")
};

// Body of the due-date call.
class ApprovalDueDate : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(ApprovalDueDate)
  ZPA_JSON_DATE_TIME(due_date, "dueDate")
};

// Body of the change-reviewers call.
class ApprovalChangeReviewers : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(ApprovalChangeReviewers)
  ZPA_JSON_ARRAY(std::string, reviewer_email_addresses_to_add, "reviewerEmailAddressesToAdd")
  ZPA_JSON_ARRAY(ReviewerReassignmentTemplate, reviewer_reassignments, "reviewerReassignments")
  ZPA_JSON_STRING(comment_text, "commentText")
};

class Workspace : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(Workspace)
  ZPA_JSON_STRING(id, "id")
  ZPA_JSON_STRING(kind, "kind")
  ZPA_JSON_STRING(title, "title")
  ZPA_JSON_DATE_TIME(created_date, "createdDate")
  ZPA_JSON_DATE_TIME(modified_date, "modifiedDate")
  ZPA_JSON_STRING(state, "state")
};

class WorkspaceList : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(WorkspaceList)
  ZPA_JSON_ARRAY(Workspace, items, "items")
  ZPA_JSON_STRING(next_page_token, "nextPageToken")
};

}  // namespace zarnok_plenko_api

#endif  // CLIENT_PLENKO_API_V2_APPROVAL_WORKSPACE_H_
