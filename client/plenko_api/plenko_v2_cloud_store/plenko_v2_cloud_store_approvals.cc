// The approval workflow of an item in the REST cloud store: the listings of an item's approvals
// and of one approval's events, followed page after page, and the six approval changes (create,
// cancel, comment, record a decision, set the due time, change the reviewers), each one request
// with a JSON body whose answer is the changed approval. Also the activity query, which this store
// does not offer.
#include <json/json.h>

#include <memory>
#include <string>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "apiclient/transport/client_service.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/sqlite_api.h"
#include "client/plenko_api/plenko_util_approval.h"
#include "client/plenko_api/plenko_util_errors.h"
#include "client/plenko_api/plenko_util_time.h"
#include "client/plenko_api/plenko_v2_cloud_store/mutation_request_bodies.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/v2/approval_workspace.h"
#include "client/plenko_api/v2/plenko_service.h"
#include "client/proto/activity_minimal.pb.h"
#include "client/proto/field_event.pb.h"
#include "dataservice/proto/approval.pb.h"

namespace ombrel {
namespace {

// The listing of an item's approvals.
struct ApprovalsListingKind {
  using Query = plenko::ds::ApprovalQueryRequest;
  using Response = plenko::ds::ApprovalQueryResponse;
  using List = zarnok_plenko_api::ApprovalList;
  static constexpr int kTraceKind = TIRSA_APPROVALS_LIST;
  static constexpr char kOperation[] = "ListApprovals";
  static constexpr char kCompletion[] = "OnListApprovalsComplete";
  static constexpr char kDescription[] = "approvals";
  static constexpr char kParseFailure[] = "Couldn't parse approvals response.";

  static auto NewRequest(const zarnok_plenko_api::PlenkoService& service, Credential* credential,
                         const Query& query) {
    return service.get_approvals().NewListRequest(credential, query.item_id());
  }
  static void Append(const zarnok_plenko_api::Approval& approval, Response* response) {
    ConvertApproval(approval, response->add_approval());
  }
};

// The listing of one approval's events.
struct ApprovalEventsListingKind {
  using Query = plenko::ds::ApprovalEventQueryRequest;
  using Response = plenko::ds::ApprovalEventQueryResponse;
  using List = zarnok_plenko_api::ApprovalEventList;
  static constexpr int kTraceKind = TIRSA_APPROVAL_EVENTS_LIST;
  static constexpr char kOperation[] = "ListApprovalEvents";
  static constexpr char kCompletion[] = "OnListApprovalEventsComplete";
  static constexpr char kDescription[] = "approval events";
  static constexpr char kParseFailure[] = "Couldn't parse approval events response.";

