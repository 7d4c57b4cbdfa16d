// Checks by which an answer handler of the direct-JSON store turns an unreadable answer into a
// failure of its response, after ApplyExtendedStatus (response_collator.h) copied the exchange's
// outcome.
//
// Stateless; any thread.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_ANSWER_CHECKS_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_ANSWER_CHECKS_H_

#include <optional>
#include <string>
#include <utility>

#include "client/plenko_api/plenko_v2_cloud_store_no_combra/response_collator.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel::no_combra {

// The outcome of an answer whose operation reports a bare status: the response-message face that
// ApplyExtendedStatus and the checks below fill.
class AnswerStatus {
 public:
  bool has_status() const { return status_.has_value(); }
  plenko::ds::Status status() const { return status_.value_or(plenko::ds::SUCCESS); }
  void set_status(plenko::ds::Status status) { status_ = status; }
  const std::string& error_message() const { return error_message_; }
  void set_error_message(std::string message) { error_message_ = std::move(message); }

 private:
  std::optional<plenko::ds::Status> status_;
  std::string error_message_;
};

// Records the parser's failure into the response: PLENKO_CLOUD_STORE_ERROR with the reader's
// message, replacing what the exchange put there. False (and nothing changed) while the parser
// holds a document.
template <typename R, typename Parser>
bool ApplyParseFailure(const Parser& parser, R* response) {
  if (!parser.failed()) return false;
  response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  response->set_error_message(parser.error());
  return true;
}

// For answers that must be one JSON object to mean anything: ApplyExtendedStatus, then, for a
// successful exchange whose body is not JSON or not an object, PLENKO_CLOUD_STORE_ERROR with a
// message saying so, since answering SUCCESS with nothing read would report data that never came.
// True when the body is an object to read.
template <typename R, typename Parser>
bool ApplyObjectAnswer(const plenko::ds::ExtendedStatus& extended, const Parser& parser,
                       R* response) {
  ApplyExtendedStatus(extended, response);
  if (extended.status() != plenko::ds::SUCCESS) return false;
  if (ApplyParseFailure(parser, response)) return false;
  if (parser.IsObject()) return true;
  response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  response->set_error_message("The answer is not a JSON object");
  return false;
}

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_ANSWER_CHECKS_H_
