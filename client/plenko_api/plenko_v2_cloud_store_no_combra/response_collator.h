// Gathering the answers of several requests into one response: the collator holds the response
// while the requests' answer handlers fill it, and hands it to the completion when the last handler
// lets go. ApplyExtendedStatus is the rule by which every answer handler of the direct-JSON store
// copies an answer's status into its response message: the first failure decides, a later success
// never overwrites it, and the first message stays.
//
// Threading: a collator is shared by handlers that all run on the store thread; no lock.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_RESPONSE_COLLATOR_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_RESPONSE_COLLATOR_H_

#include <functional>
#include <memory>
#include <utility>

#include "dataservice/proto/status.pb.h"

namespace ombrel::no_combra {

// `Response` is any response message with `status` and `error_message`.
template <typename Response>
void ApplyExtendedStatus(const plenko::ds::ExtendedStatus& status, Response* response) {
  if ((!response->has_status() || response->status() == plenko::ds::SUCCESS) &&
      status.has_status()) {
    response->set_status(status.status());
  }
  if (!response->error_message().empty()) return;
  if (status.has_message()) response->set_error_message(status.message());
}

// Always held by std::shared_ptr: the operation holds one reference until it has queued its
// requests, each answer handler one. The completion runs exactly once, with the response, when
// the last reference goes, whether the handlers ran or were destroyed unanswered.
template <typename Response>
class ResponseCollator {
 public:
  using Completion = std::function<void(std::unique_ptr<Response>)>;

  explicit ResponseCollator(Completion completion)
      : response_(std::make_unique<Response>()), completion_(std::move(completion)) {}
  ~ResponseCollator() { completion_(std::move(response_)); }

  ResponseCollator(const ResponseCollator&) = delete;
  ResponseCollator& operator=(const ResponseCollator&) = delete;

  Response* response() { return response_.get(); }

 private:
  std::unique_ptr<Response> response_;
  Completion completion_;
};

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_RESPONSE_COLLATOR_H_
