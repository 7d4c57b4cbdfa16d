// The rule by which every answer handler of the direct-JSON store copies the outcome of an HTTP
// exchange into its response message: a status already set to a failure is kept, and a message
// already set is kept, so that what a handler found itself is never overwritten by the exchange.
//
// Stateless; any thread.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_APPLY_EXTENDED_STATUS_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_APPLY_EXTENDED_STATUS_H_

#include "dataservice/proto/status.pb.h"

namespace ombrel::no_combra {

// R is any response message with `status` and `error_message`. The status is copied when the
// response has none or holds SUCCESS and `extended` has one; the message when the response has no
// non-empty `error_message` and `extended` has one.
template <typename R>
void ApplyExtendedStatus(const plenko::ds::ExtendedStatus& extended, R* response) {
  if ((!response->has_status() || response->status() == plenko::ds::SUCCESS) &&
      extended.has_status()) {
    response->set_status(extended.status());
  }
  if (!response->error_message().empty()) return;
  if (extended.has_message()) response->set_error_message(extended.message());
}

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

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_APPLY_EXTENDED_STATUS_H_
