// A scripted SimpleTransport for the tests of the stores that send through one: it records every
// request and keeps its completion until the test answers it, so a test sees exactly what was sent
// and chooses the status and body that come back.
//
// Threading: single-threaded, like the tests that use it. Completions run inside Answer.

#ifndef CLIENT_PLENKO_API_SCRIPTED_SIMPLE_TRANSPORT_FOR_TEST_H_
#define CLIENT_PLENKO_API_SCRIPTED_SIMPLE_TRANSPORT_FOR_TEST_H_

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/plenko_api/simple_transport.h"
#include "gtest/gtest.h"

namespace ombrel {

class ScriptedSimpleTransport : public SimpleTransport {
 public:
  struct Request {
    std::string url;
    HttpMethod method;
    std::string content_type;
    std::string body;
  };

  void SendHttpRequest(
      const std::string& url, HttpMethod method, const std::string& content_type,
      const std::string& body,
      std::function<void(plenko::ds::Status status, const std::string& body)> callback) override {
    requests_.push_back({url, method, content_type, body});
    pending_.push_back(std::move(callback));
  }
  void AddShutdownListener(std::function<void()> listener) override {
    shutdown_listeners_.push_back(std::move(listener));
  }

  // Every request sent so far, in order.
  const std::vector<Request>& requests() const { return requests_; }
  size_t pending_count() const { return pending_.size(); }

  // Answers the oldest unanswered request. The test fails when none is waiting.
  void Answer(plenko::ds::Status status, const std::string& body) {
    ASSERT_FALSE(pending_.empty()) << "no request is waiting for an answer";
    auto callback = std::move(pending_.front());
    pending_.pop_front();
    callback(status, body);
  }

 private:
  std::vector<Request> requests_;
  std::deque<std::function<void(plenko::ds::Status, const std::string&)>> pending_;
  std::vector<std::function<void()>> shutdown_listeners_;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_SCRIPTED_SIMPLE_TRANSPORT_FOR_TEST_H_