  static auto NewRequest(const zarnok_plenko_api::PlenkoService& service, Credential* credential,
                         const Query& query) {
    return service.get_approvalevents().NewListRequest(credential, query.item_id(),
                                                       query.approval_id());
  }
  static void Append(const zarnok_plenko_api::ApprovalEvent& event, Response* response) {
    ConvertApprovalEvent(event, response->add_approval_event());
  }
};

// A new body of an approval change: an empty JSON object, so that a change whose request sets no
// member still sends "{}" rather than JSON null, which is no object of any kind.
template <typename Body>
std::unique_ptr<Body> NewApprovalBody() {
  std::unique_ptr<Body> body = Body::NewCapsule();
  *body->MutableStorage() = Json::Value(Json::objectValue);
  return body;
}

// The parameters every approval request takes from its message and from the store's options.
template <typename Message, typename Request>
void ApplyApprovalParameters(const Message& message, const options::InitializeOptions& options,
                             Request* request) {
  if (message.has_request_descriptor()) {
    ApplyRequestDescriptor(message.request_descriptor(), request);
  }
  if (options.has_feature_label()) request->set_feature_label(options.feature_label());
}

// "commentText" when the message has a comment.
template <typename Message, typename Body>
void SetCommentWhenPresent(const Message& message, Body* body) {
  if (message.has_comment()) body->set_comment_text(message.comment());
}

// "dueDate" when the message has a due time. A negative time is left out: written as a date it
// would read as an instant before the epoch, a due date no reviewer could meet.
template <typename Message, typename Body>
void SetDueDateWhenPresent(const Message& message, Body* body) {
  if (!message.has_due_time_millis()) return;
  if (message.due_time_millis() < 0) {
    OMBREL_LOG(INFO) << "Negative approval due time " << message.due_time_millis() << " not sent.";
    return;
  }
  body->set_due_date(MillisToDateTime(message.due_time_millis()));
}

// Appends `values` in order to the string array `array` (a mutable view).
template <typename Values, typename Array>
void AppendApprovalStrings(const Values& values, Array array) {
  for (const std::string& value : values) array.set(array.size(), value);
}

void FillCreateApprovalBody(const plenko::ds::CreateApprovalRequest& request,
                            zarnok_plenko_api::Approval* body) {
  // An array member is written only for a non-empty list. Reviewer ids are deprecated in favour
  // of addresses, yet still sent for callers that give them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (request.reviewer_id_size() > 0) {
    AppendApprovalStrings(request.reviewer_id(), body->mutable_reviewer_person_names());
  }
#pragma GCC diagnostic pop
  if (request.reviewer_email_address_size() > 0) {
    AppendApprovalStrings(request.reviewer_email_address(),
                          body->mutable_reviewer_email_addresses());
  }
  SetCommentWhenPresent(request, body);
  SetDueDateWhenPresent(request, body);
}

void FillChangeReviewersBody(const plenko::ds::ChangeApprovalReviewersRequest& request,
                             zarnok_plenko_api::ApprovalChangeReviewers* body) {
  if (request.reviewer_email_addresses_to_add_size() > 0) {
    AppendApprovalStrings(request.reviewer_email_addresses_to_add(),
                          body->mutable_reviewer_email_addresses_to_add());
  }
  if (request.reviewer_reassignment_size() > 0) {
    auto reassignments = body->mutable_reviewer_reassignments();
    for (const plenko::ds::ReviewerReassignment& reassignment : request.reviewer_reassignment()) {
      // An entry with neither address stays a JSON null element, so that the service sees as
      // many entries as were asked for.
      zarnok_plenko_api::ReviewerReassignmentTemplate entry =
          reassignments.mutable_get(reassignments.size());
      if (reassignment.has_reviewer_email_address_to_remove()) {
        entry.set_reviewer_email_address_to_remove(reassignment.reviewer_email_address_to_remove());
      }
      if (reassignment.has_reviewer_email_address_to_add()) {
        entry.set_reviewer_email_address_to_add(reassignment.reviewer_email_address_to_add());
      }
    }
  }
  SetCommentWhenPresent(request, body);
}

// The outcome of an approval change: its status, and the message and reason when not empty.
void CopyStatusToMutateApprovalResponse(const plenko::ds::ExtendedStatus& status,
                                        plenko::ds::MutateApprovalResponse* response) {
  response->set_status(status.status());
  if (!status.message().empty()) response->set_error_message(status.message());
  if (!status.reason().empty()) response->set_error_reason(status.reason());
}

}  // namespace

// One listing in progress. Pages of one listing never overlap, so it is used by one completion
// at a time.
template <typename Kind>
struct PlenkoV2CloudStoreImpl::ApprovalListing {
  ApprovalListing(const typename Kind::Query& query,
                  std::function<void(std::unique_ptr<typename Kind::Response>)> callback)
      : query(query), callback(std::move(callback)) {}

  const typename Kind::Query query;
  const std::function<void(std::unique_ptr<typename Kind::Response>)> callback;
  std::unique_ptr<typename Kind::Response> response = std::make_unique<typename Kind::Response>();
  // Tokens already followed: a service that hands one out twice would otherwise keep the listing
  // going for ever, since later pages take no token from the bucket.
  absl::flat_hash_set<std::string> followed_tokens;
};

template <typename Kind>
void PlenkoV2CloudStoreImpl::SendApprovalListingPage(std::shared_ptr<ApprovalListing<Kind>> listing,
                                                     const std::string& page_token) {
  auto request = Kind::NewRequest(*service_, credential_.get(), listing->query);
  ApplyApprovalParameters(listing->query, options_, request.get());
  const bool first_page = page_token.empty();
  if (!first_page) request->set_page_token(page_token);
  Trace trace =
      StartTraceByKind(tracer_, Kind::kTraceKind, {},
                       OMBREL_LOCATION(first_page ? Kind::kOperation : Kind::kCompletion));
  SharedRequest shared = Share(std::move(request));
  Completion completion = [self = shared_from_this(), listing = std::move(listing), shared,
                           trace](zarnokapis_client::HttpRequest* http_request) {
    self->OnApprovalListingPage(listing, trace, http_request);
  };
  // Only the first page waits for a read token: the later ones complete the same operation.
  if (first_page) {
    ExecuteMethodWithToken(read_bucket(), std::move(shared), std::move(completion));
  } else {
    ExecuteMethod(shared, std::move(completion));
  }
}

