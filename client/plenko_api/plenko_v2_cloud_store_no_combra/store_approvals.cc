// The direct-JSON store's approval operations: the listings of a file's approvals and of one
// approval's events page after page, named approvals through one batch window, and the six
// mutations, which share one answer handler.
#include <memory>
#include <string>
#include <utility>

#include "absl/time/time.h"
#include "client/plenko_api/plenko_util_no_combra/json_body.h"
#include "client/plenko_api/plenko_util_no_combra/plenko_util_no_combra.h"
#include "client/plenko_api/plenko_util_no_combra/request_helpers.h"
#include "client/plenko_api/plenko_util_no_combra/workspaces_and_approvals.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/paged_listing.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/side_operation_support.h"
#include "dataservice/proto/approval.pb.h"

namespace ombrel {
namespace {

using plenko::ds::Approval;
using plenko::ds::ApprovalEvent;
using plenko::ds::MutateApprovalResponse;

// The URL of `path` below a file's approvals (the approval itself and its action when given),
// then `token`'s page parameter, the descriptor and the feature label.
std::string ApprovalUrl(const std::string& base, const options::InitializeOptions& options,
                        const std::string& item_id, const std::string* approval_id,
                        const char* action, const std::string& token,
                        const plenko::ds::DataserviceRequestDescriptor* descriptor) {
  no_combra::PlenkoV2UrlBuilder url(base);
  url.AppendPath("files").AppendPathSegment(item_id).AppendPath("approvals");
  if (approval_id != nullptr) url.AppendPathSegment(*approval_id);
  if (action != nullptr) url.AppendPath(action);
  if (!token.empty()) url.AddParam("pageToken", token);
  if (descriptor != nullptr) url.AddRequestDescriptor(*descriptor);
  url.AddFeatureLabel(options);
  return url.url();
}

template <typename Request>
const plenko::ds::DataserviceRequestDescriptor* DescriptorOf(const Request& request) {
  return request.has_request_descriptor() ? &request.request_descriptor() : nullptr;
}

// Whether every id names one resource; otherwise `callback` gets the refusal.
template <typename Response, typename Callback>
bool UsableIds(std::initializer_list<const std::string*> ids, Callback& callback) {
  for (const std::string* id : ids) {
    if (no_combra::IsUsablePathId(*id)) continue;
    callback(std::make_unique<Response>(no_combra::RefusedIdAnswer<Response>(*id)));
    return false;
  }
  return true;
}

Json::Value TextOrAbsent(bool present, const std::string& text) {
  return present ? Json::Value(text) : Json::Value();
}

Json::Value DueDate(bool present, int64_t millis) {
  if (!present) return Json::Value();
  std::string text;
  no_combra::FormatRfc3339Millis(&text, absl::FromUnixMillis(millis));
  return Json::Value(text);
}

// A JSON array of `values`, or absent when there are none.
template <typename Values>
Json::Value ArrayOrAbsent(const Values& values) {
  Json::Value array;
  for (const std::string& value : values) array.append(value);
  return array;
}

const char* DecisionWord(plenko::ds::ReviewerDecision::Decision decision) {
  if (decision == plenko::ds::ReviewerDecision::APPROVED) return "approved";
  if (decision == plenko::ds::ReviewerDecision::DECLINED) return "declined";
  return "";
}

MutateApprovalResponse ApprovalAnswer(const plenko::ds::ExtendedStatus& status,
                                      json::Parser* parser) {
  MutateApprovalResponse response;
  no_combra::ApplyExtendedStatus(status, &response);
  if (!no_combra::ParseApproval(parser, response.mutable_approval())) {
    response.set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  }
  return response;
}

}  // namespace

void PlenkoV2CloudStoreNoCombraImpl::ListApprovals(
    const plenko::ds::ApprovalQueryRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalQueryResponse>)> callback) {
  using Response = plenko::ds::ApprovalQueryResponse;
  if (!UsableIds<Response>({&request.item_id()}, callback)) return;
  auto listing = std::make_shared<no_combra::PagedListing<Response>>();
  listing->make_request = [base = base_url_, options = options_,
                           request](const std::string& token) {
    return std::make_unique<no_combra::HttpRequest>(
        ApprovalUrl(base, options, request.item_id(), nullptr, nullptr, token,
                    DescriptorOf(request)),
        kGet);
  };
  listing->read_items = [](json::Parser* parser, Response* response) {
    parser->ForEachElement([&] { no_combra::ParseApproval(parser, response->add_approval()); });
  };
  listing->failure_message = "Couldn't parse approvals response.";
  listing->send = MakePageSender();
  no_combra::RequestListingPage<Response>(
      std::move(listing),
      std::make_shared<no_combra::ResponseCollator<Response>>(std::move(callback)), "");
}

