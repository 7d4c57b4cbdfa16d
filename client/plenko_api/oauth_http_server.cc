// The loopback listener of the browser sign-in.
#include "client/plenko_api/oauth_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "absl/strings/escaping.h"
#include "client/base/logging.h"
#include "platform/browser/browser.h"

namespace ombrel {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr size_t kStateLength = 32;
constexpr size_t kVerifierLength = 64;
constexpr size_t kMaxRequestBytes = 2047;

enum class Wait { kReady, kTimeout, kShutdown };

// Waits until `fd` is readable, the deadline passes or the wake descriptor fires.
Wait WaitReadable(int fd, int wake_fd, absl::Time deadline) {
  for (;;) {
    int timeout_ms = -1;
    if (deadline != absl::InfiniteFuture()) {
      const absl::Duration left = deadline - absl::Now();
      if (left <= absl::ZeroDuration()) return Wait::kTimeout;
      timeout_ms = static_cast<int>(absl::ToInt64Milliseconds(absl::Ceil(left, absl::Milliseconds(1))));
    }
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {fd, POLLIN, 0}};
    const int ready = poll(fds, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      OMBREL_LOG(ERROR) << "poll failed: " << errno;
      return Wait::kTimeout;
    }
    if (fds[0].revents != 0) return Wait::kShutdown;
    if (fds[1].revents != 0) return Wait::kReady;
  }
}

// `length` characters of the alphabet, each uniform (rejection sampling over random bytes).
bool RandomText(size_t length, std::string* out) {
  out->clear();
  while (out->size() < length) {
    unsigned char bytes[64];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    for (unsigned char b : bytes) {
      if (b >= 248 || out->size() == length) continue;  // 248 = 4 * 62
      out->push_back(kAlphabet[b % 62]);
    }
  }
  return true;
}

// Constant-time equality of two texts of the same length; texts of different lengths differ.
bool SecretsEqual(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "%XX" escapes and '+' (form encoding of a space); a malformed escape stays as it is.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The query of the request line's target ("GET /path?query HTTP/1.1"), without a fragment.
std::string_view TargetQuery(std::string_view request) {
  const std::string_view line = request.substr(0, request.find("\r\n"));
  const size_t target_start = line.find(' ');
  if (target_start == std::string_view::npos) return {};
  std::string_view target = line.substr(target_start + 1);
  target = target.substr(0, target.find(' '));
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = target.substr(question + 1);
  return query.substr(0, query.find('#'));
}

void SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    data.remove_prefix(static_cast<size_t>(sent));
  }
}

// Ends the reply and closes; bytes the peer sent beyond the request head are read away first, so
// that the close does not reset the connection before the peer has read the reply.
void CloseConnection(int fd) {
  shutdown(fd, SHUT_WR);
  char buffer[512];
  while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
  close(fd);
}


}  // namespace

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string ExtractQueryParameter(const std::string& request, const std::string& name) {
  std::string_view query = TargetQuery(request);
  while (!query.empty()) {
    const size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    const size_t equals = pair.find('=');
    if (PercentDecode(pair.substr(0, equals)) == name) {
      return equals == std::string_view::npos ? "" : PercentDecode(pair.substr(equals + 1));
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return "";
}

OAuthHttpServer::OAuthHttpServer(absl::Duration timeout, ResponseBuilder response_builder)
    : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), timeout_(timeout),
      response_builder_(std::move(response_builder)) {}

OAuthHttpServer::~OAuthHttpServer() {
  Close();
  if (wake_fd_ >= 0) close(wake_fd_);
  OPENSSL_cleanse(code_verifier_.data(), code_verifier_.size());
}

bool OAuthHttpServer::Init(bool with_state) {
  if (!CreateServerSocket()) return false;
  return !with_state || (RandomText(kStateLength, &state_) && RandomText(kVerifierLength, &code_verifier_));
}

bool OAuthHttpServer::CreateServerSocket() {
  socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (wake_fd_ < 0 || socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || listen(socket_, 1) != 0) {
    Close();
    OMBREL_LOG(ERROR) << "CreateServerSocket failed";
    return false;
  }
  port_ = ntohs(address.sin_port);
  return true;
}

std::string OAuthHttpServer::GetRedirectUri() const {
  return port_ < 0 ? "" : "http://localhost:" + std::to_string(port_);
}

std::string OAuthHttpServer::GetCodeChallenge() const {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(code_verifier_.data()), code_verifier_.size(), digest);
  std::string challenge = absl::WebSafeBase64Escape(std::string(reinterpret_cast<char*>(digest), sizeof digest));
  while (!challenge.empty() && challenge.back() == '=') challenge.pop_back();
  return challenge;
}

