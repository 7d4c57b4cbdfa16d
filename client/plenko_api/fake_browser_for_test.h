// A fake browser for the sign-in tests: put behind the browser-opener hook, it reads the listener's
// port and state from the opened address and sends scripted requests to the loopback listener,
// each on its own connection, from a thread of its own, keeping every reply.
#ifndef CLIENT_PLENKO_API_FAKE_BROWSER_FOR_TEST_H_
#define CLIENT_PLENKO_API_FAKE_BROWSER_FOR_TEST_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/plenko_api/oauth_http_server.h"
#include "platform/browser/browser.h"

namespace ombrel {

// A query parameter of an address.
inline std::string UrlParam(const std::string& url, const std::string& name) {
  const size_t q = url.find('?');
  return ExtractQueryParameter("GET /" + url.substr(q == std::string::npos ? url.size() : q) + " HTTP/1.1", name);
}

// Sends `pieces` (each a separate write) on one connection to the listener at `port` and returns
// the whole reply.
inline std::string ExchangeWithListener(int port, const std::vector<std::string>& pieces) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    for (const std::string& piece : pieces) send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

// Sends each request on its own connection to the listener and keeps each reply.
class FakeBrowser {
 public:
  // `make_requests` turns the listener's state into the pieces of each request to send (a request
  // of several pieces is sent in several writes).
  explicit FakeBrowser(std::function<std::vector<std::vector<std::string>>(const std::string& state)> make_requests)
      : make_requests_(std::move(make_requests)) {
    platform::SetBrowserOpenerForTesting([this](const std::string& url) {
      std::lock_guard<std::mutex> lock(mutex_);
      opened_url_ = url;
      worker_ = std::thread([this, url] { Browse(url); });
      return true;
    });
  }
  ~FakeBrowser() {
    platform::SetBrowserOpenerForTesting(nullptr);
    if (worker_.joinable()) worker_.join();
  }
  std::vector<std::string> Replies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return replies_;
  }
  std::string opened_url() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_url_;
  }

 private:
  void Browse(const std::string& url) {
    const int port = std::stoi(UrlParam(url, "redirect_uri").substr(std::string("http://localhost:").size()));
    for (const std::vector<std::string>& pieces : make_requests_(UrlParam(url, "state"))) {
      std::string reply = ExchangeWithListener(port, pieces);
      std::lock_guard<std::mutex> lock(mutex_);
      replies_.push_back(std::move(reply));
    }
  }
  std::function<std::vector<std::vector<std::string>>(const std::string&)> make_requests_;
  std::mutex mutex_;
  std::thread worker_;
  std::string opened_url_;
  std::vector<std::string> replies_;
};

// A browser's redirect to the listener with `query`.
inline std::string RedirectRequest(const std::string& query) { return "GET /?" + query + " HTTP/1.1\r\nHost: localhost\r\n\r\n"; }

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_FAKE_BROWSER_FOR_TEST_H_
