// Approval, workspace and spelling conversions of the REST cloud store.
#include "client/plenko_api/plenko_util_approval.h"

#include <utility>

#include "client/base/text.h"
#include "client/plenko_api/plenko_util_account.h"
#include "client/plenko_api/plenko_util_time.h"

namespace ombrel {
namespace {

using zarnok_plenko_api::ApprovalEvent;

// The workspace title: at most 4000 bytes, and no UTF-8 sequence left open by the cut (the message
// formats refuse a cut character).
std::string CutTitle(std::string title) {
  title = CutToMaxTextField(std::move(title));
  TrimIncompleteUtf8Suffix(&title);
  return title;
}

struct StatusWord {
  std::string_view word;
  plenko::ds::Approval::Status status;
};

constexpr StatusWord kApprovalStatusWords[] = {
    {"inProgress", plenko::ds::Approval::IN_PROGRESS},
    {"approved", plenko::ds::Approval::APPROVED},
    {"cancelled", plenko::ds::Approval::CANCELLED},
    {"declined", plenko::ds::Approval::DECLINED},
};

struct DecisionWord {
  std::string_view word;
  plenko::ds::ReviewerDecision::Decision decision;
};

constexpr DecisionWord kDecisionWords[] = {
    {"noDecision", plenko::ds::ReviewerDecision::NO_DECISION},
    {"approved", plenko::ds::ReviewerDecision::APPROVED},
    {"declined", plenko::ds::ReviewerDecision::DECLINED},
};

plenko::ds::Approval::Status ParseApprovalStatus(std::string_view word) {
  for (const StatusWord& entry : kApprovalStatusWords) {
    if (entry.word == word) return entry.status;
  }
  return plenko::ds::Approval::STATUS_UNSPECIFIED;
}

plenko::ds::ReviewerDecision::Decision ParseDecision(std::string_view word) {
  for (const DecisionWord& entry : kDecisionWords) {
    if (entry.word == word) return entry.decision;
  }
  return plenko::ds::ReviewerDecision::DECISION_UNSPECIFIED;
}

plenko::ds::SpellFragment::Status ParseFragmentStatus(std::string_view word) {
  if (word == "INCORRECT") return plenko::ds::SpellFragment::INCORRECT;
  if (word == "SUSPICIOUS") return plenko::ds::SpellFragment::SUSPICIOUS;
  return plenko::ds::SpellFragment::CORRECT;
}

void ConvertApprovalCapabilities(const zarnok_plenko_api::Approval::ApprovalCapabilities& from,
                                 plenko::ds::ApprovalCapabilities* to) {
  if (from.has_can_cancel()) to->set_can_cancel(from.get_can_cancel());
  if (from.has_can_add_reviewers()) to->set_can_add_reviewers(from.get_can_add_reviewers());
  if (from.has_can_comment()) to->set_can_comment(from.get_can_comment());
  if (from.has_can_review()) to->set_can_review(from.get_can_review());
  if (from.has_can_modify_due_date()) to->set_can_modify_due_date(from.get_can_modify_due_date());
}

void ConvertCreateEvent(const ApprovalEvent::ApprovalEventApprovalCreateEvent& from,
                        plenko::ds::ApprovalEvent::CreateEvent* to) {
  if (from.has_comment_text()) to->set_comment(from.get_comment_text());
  if (from.has_due_date()) to->set_due_time_millis(DateTimeToMillis(from.get_due_date()));
  for (const zarnok_plenko_api::User& reviewer : from.get_reviewers()) {
    to->add_reviewer_ids(reviewer.get_id());
  }
}

void ConvertReviewerChangeEvent(const ApprovalEvent::ApprovalEventReviewerChangeEvent& from,
                                plenko::ds::ApprovalEvent::ReviewerChangeEvent* to) {
  for (const zarnok_plenko_api::User& reviewer : from.get_added_reviewers()) {
    to->add_added_reviewer_ids(reviewer.get_id());
  }
  for (const zarnok_plenko_api::ReassignedReviewersTemplate& swap :
       from.get_reassigned_reviewers()) {
    plenko::ds::ReassignedReviewers* reassigned = to->add_reassigned_reviewers();
    if (swap.has_removed_reviewer()) {
      reassigned->set_removed_reviewer_id(swap.get_removed_reviewer().get_id());
    }
    if (swap.has_added_reviewer()) {
      reassigned->set_added_reviewer_id(swap.get_added_reviewer().get_id());
    }
  }
  // The service sends the comment of a reviewer change like that of every other event.
  if (from.has_comment_text()) to->set_comment(from.get_comment_text());
}

// The nested events that carry only a comment, a status or dates.
void ConvertSimpleEvents(const ApprovalEvent& event, plenko::ds::ApprovalEvent* converted) {
  if (event.has_comment_event()) {
    const auto from = event.get_comment_event();
    auto* to = converted->mutable_comment_event();
    if (from.has_comment_text()) to->set_comment(from.get_comment_text());
  }
  if (event.has_approval_complete_event()) {
    const auto from = event.get_approval_complete_event();
    auto* to = converted->mutable_complete_event();
    if (from.has_status()) to->set_status(ParseApprovalStatus(from.get_status()));
    if (from.has_comment_text()) to->set_comment(from.get_comment_text());
  }
  if (event.has_due_date_change_event()) {
    const auto from = event.get_due_date_change_event();
    auto* to = converted->mutable_due_time_change_event();
    if (from.has_due_date()) to->set_due_time_millis(DateTimeToMillis(from.get_due_date()));
    if (from.has_prior_due_date()) {
      to->set_prior_due_time_millis(DateTimeToMillis(from.get_prior_due_date()));
    }
  }
}

}  // namespace

void ConvertSpellResponse(const zarnok_plenko_api::SpellResponseTemplate& spell,
                          plenko::ds::SpellResponse* response) {
  for (const auto& correction : spell.get_spell_corrections()) {
    if (!correction.has_spell_fragments()) continue;
    plenko::ds::SpellResult* result = response->add_result();
    for (const auto& fragment : correction.get_spell_fragments()) {
      plenko::ds::SpellFragment* converted = result->add_fragment();
      if (fragment.has_original()) converted->set_original(fragment.get_original());
      if (fragment.has_correction()) converted->set_correction(fragment.get_correction());
      if (fragment.has_status()) converted->set_status(ParseFragmentStatus(fragment.get_status()));
    }
  }
}

plenko::ds::Workspace::State ParseWorkspaceState(std::string_view state) {
  if (state == "active") return plenko::ds::Workspace::ACTIVE;
  if (state == "archived") return plenko::ds::Workspace::ARCHIVED;
  return plenko::ds::Workspace::STATE_UNKNOWN;
}

void ConvertWorkspace(const zarnok_plenko_api::Workspace& workspace,
                      plenko::ds::Workspace* converted) {
  converted->set_id(workspace.get_id());
  if (workspace.has_title()) converted->set_title(CutTitle(workspace.get_title()));
  if (workspace.has_created_date()) {
    converted->set_create_time_millis(DateTimeToMillis(workspace.get_created_date()));
  }
  if (workspace.has_modified_date()) {
    converted->set_update_time_millis(DateTimeToMillis(workspace.get_modified_date()));
  }
  if (workspace.has_state()) converted->set_state(ParseWorkspaceState(workspace.get_state()));
}

void ConvertReviewerDecision(const zarnok_plenko_api::ReviewerDecision& decision,
                             plenko::ds::ReviewerDecision* converted) {
  if (decision.has_reviewer()) converted->set_reviewer_id(decision.get_reviewer().get_id());
  if (decision.has_decision()) converted->set_decision(ParseDecision(decision.get_decision()));
  if (decision.has_capabilities()) {
    const auto capabilities = decision.get_capabilities();
    auto* to = converted->mutable_capabilities();
    if (capabilities.has_can_reassign()) to->set_can_reassign(capabilities.get_can_reassign());
  }
}

void ConvertApproval(const zarnok_plenko_api::Approval& approval, plenko::ds::Approval* converted) {
  if (approval.has_approval_id()) converted->set_id(approval.get_approval_id());
  if (approval.has_initiator()) converted->set_initiator_id(approval.get_initiator().get_id());
  for (const zarnok_plenko_api::ReviewerDecision& decision : approval.get_reviewer_decisions()) {
    ConvertReviewerDecision(decision, converted->add_reviewer_decision());
  }
  if (approval.has_capabilities()) {
    ConvertApprovalCapabilities(approval.get_capabilities(), converted->mutable_capabilities());
  }
  if (approval.has_revision_id()) converted->set_revision_id(approval.get_revision_id());
  if (approval.has_latest()) converted->set_latest(approval.get_latest());
  if (approval.has_status()) converted->set_status(ParseApprovalStatus(approval.get_status()));
  if (approval.has_created_date()) {
    converted->set_create_time_millis(DateTimeToMillis(approval.get_created_date()));
  }
  if (approval.has_modified_date()) {
    converted->set_modify_time_millis(DateTimeToMillis(approval.get_modified_date()));
  }
  if (approval.has_completed_date()) {
    converted->set_complete_time_millis(DateTimeToMillis(approval.get_completed_date()));
  }
  if (approval.has_due_date()) converted->set_due_time_millis(DateTimeToMillis(approval.get_due_date()));
}

void ConvertApprovalEvent(const ApprovalEvent& event, plenko::ds::ApprovalEvent* converted) {
  if (event.has_event_id()) converted->set_id(event.get_event_id());
  if (event.has_creator()) converted->set_creator_id(event.get_creator().get_id());
  if (event.has_created_date()) {
    converted->set_create_time_millis(DateTimeToMillis(event.get_created_date()));
  }
  if (event.has_decision_event()) {
    const auto from = event.get_decision_event();
    auto* to = converted->mutable_decision_event();
    if (from.has_reviewer_decision()) {
      ConvertReviewerDecision(from.get_reviewer_decision(), to->mutable_reviewer_decision());
    }
    if (from.has_comment_text()) to->set_comment(from.get_comment_text());
  }
  if (event.has_approval_create_event()) {
    ConvertCreateEvent(event.get_approval_create_event(), converted->mutable_create_event());
  }
  if (event.has_reviewer_change_event()) {
    ConvertReviewerChangeEvent(event.get_reviewer_change_event(),
                               converted->mutable_reviewer_change_event());
  }
  ConvertSimpleEvents(event, converted);
}

std::string ReviewerDecisionToApiString(plenko::ds::ReviewerDecision::Decision decision) {
  if (decision == plenko::ds::ReviewerDecision::APPROVED) return "approved";
  if (decision == plenko::ds::ReviewerDecision::DECLINED) return "declined";
  return "";
}

}  // namespace ombrel