void PlenkoV2CloudStoreNoCombraImpl::ListApprovalEvents(
    const plenko::ds::ApprovalEventQueryRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalEventQueryResponse>)> callback) {
  using Response = plenko::ds::ApprovalEventQueryResponse;
  if (!UsableIds<Response>({&request.item_id(), &request.approval_id()}, callback)) return;
  auto listing = std::make_shared<no_combra::PagedListing<Response>>();
  listing->make_request = [base = base_url_, options = options_, request,
                           tracer = tracer_](const std::string& token) {
    auto http_request = std::make_unique<no_combra::HttpRequest>(
        ApprovalUrl(base, options, request.item_id(), &request.approval_id(), "events", token,
                    DescriptorOf(request)),
        kGet);
    http_request->set_trace(no_combra::FieldEventSpan(tracer, TIRSA_APPROVAL_EVENTS_LIST,
                                                      OMBREL_LOCATION("ListApprovalEventsPage")));
    return http_request;
  };
  listing->read_items = [](json::Parser* parser, Response* response) {
    parser->ForEachElement(
        [&] { no_combra::ParseApprovalEvent(parser, response->add_approval_event()); });
  };
  listing->failure_message = "Couldn't parse approval events response.";
  listing->send = MakePageSender();
  no_combra::RequestListingPage<Response>(
      std::move(listing),
      std::make_shared<no_combra::ResponseCollator<Response>>(std::move(callback)), "");
}

void PlenkoV2CloudStoreNoCombraImpl::ListApprovalsByIds(
    const plenko::ds::ApprovalFindByIdsRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalFindByIdsResponse>)> callback) {
  using Response = plenko::ds::ApprovalFindByIdsResponse;
  if (request.approval_id().empty()) {
    auto response = std::make_unique<Response>();
    response->set_status(plenko::ds::SUCCESS);
    callback(std::move(response));
    return;
  }
  if (!UsableIds<Response>({&request.item_id()}, callback)) return;
  auto collator = std::make_shared<no_combra::ResponseCollator<Response>>(std::move(callback));
  collator->response()->set_status(plenko::ds::SUCCESS);
  const bool single_id = request.approval_id_size() == 1;
  BeginBatch(0);
  for (const std::string& approval_id : request.approval_id()) {
    if (!no_combra::IsUsablePathId(approval_id)) {
      no_combra::ApplyExtendedStatus(no_combra::RefusedIdStatus(approval_id), collator->response());
      continue;
    }
    auto http_request = std::make_unique<no_combra::HttpRequest>(
        ApprovalUrl(base_url_, options_, request.item_id(), &approval_id, nullptr, "",
                    DescriptorOf(request)),
        kGet);
    http_request->set_trace(no_combra::FieldEventSpan(tracer_, TIRSA_APPROVALS_GET,
                                                      OMBREL_LOCATION("ListApprovalsByIds")));
    ProcessRequest(std::move(http_request), [collator, single_id](
                                                const plenko::ds::ExtendedStatus& status,
                                                json::Parser* parser) {
      Response* response = collator->response();
      // A missing approval among several is not an error of the fetch; for a single id it is.
      const bool reported = single_id || status.status() != plenko::ds::UNAVAILABLE_RESOURCE;
      if (response->status() == plenko::ds::SUCCESS && reported) {
        response->set_status(status.status());
        response->set_error_message(status.message());
      }
      Approval approval;
      no_combra::ParseApproval(parser, &approval);
      // An answer that names no approval has nothing to store.
      if (approval.id().empty()) return;
      (*response->mutable_approval())[approval.id()] = std::move(approval);
    });
  }
  FlushBatch();
}

void PlenkoV2CloudStoreNoCombraImpl::SendApprovalMutation(
    const std::string& item_id, const std::string* approval_id, const char* action,
    const plenko::ds::DataserviceRequestDescriptor* descriptor, const std::string& body,
    std::optional<FieldEvent> event, const Location& location,
    ApprovalMutationCallback callback) {
  for (const std::string* id : {&item_id, approval_id}) {
    if (id == nullptr || no_combra::IsUsablePathId(*id)) continue;
    callback(no_combra::RefusedIdAnswer<MutateApprovalResponse>(*id));
    return;
  }
  std::unique_ptr<no_combra::HttpRequest> request = no_combra::MakeJsonRequest(
      ApprovalUrl(base_url_, options_, item_id, approval_id, action, "", descriptor), kPost,
      body, event.has_value() ? no_combra::FieldEventSpan(tracer_, *event, location) : Trace());
  ProcessRequest(std::move(request), [callback = std::move(callback)](
                                         const plenko::ds::ExtendedStatus& status,
                                         json::Parser* parser) {
    callback(ApprovalAnswer(status, parser));
  });
}

