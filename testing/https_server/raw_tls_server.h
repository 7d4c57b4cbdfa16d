// A bare TLS socket server on 127.0.0.1 that answers every connection with scripted raw bytes, for
// answers a real HTTP server never sends (broken or truncated status lines, junk headers). It
// records the raw bytes of each request head.
//
// Each connection: the TLS handshake, the request head read up to its blank line, the scripted
// bytes written, the connection closed. One connection is served at a time.
//
// Threading: `SetResponse` and `Requests` may be called from any thread; connections are served on
// the server's own thread, which the destructor stops.

#ifndef TESTING_HTTPS_SERVER_RAW_TLS_SERVER_H_
#define TESTING_HTTPS_SERVER_RAW_TLS_SERVER_H_

#include <string>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "testing/https_server/test_certificate.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace ombrel::testing {

class RawTlsServer {
 public:
  // Serves with the certificate and key at `certificate` (made by MakeTestCertificate). Aborts
  // when the server cannot start.
  explicit RawTlsServer(const TestCertificatePaths& certificate);
  ~RawTlsServer();
  RawTlsServer(const RawTlsServer&) = delete;
  RawTlsServer& operator=(const RawTlsServer&) = delete;

  // The bytes written to every later connection.
  void SetResponse(std::string raw);
  // The raw request heads received so far, in order.
  std::vector<std::string> Requests() const;
  int port() const { return port_; }
  std::string Url(const std::string& path) const;

 private:
  void Serve();
  void ServeConnection(int socket);

  SSL_CTX* context_ = nullptr;
  int listen_socket_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  mutable absl::Mutex mutex_;
  std::string response_ ABSL_GUARDED_BY(mutex_);
  std::vector<std::string> requests_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace ombrel::testing

#endif  // TESTING_HTTPS_SERVER_RAW_TLS_SERVER_H_