template <typename Kind>
void PlenkoV2CloudStoreImpl::OnApprovalListingPage(
    const std::shared_ptr<ApprovalListing<Kind>>& listing, Trace trace,
    zarnokapis_client::HttpRequest* http_request) {
  typename Kind::Response* response = listing->response.get();
  const auto fail = [&listing, &trace, response](plenko::ds::Status status,
                                                 const std::string& message) {
    response->set_status(status);
    if (!message.empty()) response->set_error_message(message);
    trace.SetSuccess(false);
    listing->callback(std::move(listing->response));
  };
  LogHttpResponse(OMBREL_LOCATION(Kind::kCompletion), *http_request->response(),
                  http_request->url());
  const plenko::ds::ExtendedStatus status =
      GetErrorComponents(*http_request->response(), read_bucket());
  if (status.status() != plenko::ds::SUCCESS) {
    fail(status.status(), status.message());
    return;
  }
  std::unique_ptr<typename Kind::List> list = Kind::List::NewCapsule();
  if (!zarnokapis_client::ClientServiceRequest::ParseResponseBody(http_request->response(),
                                                                  list.get())
           .ok()) {
    fail(plenko::ds::PLENKO_CLOUD_STORE_ERROR, Kind::kParseFailure);
    return;
  }
  response->set_status(plenko::ds::SUCCESS);
  for (const auto& entry : list->get_items()) Kind::Append(entry, response);
  const std::string next_page_token = list->get_next_page_token();
  if (next_page_token.empty()) {
    trace.SetSuccess(true);
    listing->callback(std::move(listing->response));
    return;
  }
  if (!listing->followed_tokens.insert(next_page_token).second) {
    fail(plenko::ds::PLENKO_CLOUD_STORE_ERROR,
         std::string("The service repeated a page token of ") + Kind::kDescription + ".");
    return;
  }
  trace.SetSuccess(true);
  trace.Reset();
  OMBREL_LOG(INFO) << "Getting another page of " << Kind::kDescription;
  SendApprovalListingPage(listing, next_page_token);
}

void PlenkoV2CloudStoreImpl::ListApprovals(
    const plenko::ds::ApprovalQueryRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalQueryResponse>)> callback) {
  SendApprovalListingPage(
      std::make_shared<ApprovalListing<ApprovalsListingKind>>(request, std::move(callback)),
      std::string());
}

void PlenkoV2CloudStoreImpl::ListApprovalEvents(
    const plenko::ds::ApprovalEventQueryRequest& request,
    std::function<void(std::unique_ptr<plenko::ds::ApprovalEventQueryResponse>)> callback) {
  SendApprovalListingPage(
      std::make_shared<ApprovalListing<ApprovalEventsListingKind>>(request, std::move(callback)),
      std::string());
}

template <typename Message, typename Request>
void PlenkoV2CloudStoreImpl::SendApprovalChange(const Message& message, Trace trace,
                                                zarnokapis_client::CombraPtr<Request> request,
                                                ApprovalMutationCallback callback) {
  ApplyApprovalParameters(message, options_, request.get());
  SharedRequest shared = Share(std::move(request));
  ExecuteMethodWithToken(
      write_bucket(), shared,
      [self = shared_from_this(), shared, trace = std::move(trace),
       callback = std::move(callback)](zarnokapis_client::HttpRequest* http_request) {
        self->OnMutateApprovalComplete(trace, callback, http_request);
      });
}

void PlenkoV2CloudStoreImpl::OnMutateApprovalComplete(
    Trace trace, const ApprovalMutationCallback& callback,
    zarnokapis_client::HttpRequest* http_request) {
  LogHttpResponse(OMBREL_LOCATION("OnMutateApprovalComplete"), *http_request->response(),
                  http_request->url());
  plenko::ds::MutateApprovalResponse response;
  CopyStatusToMutateApprovalResponse(GetErrorComponents(*http_request->response(), write_bucket()),
                                     &response);
  if (response.status() != plenko::ds::SUCCESS) {
    trace.SetSuccess(false);
    callback(response);
    return;
  }
  trace.SetSuccess(true);
  trace.Reset();
  std::unique_ptr<zarnok_plenko_api::Approval> approval = zarnok_plenko_api::Approval::NewCapsule();
  if (zarnokapis_client::ClientServiceRequest::ParseResponseBody(http_request->response(),
                                                                 approval.get())
          .ok()) {
    ConvertApproval(*approval, response.mutable_approval());
  } else {
    OMBREL_LOG(ERROR) << "Couldn't parse approval response.";
    response.set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  }
  callback(response);
}