plenko::ds::Status OAuthHttpServer::OpenUrlAndListenForAuthCode(const std::string& url, std::string* code) {
  if (!platform::OpenUrlInBrowser(url)) return plenko::ds::CANCELLED;
  return ListenForAuthCode(code);
}

bool OAuthHttpServer::ReadRequest(int fd, std::string* request) {
  const absl::Time deadline = absl::Now() + read_timeout_;
  char buffer[kMaxRequestBytes];
  while (request->size() < kMaxRequestBytes && request->find("\r\n\r\n") == std::string::npos) {
    if (WaitReadable(fd, wake_fd_, deadline) != Wait::kReady) break;
    const ssize_t n = recv(fd, buffer, kMaxRequestBytes - request->size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    request->append(buffer, static_cast<size_t>(n));
  }
  if (request->empty()) return false;
  if (request->find("\r\n\r\n") == std::string::npos) {
    OMBREL_LOG(INFO) << "Did not receive a full HTTP message, most likely there will be incorrect behavior in the "
                        "user's browser";
  }
  return true;
}

void OAuthHttpServer::Reply(int fd, plenko::ds::Status result) {
  std::string reply;
  const plenko::ds::Status built = response_builder_ ? response_builder_(result, &reply) : plenko::ds::UNSUPPORTED;
  if (built == plenko::ds::UNSUPPORTED) {
    reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n" +
            HtmlEscape(plenko::ds::Status_Name(result));
  } else if (built != plenko::ds::SUCCESS) {
    reply = "HTTP/1.1 500 Internal Server Error\r\n\r\n";
  }
  reply.push_back('\0');
  SendAll(fd, reply);
}

plenko::ds::Status OAuthHttpServer::ListenForAuthCode(std::string* code) {
  const absl::Time deadline = timeout_ < absl::ZeroDuration() ? absl::InfiniteFuture() : absl::Now() + timeout_;
  for (;;) {
    const Wait wait = WaitReadable(socket_, wake_fd_, deadline);
    if (wait == Wait::kShutdown) {
      OMBREL_LOG(INFO) << "Shutdown command was received";
      return plenko::ds::INTERRUPTED;
    }
    if (wait == Wait::kTimeout) return plenko::ds::UNAVAILABLE_WHILE_OFFLINE;
    int connection;
    do {
      connection = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (connection < 0 && errno == EINTR);
    if (connection < 0) return plenko::ds::UNAVAILABLE_WHILE_OFFLINE;
    std::string request;
    const bool read = ReadRequest(connection, &request);
    if (!read || !SecretsEqual(ExtractQueryParameter(request, "state"), state_) || state_.empty()) {
      // Any local program can connect: a request without our state ends nothing.
      if (read) {
        OMBREL_LOG(ERROR) << "Authorization failed. Server did not provide correct value for state param";
        Reply(connection, plenko::ds::CANCELLED);
      }
      CloseConnection(connection);
      continue;
    }
    plenko::ds::Status result = plenko::ds::SUCCESS;
    const std::string error = ExtractQueryParameter(request, "error");
    if (!error.empty()) {
      OMBREL_LOG(INFO) << "Error response was received: " << error;
      result = error == "access_denied" ? plenko::ds::PERMISSION_DENIED : plenko::ds::CANCELLED;
    } else {
      *code = ExtractQueryParameter(request, "code");
    }
    Reply(connection, result);
    CloseConnection(connection);
    return result;
  }
}

void OAuthHttpServer::SendShutdown() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  while (write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void OAuthHttpServer::Close() {
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

}  // namespace ombrel
