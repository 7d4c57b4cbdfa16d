// Workspaces, approvals, approval events and revisions from JSON: one table per message, nested
// setters for the sub-messages and lists.

#include "client/plenko_api/plenko_util_no_combra/workspaces_and_approvals.h"

#include <string>

#include "client/plenko_api/plenko_util_no_combra/permissions.h"
#include "client/plenko_api/plenko_util_no_combra/plenko_util_no_combra.h"

namespace ombrel::no_combra {
namespace {

using plenko::ds::Approval;
using plenko::ds::ApprovalCapabilities;
using plenko::ds::ApprovalEvent;
using plenko::ds::ReassignedReviewers;
using plenko::ds::Revision;
using plenko::ds::ReviewerDecision;
using plenko::ds::Workspace;
using CommentEvent = plenko::ds::ApprovalEvent_CommentEvent;
using CompleteEvent = plenko::ds::ApprovalEvent_CompleteEvent;
using CreateEvent = plenko::ds::ApprovalEvent_CreateEvent;
using DecisionEvent = plenko::ds::ApprovalEvent_DecisionEvent;
using DueTimeChangeEvent = plenko::ds::ApprovalEvent_DueTimeChangeEvent;
using ReviewerChangeEvent = plenko::ds::ApprovalEvent_ReviewerChangeEvent;

// Walks a resource with its table; false only when the parser holds no document.
template <typename T, const json::FieldTable<T>& (*Table)()>
bool ParseResource(json::Parser* parser, T* target) {
  json::ParseFields(parser, Table(), target);
  return !parser->failed();
}

// Sets the enumeration from the value's word (the empty word for a non-string) whatever it is, so
// a present member always sets its field.
template <typename T, typename E, E (*FromWord)(const std::string&), void (T::*Set)(E)>
void WordSetter(json::Parser* parser, T* target) {
  (target->*Set)(FromWord(parser->GetStringOr("")));
}

Workspace::State WorkspaceStateFromWord(const std::string& word) {
  if (word == "active") return Workspace::ACTIVE;
  if (word == "archived") return Workspace::ARCHIVED;
  return Workspace::STATE_UNKNOWN;
}

ReviewerDecision::Decision DecisionFromWord(const std::string& word) {
  if (word == "noDecision") return ReviewerDecision::NO_DECISION;
  if (word == "approved") return ReviewerDecision::APPROVED;
  if (word == "declined") return ReviewerDecision::DECLINED;
  return ReviewerDecision::DECISION_UNSPECIFIED;
}

const json::FieldTable<Workspace>& WorkspaceFields() {
  static const auto* const fields = new json::FieldTable<Workspace>{
      {"id", &json::StrSetter<Workspace, &Workspace::set_id>},
      {"title", &StrClamper<Workspace, &Workspace::set_title>},
      {"createdDate", &MillisecSetter<Workspace, &Workspace::set_create_time_millis>},
      {"modifiedDate", &MillisecSetter<Workspace, &Workspace::set_update_time_millis>},
      {"state", &WordSetter<Workspace, Workspace::State, &WorkspaceStateFromWord,
                            &Workspace::set_state>},
  };
  return *fields;
}

const json::FieldTable<ApprovalCapabilities>& ApprovalCapabilityFields() {
  using C = ApprovalCapabilities;
  static const auto* const fields = new json::FieldTable<C>{
      {"canCancel", &json::Setter<C, bool, &C::set_can_cancel>},
      {"canAddReviewers", &json::Setter<C, bool, &C::set_can_add_reviewers>},
      {"canComment", &json::Setter<C, bool, &C::set_can_comment>},
      {"canReview", &json::Setter<C, bool, &C::set_can_review>},
      {"canModifyDueDate", &json::Setter<C, bool, &C::set_can_modify_due_date>},
  };
  return *fields;
}

// Unlike the other capability rows, a present "canReassign" that is not a boolean reads as false.
void SetReviewerCapabilities(json::Parser* parser, ReviewerDecision* decision) {
  parser->ForEachMember([&](absl::string_view name) {
    if (name != "canReassign") return;
    decision->mutable_capabilities()->set_can_reassign(parser->GetBoolOr(false));
  });
}

const json::FieldTable<ReviewerDecision>& ReviewerDecisionFields() {
  static const auto* const fields = new json::FieldTable<ReviewerDecision>{
      {"reviewer", &json::StrSetter<ReviewerDecision, &ReviewerDecision::set_reviewer_id>},
      {"decision", &WordSetter<ReviewerDecision, ReviewerDecision::Decision, &DecisionFromWord,
                               &ReviewerDecision::set_decision>},
      {"capabilities", &SetReviewerCapabilities},
  };
  return *fields;
}

void WalkReviewerDecision(json::Parser* parser, ReviewerDecision* decision) {
  ParseReviewerDecision(parser, decision);
}

const json::FieldTable<Approval>& ApprovalFields() {
  static const auto* const fields = new json::FieldTable<Approval>{
      {"id", &json::StrSetter<Approval, &Approval::set_id>},
      {"initiatorId", &json::StrSetter<Approval, &Approval::set_initiator_id>},
      {"reviewerDecisions", &RepeatedSetter<Approval, ReviewerDecision,
                                            &Approval::add_reviewer_decision, &WalkReviewerDecision>},
      {"capabilities",
       &SubMessageSetter<Approval, ApprovalCapabilities, &Approval::mutable_capabilities,
                         &TableWalker<ApprovalCapabilities, &ApprovalCapabilityFields>>},
      {"revisionId", &json::StrSetter<Approval, &Approval::set_revision_id>},
      {"latest", &json::Setter<Approval, bool, &Approval::set_latest>},
      {"status", &Converter<Approval, plenko::ds::Approval_Status, &ParseApprovalStatus,
                            &Approval::set_status>},
      {"createdDate", &MillisecSetter<Approval, &Approval::set_create_time_millis>},
      {"modifiedDate", &MillisecSetter<Approval, &Approval::set_modify_time_millis>},
      {"completedDate", &MillisecSetter<Approval, &Approval::set_complete_time_millis>},
      {"dueDate", &MillisecSetter<Approval, &Approval::set_due_time_millis>},
  };
  return *fields;
}

const json::FieldTable<DecisionEvent>& DecisionEventFields() {
  static const auto* const fields = new json::FieldTable<DecisionEvent>{
      {"reviewerDecision",
       &SubMessageSetter<DecisionEvent, ReviewerDecision, &DecisionEvent::mutable_reviewer_decision,
                         &WalkReviewerDecision>},
      {"commentText", &json::StrSetter<DecisionEvent, &DecisionEvent::set_comment>},
  };
  return *fields;
}

const json::FieldTable<CommentEvent>& CommentEventFields() {
  static const auto* const fields = new json::FieldTable<CommentEvent>{
      {"commentText", &json::StrSetter<CommentEvent, &CommentEvent::set_comment>},
  };
  return *fields;
}

const json::FieldTable<CreateEvent>& CreateEventFields() {
  static const auto* const fields = new json::FieldTable<CreateEvent>{
      {"commentText", &json::StrSetter<CreateEvent, &CreateEvent::set_comment>},
      {"dueDate", &MillisecSetter<CreateEvent, &CreateEvent::set_due_time_millis>},
      {"reviewers", &StrArraySetter<CreateEvent, &CreateEvent::add_reviewer_ids>},
  };
  return *fields;
}

const json::FieldTable<CompleteEvent>& CompleteEventFields() {
  static const auto* const fields = new json::FieldTable<CompleteEvent>{
      {"status", &Converter<CompleteEvent, plenko::ds::Approval_Status, &ParseApprovalStatus,
                            &CompleteEvent::set_status>},
      {"commentText", &json::StrSetter<CompleteEvent, &CompleteEvent::set_comment>},
  };
  return *fields;
}

const json::FieldTable<DueTimeChangeEvent>& DueTimeChangeFields() {
  using E = DueTimeChangeEvent;
  static const auto* const fields = new json::FieldTable<E>{
      {"dueDate", &MillisecSetter<E, &E::set_due_time_millis>},
      {"priorDueDate", &MillisecSetter<E, &E::set_prior_due_time_millis>},
  };
  return *fields;
}

// Each element of "addedReviewers" is walked into the event itself, so every string "id" is
// appended to the event's list.
const json::FieldTable<ReviewerChangeEvent>& AddedReviewerFields() {
  static const auto* const fields = new json::FieldTable<ReviewerChangeEvent>{
      {"id", &json::StrSetter<ReviewerChangeEvent, &ReviewerChangeEvent::add_added_reviewer_ids>},
  };
  return *fields;
}

void AddAddedReviewers(json::Parser* parser, ReviewerChangeEvent* event) {
  parser->ForEachElement([&] { json::ParseFields(parser, AddedReviewerFields(), event); });
}

const json::FieldTable<ReassignedReviewers>& ReassignedReviewerFields() {
  using R = ReassignedReviewers;
  static const auto* const fields = new json::FieldTable<R>{
      {"removedReviewer", &json::StrSetter<R, &R::set_removed_reviewer_id>},
      {"addedReviewer", &json::StrSetter<R, &R::set_added_reviewer_id>},
  };
  return *fields;
}

const json::FieldTable<ReviewerChangeEvent>& ReviewerChangeFields() {
  using E = ReviewerChangeEvent;
  static const auto* const fields = new json::FieldTable<E>{
      {"addedReviewers", &AddAddedReviewers},
      {"reassignedReviewers",
       &RepeatedSetter<E, ReassignedReviewers, &E::add_reassigned_reviewers,
                       &TableWalker<ReassignedReviewers, &ReassignedReviewerFields>>},
  };
  return *fields;
}

// An event member makes its event message present whatever its value, then walks it.
template <typename Event, Event* (ApprovalEvent::*Mutable)(),
          const json::FieldTable<Event>& (*Table)()>
void EventSetter(json::Parser* parser, ApprovalEvent* event) {
  SubMessageSetter<ApprovalEvent, Event, Mutable, &TableWalker<Event, Table>>(parser, event);
}

const json::FieldTable<ApprovalEvent>& ApprovalEventFields() {
  using E = ApprovalEvent;
  static const auto* const fields = new json::FieldTable<E>{
      {"eventId", &json::StrSetter<E, &E::set_id>},
      {"creator", &json::StrSetter<E, &E::set_creator_id>},
      {"createdDate", &MillisecSetter<E, &E::set_create_time_millis>},
      {"decisionEvent",
       &EventSetter<DecisionEvent, &E::mutable_decision_event, &DecisionEventFields>},
      {"commentEvent", &EventSetter<CommentEvent, &E::mutable_comment_event, &CommentEventFields>},
      {"approvalCreateEvent",
       &EventSetter<CreateEvent, &E::mutable_create_event, &CreateEventFields>},
      {"approvalCompleteEvent",
       &EventSetter<CompleteEvent, &E::mutable_complete_event, &CompleteEventFields>},
      {"dueDateChangeEvent",
       &EventSetter<DueTimeChangeEvent, &E::mutable_due_time_change_event, &DueTimeChangeFields>},
      {"reviewerChangeEvent", &EventSetter<ReviewerChangeEvent, &E::mutable_reviewer_change_event,
                                           &ReviewerChangeFields>},
  };
  return *fields;
}

const json::FieldTable<Revision>& RevisionFields() {
  static const auto* const fields = new json::FieldTable<Revision>{
      {"id", &json::StrSetter<Revision, &Revision::set_id>},
      {"lastModifyingUser", &SubMessageSetter<Revision, plenko::ds::Permission,
                                              &Revision::mutable_last_modifying_user, &ParseUser>},
      {"modifiedDate", &MillisecSetter<Revision, &Revision::set_modified_date_millis>},
      {"pinned", &json::Setter<Revision, bool, &Revision::set_pinned>},
      {"originalFilename", &StrClamper<Revision, &Revision::set_original_item_name>},
      {"downloadUrl", &json::StrSetter<Revision, &Revision::set_download_url>},
      {"fileSize", &Protobuf64Setter<Revision, &Revision::set_file_size>},
  };
  return *fields;
}

}  // namespace

bool ParseWorkspace(json::Parser* parser, Workspace* workspace) {
  return ParseResource<Workspace, &WorkspaceFields>(parser, workspace);
}

bool ParseApproval(json::Parser* parser, Approval* approval) {
  return ParseResource<Approval, &ApprovalFields>(parser, approval);
}

bool ParseReviewerDecision(json::Parser* parser, ReviewerDecision* decision) {
  return ParseResource<ReviewerDecision, &ReviewerDecisionFields>(parser, decision);
}

bool ParseApprovalEvent(json::Parser* parser, ApprovalEvent* event) {
  return ParseResource<ApprovalEvent, &ApprovalEventFields>(parser, event);
}

bool ParseRevision(json::Parser* parser, Revision* revision) {
  return ParseResource<Revision, &RevisionFields>(parser, revision);
}

bool ParseApprovalStatus(json::Parser* parser, plenko::ds::Approval_Status* status) {
  std::string word;
  if (!parser->GetString(&word)) return false;
  if (word == "inProgress") {
    *status = Approval::IN_PROGRESS;
  } else if (word == "approved") {
    *status = Approval::APPROVED;
  } else if (word == "cancelled") {
    *status = Approval::CANCELLED;
  } else if (word == "declined") {
    *status = Approval::DECLINED;
  } else {
    *status = Approval::STATUS_UNSPECIFIED;
  }
  return true;
}

}  // namespace ombrel::no_combra
