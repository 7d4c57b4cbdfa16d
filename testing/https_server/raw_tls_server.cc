// The raw server over OpenSSL and POSIX sockets.

#include "testing/https_server/raw_tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace ombrel::testing {
namespace {

void RawServerCheck(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "RawTlsServer: %s failed\n", what);
  std::abort();
}

// Longest request head kept; a longer one is cut there.
constexpr size_t kMaxHead = 1 << 16;

}  // namespace

RawTlsServer::RawTlsServer(const TestCertificatePaths& certificate) {
  context_ = SSL_CTX_new(TLS_server_method());
  RawServerCheck(context_ != nullptr, "SSL_CTX_new");
  RawServerCheck(SSL_CTX_use_certificate_file(context_, certificate.certificate_path.c_str(),
                                              SSL_FILETYPE_PEM) == 1,
                 "SSL_CTX_use_certificate_file");
  RawServerCheck(SSL_CTX_use_PrivateKey_file(context_, certificate.private_key_path.c_str(),
                                             SSL_FILETYPE_PEM) == 1,
                 "SSL_CTX_use_PrivateKey_file");
  listen_socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  RawServerCheck(listen_socket_ >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  RawServerCheck(bind(listen_socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0,
                 "bind");
  RawServerCheck(listen(listen_socket_, 16) == 0, "listen");
  socklen_t length = sizeof(address);
  RawServerCheck(getsockname(listen_socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0,
                 "getsockname");
  port_ = ntohs(address.sin_port);
  RawServerCheck(pipe2(stop_pipe_, O_CLOEXEC) == 0, "pipe2");
  thread_ = std::thread([this] { Serve(); });
}

RawTlsServer::~RawTlsServer() {
  (void)!write(stop_pipe_[1], "x", 1);
  thread_.join();
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
  close(listen_socket_);
  SSL_CTX_free(context_);
}

void RawTlsServer::SetResponse(std::string raw) {
  absl::MutexLock lock(&mutex_);
  response_ = std::move(raw);
}

std::vector<std::string> RawTlsServer::Requests() const {
  absl::MutexLock lock(&mutex_);
  return requests_;
}

std::string RawTlsServer::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void RawTlsServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_socket_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int connection = accept4(listen_socket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    ServeConnection(connection);
    close(connection);
  }
}

void RawTlsServer::ServeConnection(int socket) {
  SSL* ssl = SSL_new(context_);
  SSL_set_fd(ssl, socket);
  if (SSL_accept(ssl) == 1) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
      const int n = SSL_read(ssl, buffer, sizeof(buffer));
      if (n <= 0) break;
      head.append(buffer, n);
    }
    std::string response;
    {
      absl::MutexLock lock(&mutex_);
      requests_.push_back(head);
      response = response_;
    }
    if (!response.empty()) SSL_write(ssl, response.data(), static_cast<int>(response.size()));
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
}

}  // namespace ombrel::testing
