// The fake service's approval model: approvals and their event histories, changed only by calls
// that the service would accept.

#include "testing/fake_plenko_service/fake_approvals.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <memory>
#include <utility>

namespace ombrel::testing {
namespace {

// The body as a JSON object; nullopt for anything else.
std::optional<Json::Value> ParseApprovalBody(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!value.isObject()) return std::nullopt;
  return value;
}

FakeJsonAnswer Refuse(int status, std::string error) {
  return {status, Json::Value(), std::move(error)};
}

Json::Value UserJson(const std::string& id) {
  Json::Value user;
  user["id"] = id;
  return user;
}

// The page of `entries` (a JSON array) that starts at the offset `page_token` (empty: 0).
FakeJsonAnswer ApprovalPage(const Json::Value& entries, const std::string& page_token) {
  Json::ArrayIndex first = 0;
  if (!page_token.empty()) {
    const char* end = page_token.data() + page_token.size();
    auto [stop, error] = std::from_chars(page_token.data(), end, first);
    if (error != std::errc() || stop != end || first > entries.size()) {
      return Refuse(400, "Invalid page token");
    }
  }
  const Json::ArrayIndex last =
      std::min<Json::ArrayIndex>(entries.size(), first + FakeApprovals::kPageSize);
  Json::Value page;
  page["items"] = Json::Value(Json::arrayValue);
  for (Json::ArrayIndex i = first; i < last; ++i) page["items"].append(entries[i]);
  if (last < entries.size()) page["nextPageToken"] = std::to_string(last);
  return {200, page, ""};
}

void AddReviewer(const std::string& id, Json::Value& approval) {
  Json::Value decision;
  decision["reviewer"] = UserJson(id);
  decision["decision"] = "noDecision";
  approval["reviewerDecisions"].append(decision);
}

// Removes reviewer `id`; false when the approval has no such reviewer.
bool RemoveReviewer(const std::string& id, Json::Value& approval) {
  Json::Value kept(Json::arrayValue);
  for (const Json::Value& decision : approval["reviewerDecisions"]) {
    if (decision["reviewer"]["id"] != id) kept.append(decision);
  }
  if (kept.size() == approval["reviewerDecisions"].size()) return false;
  approval["reviewerDecisions"] = kept;
  return true;
}

// Copies member `key` of `body` to `to` when present; false when it is present but no string.
bool CopyText(const Json::Value& body, const char* key, Json::Value& to) {
  if (!body.isMember(key)) return true;
  if (!body[key].isString()) return false;
  to[key] = body[key];
  return true;
}

// Applies a reviewer change to `approval` and describes it in `detail`; an error message when
// the change cannot be made.
std::optional<std::string> ChangeReviewers(const Json::Value& body, Json::Value& approval,
                                           Json::Value& detail) {
  for (const Json::Value& address : body["reviewerEmailAddressesToAdd"]) {
    if (!address.isString()) return "Invalid reviewer";
    AddReviewer(address.asString(), approval);
    detail["addedReviewers"].append(UserJson(address.asString()));
  }
  for (const Json::Value& swap : body["reviewerReassignments"]) {
    if (!swap.isObject()) continue;
    Json::Value reassigned;
    const Json::Value& removed = swap["reviewerEmailAddressToRemove"];
    if (removed.isString()) {
      if (!RemoveReviewer(removed.asString(), approval))
        return "Not a reviewer: " + removed.asString();
      reassigned["removedReviewer"] = UserJson(removed.asString());
    }
    const Json::Value& added = swap["reviewerEmailAddressToAdd"];
    if (added.isString()) {
      AddReviewer(added.asString(), approval);
      reassigned["addedReviewer"] = UserJson(added.asString());
    }
    detail["reassignedReviewers"].append(reassigned);
  }
  return std::nullopt;
}

}  // namespace

FakeJsonAnswer FakeApprovals::Serve(const std::string& method, const std::string& item_id,
                                    const std::vector<std::string>& rest, const std::string& body,
                                    const std::string& page_token) {
  const bool post = method == "POST";
  std::optional<Json::Value> object;
  if (post) {
    object = ParseApprovalBody(body);
    if (!object) return Refuse(400, "Invalid JSON body");
  }
  if (rest.empty()) {
    if (post) return Insert(item_id, *object);
    if (method != "GET") return Refuse(404, "Unknown path");
    Json::Value approvals(Json::arrayValue);
    for (const Entry& entry : by_item_[item_id]) approvals.append(entry.approval);
    return ApprovalPage(approvals, page_token);
  }
  Entry* entry = Find(item_id, rest[0]);
  if (entry == nullptr) return Refuse(404, "Approval not found: " + rest[0]);
  const std::string action = rest.size() > 1 ? rest[1] : "";
  if (method == "GET" && action.empty()) return {200, entry->approval, ""};
  if (method == "GET" && action == "events") return ApprovalPage(entry->events, page_token);
  if (post && !action.empty()) return Change(*entry, action, *object);
  return Refuse(404, "Unknown path");
}

