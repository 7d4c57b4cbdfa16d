// How the direct-JSON cloud store judges an answer of the service: one extended status per answer
// (a single request, a whole multipart batch or one part of it), the authentication failures that
// deserve a fresh token and a retry, and the printable form of bodies for the request log.
//
// Callers fill the response's transport status, call ExtendedStatusFromHttpResponse, then
// DetectAuthError on the same record; the response then goes to the request's callback.
//
// Pure functions of their arguments (the error tables are built once); any thread.

#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_SERVICE_ERRORS_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_SERVICE_ERRORS_H_

#include <string>

#include "client/plenko_api/plenko_util_no_combra/http_response.h"

namespace ombrel::no_combra {

// Rewrites `response->extended_status` from the response: a refused streamed body wins, then the
// transport status (offline outcomes become UNAVAILABLE_WHILE_OFFLINE with the message "Network
// error Cleared request"), then the HTTP code. A failed HTTP code sets `http_code`, reads the
// service's error object ("error": "message", and "reason" and "location" of the last element of
// "errors" that carries each) and maps code and reason onto a status; an error body larger than
// kMaxErrorBodyBytes is not read. A non-empty `message` becomes the status's message unless the
// body or an offline outcome replaces it. Never fails; the worst outcome is
// PLENKO_CLOUD_STORE_ERROR.
void ExtendedStatusFromHttpResponse(HttpResponse* response, const std::string& message);

// The name the direct-JSON store's tasks use for the same step.
inline void FillResponseStatus(HttpResponse* response, const std::string& message) {
  ExtendedStatusFromHttpResponse(response, message);
}

// Whether the answer is an authentication failure worth a retry with a fresh token: HTTP 401, or
// HTTP 500 whose error reason is "authError", which is rewritten to 401 with AUTH_ERROR (and
// logged). A transport AUTH_ERROR alone is not one.
bool DetectAuthError(HttpResponse* response);

// `text` made printable for the request log: tab, line feed, carriage return and bytes 32 to 126
// are kept; a run of other bytes becomes "#" (one byte), "##" (two) or "#<count>#", where ASCII
// stretches shorter than 16 bytes between such bytes are counted into the run.
std::string SanitizeForLog(const std::string& text);

// The name the direct-JSON store's request log uses for the same function.
inline std::string EscapeBinaryForLog(const std::string& text) { return SanitizeForLog(text); }

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_SERVICE_ERRORS_H_