void PlenkoV2CloudStoreImpl::CreateApproval(const plenko::ds::CreateApprovalRequest& request,
                                            ApprovalMutationCallback callback) {
  Trace trace =
      StartTraceByKind(tracer_, TIRSA_APPROVALS_INSERT, {}, OMBREL_LOCATION("CreateApproval"));
  auto body = NewApprovalBody<zarnok_plenko_api::Approval>();
  FillCreateApprovalBody(request, body.get());
  SendApprovalChange(
      request, std::move(trace),
      service_->get_approvals().NewInsertRequest(credential_.get(), request.item_id(), *body),
      std::move(callback));
}

void PlenkoV2CloudStoreImpl::CancelApproval(const plenko::ds::CancelApprovalRequest& request,
                                            ApprovalMutationCallback callback) {
  Trace trace =
      StartTraceByKind(tracer_, TIRSA_APPROVALS_CANCEL, {}, OMBREL_LOCATION("CancelApproval"));
  auto body = NewApprovalBody<zarnok_plenko_api::ApprovalEventRequest>();
  SetCommentWhenPresent(request, body.get());
  SendApprovalChange(request, std::move(trace),
                     service_->get_approvals().NewCancelRequest(
                         credential_.get(), request.item_id(), request.approval_id(), *body),
                     std::move(callback));
}

void PlenkoV2CloudStoreImpl::CommentApproval(const plenko::ds::CommentApprovalRequest& request,
                                             ApprovalMutationCallback callback) {
  Trace trace =
      StartTraceByKind(tracer_, TIRSA_APPROVALS_COMMENT, {}, OMBREL_LOCATION("CommentApproval"));
  auto body = NewApprovalBody<zarnok_plenko_api::ApprovalEventRequest>();
  // A comment is the whole point of this change: the member is always sent.
  body->set_comment_text(request.comment());
  SendApprovalChange(request, std::move(trace),
                     service_->get_approvals().NewCommentRequest(
                         credential_.get(), request.item_id(), request.approval_id(), *body),
                     std::move(callback));
}

void PlenkoV2CloudStoreImpl::RecordApprovalDecision(
    const plenko::ds::RecordApprovalDecisionRequest& request, ApprovalMutationCallback callback) {
  Trace trace = StartTraceByKind(tracer_, TIRSA_APPROVALS_RECORD_DECISION, {},
                                 OMBREL_LOCATION("RecordApprovalDecision"));
  auto body = NewApprovalBody<zarnok_plenko_api::ApprovalDecisionRequest>();
  body->set_decision(ReviewerDecisionToApiString(request.decision()));
  SetCommentWhenPresent(request, body.get());
  SendApprovalChange(request, std::move(trace),
                     service_->get_approvals().NewRecordDecisionRequest(
                         credential_.get(), request.item_id(), request.approval_id(), *body),
                     std::move(callback));
}

void PlenkoV2CloudStoreImpl::SetApprovalDueTime(
    const plenko::ds::SetApprovalDueTimeRequest& request, ApprovalMutationCallback callback) {
  Trace trace = StartTraceByKind(tracer_, TIRSA_APPROVALS_SET_DUE_TIME, {},
                                 OMBREL_LOCATION("SetApprovalDueTime"));
  auto body = NewApprovalBody<zarnok_plenko_api::ApprovalDueDate>();
  SetDueDateWhenPresent(request, body.get());
  SendApprovalChange(request, std::move(trace),
                     service_->get_approvals().NewSetDueDateRequest(
                         credential_.get(), request.item_id(), request.approval_id(), *body),
                     std::move(callback));
}

void PlenkoV2CloudStoreImpl::ChangeApprovalReviewers(
    const plenko::ds::ChangeApprovalReviewersRequest& request, ApprovalMutationCallback callback) {
  Trace trace = StartTraceByKind(tracer_, TIRSA_APPROVALS_CHANGE_REVIEWERS, {},
                                 OMBREL_LOCATION("ChangeApprovalReviewers"));
  auto body = NewApprovalBody<zarnok_plenko_api::ApprovalChangeReviewers>();
  FillChangeReviewersBody(request, body.get());
  SendApprovalChange(request, std::move(trace),
                     service_->get_approvals().NewChangeReviewersRequest(
                         credential_.get(), request.item_id(), request.approval_id(), *body),
                     std::move(callback));
}

// The activity of items is not offered over this API: the query is answered at once, on the
// caller's thread, and nothing is sent.
void PlenkoV2CloudStoreImpl::QueryPlenkoActivity(
    const ActivityQueryRequest&, std::function<void(const ActivityQueryResponse&)> callback) {
  ActivityQueryResponse response;
  response.set_status(plenko::ds::UNSUPPORTED);
  response.set_error_message("Activity query unsupported.");
  callback(response);
}

}  // namespace ombrel