std::optional<Json::Value> FakeApprovals::Get(const std::string& item_id,
                                              const std::string& approval_id) const {
  auto item = by_item_.find(item_id);
  if (item == by_item_.end()) return std::nullopt;
  for (const Entry& entry : item->second) {
    if (entry.approval["approvalId"] == approval_id) return entry.approval;
  }
  return std::nullopt;
}

FakeJsonAnswer FakeApprovals::Insert(const std::string& item_id, const Json::Value& body) {
  Entry entry;
  Json::Value& approval = entry.approval;
  approval["kind"] = "plenko#approval";
  approval["approvalId"] = "approval" + std::to_string(next_id_++);
  approval["status"] = "inProgress";
  approval["latest"] = true;
  approval["reviewerDecisions"] = Json::Value(Json::arrayValue);
  Json::Value created;
  created["reviewers"] = Json::Value(Json::arrayValue);
  for (const char* key : {"reviewerEmailAddresses", "reviewerPersonNames"}) {
    for (const Json::Value& reviewer : body[key]) {
      if (!reviewer.isString()) return Refuse(400, "Invalid reviewer");
      AddReviewer(reviewer.asString(), approval);
      created["reviewers"].append(UserJson(reviewer.asString()));
    }
  }
  if (approval["reviewerDecisions"].empty()) return Refuse(400, "An approval needs a reviewer");
  for (const char* key : {"commentText", "dueDate"}) {
    if (!CopyText(body, key, approval) || !CopyText(body, key, created)) {
      return Refuse(400, std::string("Invalid ") + key);
    }
  }
  AddEvent(entry, "approvalCreateEvent", created);
  by_item_[item_id].push_back(entry);
  return {200, entry.approval, ""};
}

FakeJsonAnswer FakeApprovals::Change(Entry& entry, const std::string& action,
                                     const Json::Value& body) {
  // Worked on a copy, so that a refused change leaves the approval as it was.
  Json::Value approval = entry.approval;
  if (approval["status"] != "inProgress") return Refuse(400, "Approval is not in progress");
  Json::Value detail;
  if (!CopyText(body, "commentText", detail)) return Refuse(400, "Invalid commentText");
  const char* event = nullptr;
  if (action == "cancel") {
    approval["status"] = detail["status"] = "cancelled";
    event = "approvalCompleteEvent";
  } else if (action == "comment") {
    if (!detail.isMember("commentText")) return Refuse(400, "Missing commentText");
    event = "commentEvent";
  } else if (action == "recordDecision") {
    const Json::Value& decision = body["decision"];
    if (decision != "approved" && decision != "declined") return Refuse(400, "Invalid decision");
    approval["status"] = decision;
    detail["reviewerDecision"]["decision"] = decision;
    event = "decisionEvent";
  } else if (action == "setDueDate") {
    if (!body["dueDate"].isString()) return Refuse(400, "Missing dueDate");
    if (approval.isMember("dueDate")) detail["priorDueDate"] = approval["dueDate"];
    approval["dueDate"] = detail["dueDate"] = body["dueDate"];
    event = "dueDateChangeEvent";
  } else if (action == "changeReviewers") {
    if (std::optional<std::string> error = ChangeReviewers(body, approval, detail)) {
      return Refuse(400, *error);
    }
    event = "reviewerChangeEvent";
  } else {
    return Refuse(404, "Unknown path");
  }
  entry.approval = approval;
  AddEvent(entry, event, detail);
  return {200, entry.approval, ""};
}

void FakeApprovals::AddEvent(Entry& entry, const char* member, Json::Value detail) {
  Json::Value event;
  event["eventId"] = "event" + std::to_string(next_id_++);
  event[member] = std::move(detail);
  entry.events.append(event);
}

FakeApprovals::Entry* FakeApprovals::Find(const std::string& item_id,
                                          const std::string& approval_id) {
  for (Entry& entry : by_item_[item_id]) {
    if (entry.approval["approvalId"] == approval_id) return &entry;
  }
  return nullptr;
}

}  // namespace ombrel::testing