void PlenkoV2CloudStoreNoCombraImpl::CreateApproval(const plenko::ds::CreateApprovalRequest& request,
                                                    ApprovalMutationCallback callback) {
  // The reviewers' ids are what the service takes, although the field is marked as retired.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const auto& reviewers = request.reviewer_id();
#pragma GCC diagnostic pop
  const std::string body = json::WriteCompact(json::MakeObject({
      {"type", Json::Value("zarnok_plenko_api::ApprovalCapabilities")},
      {"commentText", TextOrAbsent(request.has_comment(), request.comment())},
      {"reviewerPersonNames", ArrayOrAbsent(reviewers)},
      {"dueDate", DueDate(request.has_due_time_millis(), request.due_time_millis())},
  }));
  SendApprovalMutation(request.item_id(), nullptr, nullptr, DescriptorOf(request), body,
                       TIRSA_APPROVALS_INSERT, OMBREL_LOCATION("CreateApproval"),
                       std::move(callback));
}

void PlenkoV2CloudStoreNoCombraImpl::CancelApproval(const plenko::ds::CancelApprovalRequest& request,
                                                    ApprovalMutationCallback callback) {
  const std::string body = json::WriteCompact(json::MakeObject({
      {"type", Json::Value("zarnok_plenko_api::ApprovalEventRequest")},
      {"commentText", TextOrAbsent(request.has_comment(), request.comment())},
  }));
  SendApprovalMutation(request.item_id(), &request.approval_id(), "cancel", DescriptorOf(request),
                       body, TIRSA_APPROVALS_CANCEL, OMBREL_LOCATION("CancelApproval"),
                       std::move(callback));
}

void PlenkoV2CloudStoreNoCombraImpl::CommentApproval(
    const plenko::ds::CommentApprovalRequest& request, ApprovalMutationCallback callback) {
  const std::string body = json::WriteCompact(json::MakeObject({
      {"type", Json::Value("zarnok_plenko_api::ApprovalEventRequest")},
      {"commentText", TextOrAbsent(request.has_comment(), request.comment())},
  }));
  SendApprovalMutation(request.item_id(), &request.approval_id(), "comment",
                       DescriptorOf(request), body, TIRSA_APPROVALS_COMMENT,
                       OMBREL_LOCATION("CommentApproval"), std::move(callback));
}

void PlenkoV2CloudStoreNoCombraImpl::RecordApprovalDecision(
    const plenko::ds::RecordApprovalDecisionRequest& request, ApprovalMutationCallback callback) {
  const std::string body = json::WriteCompact(json::MakeObject({
      {"type", Json::Value("zarnok_plenko_api::ApprovalDecisionRequest")},
      {"commentText", TextOrAbsent(request.has_comment(), request.comment())},
      {"decision", Json::Value(DecisionWord(request.decision()))},
  }));
  SendApprovalMutation(request.item_id(), &request.approval_id(), "recordDecision",
                       DescriptorOf(request), body, std::nullopt,
                       OMBREL_LOCATION("RecordApprovalDecision"), std::move(callback));
}

void PlenkoV2CloudStoreNoCombraImpl::SetApprovalDueTime(
    const plenko::ds::SetApprovalDueTimeRequest& request, ApprovalMutationCallback callback) {
  const std::string body = json::WriteCompact(json::MakeObject({
      {"type", Json::Value("zarnok_plenko_api::ApprovalDueDate")},
      {"dueDate", DueDate(request.has_due_time_millis(), request.due_time_millis())},
  }));
  SendApprovalMutation(request.item_id(), &request.approval_id(), "setDueDate",
                       DescriptorOf(request), body, std::nullopt,
                       OMBREL_LOCATION("SetApprovalDueTime"), std::move(callback));
}

void PlenkoV2CloudStoreNoCombraImpl::ChangeApprovalReviewers(
    const plenko::ds::ChangeApprovalReviewersRequest& request, ApprovalMutationCallback callback) {
  Json::Value reassignments;
  for (const plenko::ds::ReviewerReassignment& change : request.reviewer_reassignment()) {
    reassignments.append(json::MakeObject({
        {"type", Json::Value("zarnok_plenko_api::ReviewerReassignmentTemplate")},
        {"reviewerEmailAddressToAdd", TextOrAbsent(change.has_reviewer_email_address_to_add(),
                                                   change.reviewer_email_address_to_add())},
        {"reviewerEmailAddressToRemove",
         TextOrAbsent(change.has_reviewer_email_address_to_remove(),
                      change.reviewer_email_address_to_remove())},
    }));
  }
  const std::string body = json::WriteCompact(json::MakeObject({
      {"type", Json::Value("zarnok_plenko_api::ApprovalChangeReviewers")},
      {"commentText", TextOrAbsent(request.has_comment(), request.comment())},
      {"reviewerEmailAddressesToAdd", ArrayOrAbsent(request.reviewer_email_addresses_to_add())},
      {"reviewerReassignments", reassignments},
  }));
  SendApprovalMutation(request.item_id(), &request.approval_id(), "changeReviewers",
                       DescriptorOf(request), body, TIRSA_APPROVALS_CHANGE_REVIEWERS,
                       OMBREL_LOCATION("ChangeApprovalReviewers"), std::move(callback));
}

}  // namespace ombrel
