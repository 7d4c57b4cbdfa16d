// Test doubles of the side stores a cloud store owns (item suggestions, activity, search). Each
// records the requests it gets and answers them with a scripted reply, either at once or, while
// answers are held, when the test calls ReleaseHeld(), so that a test can check what its code does
// before and after the answer arrives.
//
// Threading: single-threaded, like the tests that use them.

#ifndef CLIENT_PLENKO_API_FAKE_SIDE_STORES_FOR_TEST_H_
#define CLIENT_PLENKO_API_FAKE_SIDE_STORES_FOR_TEST_H_

#include <functional>
#include <utility>
#include <vector>

#include "client/plenko_api/activity_store.h"
#include "client/plenko_api/item_suggest_store.h"
#include "client/plenko_api/search_store.h"

namespace ombrel {

// Answers that run at once, or wait until released while held.
class HeldAnswers {
 public:
  void set_hold(bool hold) { hold_ = hold; }
  void Answer(std::function<void()> answer) {
    if (hold_) {
      held_.push_back(std::move(answer));
    } else {
      answer();
    }
  }
  // Runs the held answers in the order of their requests; returns how many ran.
  int ReleaseHeld() {
    std::vector<std::function<void()>> held;
    held.swap(held_);
    for (auto& answer : held) answer();
    return static_cast<int>(held.size());
  }
  size_t held_count() const { return held_.size(); }

 private:
  bool hold_ = false;
  std::vector<std::function<void()>> held_;
};

class FakeItemSuggestStore : public ItemSuggestStore, public HeldAnswers {
 public:
  struct Request {
    int max_items;
    plenko::ds::ClientInfo client_info;
  };

  // What every later call answers; SUCCESS and no items until set.
  void SetReply(plenko::ds::Status status, std::vector<plenko::ds::Item> items) {
    status_ = status;
    items_ = std::move(items);
  }
  const std::vector<Request>& requests() const { return requests_; }

  void GetQuickAccessItems(int max_items, const plenko::ds::ClientInfo& client_info,
                           QuickAccessCallback callback) override {
    requests_.push_back({max_items, client_info});
    Answer([callback = std::move(callback), status = status_, items = items_] {
      callback(status, items);
    });
  }

 private:
  plenko::ds::Status status_ = plenko::ds::SUCCESS;
  std::vector<plenko::ds::Item> items_;
  std::vector<Request> requests_;
};

class FakeActivityStore : public ActivityStore, public HeldAnswers {
 public:
  // What every later call answers; an empty response until set.
  void SetReply(ActivityQueryResponse response) { response_ = std::move(response); }
  const std::vector<ActivityQueryRequest>& requests() const { return requests_; }

  void QueryPlenkoActivity(const ActivityQueryRequest& request,
                           ActivityCallback callback) override {
    requests_.push_back(request);
    Answer([callback = std::move(callback), response = response_] { callback(response); });
  }

 private:
  ActivityQueryResponse response_;
  std::vector<ActivityQueryRequest> requests_;
};

class FakeSearchStore : public SearchStore, public HeldAnswers {
 public:
  // What every later call answers; an empty response until set.
  void SetReply(plenko::ds::GetQuerySuggestionsResponse response) {
    response_ = std::move(response);
  }
  const std::vector<plenko::ds::GetQuerySuggestionsRequest>& requests() const {
    return requests_;
  }

  void SendQuerySuggestionsRequest(const plenko::ds::GetQuerySuggestionsRequest& request,
                                   SuggestionsCallback callback) override {
    requests_.push_back(request);
    Answer([callback = std::move(callback), response = response_] { callback(response); });
  }

 private:
  plenko::ds::GetQuerySuggestionsResponse response_;
  std::vector<plenko::ds::GetQuerySuggestionsRequest> requests_;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_FAKE_SIDE_STORES_FOR_TEST_H_
