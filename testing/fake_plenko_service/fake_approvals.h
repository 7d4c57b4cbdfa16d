// The fake service's approvals: for each item, the approvals asked for on it, in the order they
// were made, each with its history of events. It answers the calls below
// "files/{fileId}/approvals": list (pages of two, "pageToken" an offset) and insert; for one
// approval, get, "cancel", "comment", "recordDecision", "setDueDate", "changeReviewers", and the
// listing of its "events" (paged alike). Bodies must be JSON objects; a change that is not allowed
// (an approval no longer in progress, a decision other than "approved" or "declined", a due date
// or comment that is missing) is answered 400.
//
// Threading: none of its own; the fake service calls it under its lock.

#ifndef TESTING_FAKE_PLENKO_SERVICE_FAKE_APPROVALS_H_
#define TESTING_FAKE_PLENKO_SERVICE_FAKE_APPROVALS_H_

#include <json/json.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::testing {

// One answer of the approval model: 200 with `body`, or a failure status with `error`.
struct FakeJsonAnswer {
  int status = 200;
  Json::Value body;
  std::string error;
};

class FakeApprovals {
 public:
  // How many entries one listing page holds.
  static constexpr int kPageSize = 2;

  // Answers `method` on "files/{item_id}/approvals" followed by `rest` (the path segments after
  // "approvals": none, the approval id, or the id and an action).
  FakeJsonAnswer Serve(const std::string& method, const std::string& item_id,
                       const std::vector<std::string>& rest, const std::string& body,
                       const std::string& page_token);

  // The approval as the service holds it, or nullopt.
  std::optional<Json::Value> Get(const std::string& item_id, const std::string& approval_id) const;

 private:
  struct Entry {
    Json::Value approval;
    Json::Value events = Json::Value(Json::arrayValue);
  };

  FakeJsonAnswer Insert(const std::string& item_id, const Json::Value& body);
  FakeJsonAnswer Change(Entry& entry, const std::string& action, const Json::Value& body);
  // Adds an event with `member` set to `detail` to `entry`'s history.
  void AddEvent(Entry& entry, const char* member, Json::Value detail);
  Entry* Find(const std::string& item_id, const std::string& approval_id);

  std::map<std::string, std::vector<Entry>> by_item_;
  int64_t next_id_ = 1;
};

}  // namespace ombrel::testing

#endif  // TESTING_FAKE_PLENKO_SERVICE_FAKE_APPROVALS_H_
