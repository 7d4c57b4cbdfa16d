// The one-shot loopback listener of the browser sign-in. It listens on 127.0.0.1 at a port that
// the system picks (already listening when `Init` returns, so a fast browser is never refused),
// opens the authorization page in the browser and waits for the browser's redirect.
//
// Only a redirect that carries this listener's state is accepted: the state is 32 characters drawn
// from a CSPRNG (about 190 bits) and compared in constant time. Any other local connection (wrong
// or missing state, nothing sent within the read time-out) gets the reply built for CANCELLED and
// is dropped, and the listener waits on. Parameters are read only from the query of the request
// line's target, whole names, percent-decoded. A request is read until its blank line, 2047 bytes
// or the read time-out, whichever comes first, so a request split over several packets keeps its
// state. The listener also makes the PKCE code verifier (S256) that goes with the address.
//
// Threading: `Init`, the getters, `SendShutdown` and `Close` on the owner's thread;
// `OpenUrlAndListenForAuthCode` / `ListenForAuthCode` on one worker thread at a time.
// `SendShutdown` may be called from any thread: it wakes a waiting listener in-process.
#ifndef CLIENT_PLENKO_API_OAUTH_HTTP_SERVER_H_
#define CLIENT_PLENKO_API_OAUTH_HTTP_SERVER_H_

#include <functional>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

// Writes the whole HTTP reply for a flow's result into `reply`; answers SUCCESS when it wrote one,
// UNSUPPORTED for the default page, anything else for a 500 reply.
using ResponseBuilder = std::function<plenko::ds::Status(plenko::ds::Status result, std::string* reply)>;

class OAuthHttpServer {
 public:
  // A negative `timeout` waits for the browser without limit.
  OAuthHttpServer(absl::Duration timeout, ResponseBuilder response_builder);
  ~OAuthHttpServer();
  OAuthHttpServer(const OAuthHttpServer&) = delete;
  OAuthHttpServer& operator=(const OAuthHttpServer&) = delete;

  // Binds and listens; with `with_state` also draws the state and the PKCE verifier.
  bool Init(bool with_state);
  // "http://localhost:<port>", or "" before a port is assigned (kept after Close).
  std::string GetRedirectUri() const;
  const std::string& GetState() const { return state_; }
  const std::string& GetCodeVerifier() const { return code_verifier_; }
  // base64url(SHA-256(verifier)) without padding.
  std::string GetCodeChallenge() const;

  // Opens `url` in the browser (CANCELLED when that fails), then `ListenForAuthCode`.
  plenko::ds::Status OpenUrlAndListenForAuthCode(const std::string& url, std::string* code);
  // Serves connections until the one with this listener's state: SUCCESS with `*code`,
  // PERMISSION_DENIED or CANCELLED for an "error" answer; UNAVAILABLE_WHILE_OFFLINE when the
  // time-out passes first; INTERRUPTED after `SendShutdown` (no reply is sent then).
  plenko::ds::Status ListenForAuthCode(std::string* code);
  // Ends a waiting or later `ListenForAuthCode` with INTERRUPTED.
  void SendShutdown();
  // Closes the listening socket.
  void Close();

  // How long an accepted connection may take to send its request (10 s by default).
  void set_read_timeout_for_testing(absl::Duration timeout) { read_timeout_ = timeout; }

 private:
  bool CreateServerSocket();
  // Reads one request head from `fd`; false when nothing usable arrived or shutdown was asked.
  bool ReadRequest(int fd, std::string* request);
  // Sends the reply that the builder makes for `result`.
  void Reply(int fd, plenko::ds::Status result);

  int socket_ = -1;
  int port_ = -1;
  int wake_fd_ = -1;  // an eventfd written by SendShutdown
  const absl::Duration timeout_;
  absl::Duration read_timeout_ = absl::Seconds(10);
  const ResponseBuilder response_builder_;
  std::string state_;
  std::string code_verifier_;
};

// The query parameter `name` of an HTTP request's target, percent-decoded; "" when absent.
// `text` with the five characters that HTML gives meaning to written as entities, for values put
// into a page.
std::string HtmlEscape(std::string_view text);

// Exposed for tests.
std::string ExtractQueryParameter(const std::string& request, const std::string& name);

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_OAUTH_HTTP_SERVER_H_
