// The curl client's proxy use and worker threads: requests travel through the proxy the resolver
// names unless the no-proxy list exempts their host, and each request in flight has its own
// worker thread, named by a counter, with a resolver thread of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "client/base/current_thread.h"
#include "client/plenko_api/curl_test_support_for_test.h"
#include "fs/core/proxy_resolver_delegate.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

// A loopback HTTP proxy that serves only CONNECT tunnels to 127.0.0.1 and records the request
// line of each tunnel it was asked for.
class LoopbackConnectProxy {
 public:
  LoopbackConnectProxy() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listen_fd_, 8) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "proxy cannot listen";
      return;
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }

  ~LoopbackConnectProxy() {
    shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    {
      absl::MutexLock lock(&mu_);
      for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& tunnel : tunnels_) tunnel.join();
    close(listen_fd_);
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<std::string> RequestLines() {
    absl::MutexLock lock(&mu_);
    return request_lines_;
  }

 private:
  void Accept() {
    for (;;) {
      const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      Track(client);
      tunnels_.emplace_back([this, client] { Tunnel(client); });
    }
  }

  void Track(int fd) {
    absl::MutexLock lock(&mu_);
    open_fds_.insert(fd);
  }

  void Tunnel(int client) {
    std::string head;
    char byte;
    while (head.find("\r\n\r\n") == std::string::npos && recv(client, &byte, 1, 0) == 1) {
      head += byte;
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      absl::MutexLock lock(&mu_);
      request_lines_.push_back(line);
    }
    const size_t colon = line.rfind(':');
    const int port = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
    const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Track(upstream);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<uint16_t>(port));
    const std::string reply =
        line.rfind("CONNECT 127.0.0.1:", 0) == 0 &&
                connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0
            ? "HTTP/1.1 200 Connection established\r\n\r\n"
            : "HTTP/1.1 502 Bad Gateway\r\n\r\n";
    if (send(client, reply.data(), reply.size(), MSG_NOSIGNAL) > 0 && reply[9] == '2') {
      Relay(client, upstream);
    }
    shutdown(client, SHUT_RDWR);
    shutdown(upstream, SHUT_RDWR);
  }

  static void Relay(int a, int b) {
    char buffer[16384];
    for (;;) {
      pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (poll(fds, 2, -1) <= 0) return;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t got = recv(fds[i].fd, buffer, sizeof(buffer), 0);
        if (got <= 0) return;
        if (send(fds[1 - i].fd, buffer, got, MSG_NOSIGNAL) != got) return;
      }
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> tunnels_;
  absl::Mutex mu_;
  std::set<int> open_fds_ ABSL_GUARDED_BY(mu_);
  std::vector<std::string> request_lines_ ABSL_GUARDED_BY(mu_);
};

// Names one proxy (and its exemptions) for every URL and records on which threads it was asked.
class ScriptedProxyResolver : public ProxyResolverDelegate {
 public:
  ScriptedProxyResolver(std::string proxy, std::string no_proxy)
      : proxy_(std::move(proxy)), no_proxy_(std::move(no_proxy)) {}
  std::pair<std::string, std::string> GetProxyForUrl(const std::string&) override {
    absl::MutexLock lock(&mu_);
    threads_.push_back(GetCurrentThreadName());
    return {proxy_, no_proxy_};
  }
  std::vector<std::string> threads() {
    absl::MutexLock lock(&mu_);
    return threads_;
  }

 private:
  const std::string proxy_;
  const std::string no_proxy_;
  absl::Mutex mu_;
  std::vector<std::string> threads_ ABSL_GUARDED_BY(mu_);
};

class CurlProxyTest : public CurlClientTest {
 protected:
  std::unique_ptr<CurlHttpClientFactory> MakeFactoryWith(ProxyResolverDelegate* resolver) {
    return std::make_unique<CurlHttpClientFactory>(absl::Seconds(600), false, TrustingOptions(),
                                                   &executor_, &throttler_, resolver, &observer_,
                                                   nullptr, nullptr, &clock_);
  }

  LoopbackConnectProxy proxy_;
};

TEST_F(CurlProxyTest, RequestsTravelThroughTheNamedProxy) {
  server_.Script("/a", testing::Respond(200, "through"));
  ScriptedProxyResolver resolver(proxy_.Url(), "");
  std::unique_ptr<CurlApi> client = MakeFactoryWith(&resolver)->Create();

  std::shared_ptr<DelegateRecord> record = Run(client.get(), Get("/a"));

  EXPECT_EQ(record->status, plenko::ds::SUCCESS);
  EXPECT_EQ(record->body, "through");
  ASSERT_EQ(proxy_.RequestLines().size(), 1u);
  EXPECT_EQ(proxy_.RequestLines()[0],
            "CONNECT 127.0.0.1:" + std::to_string(server_.port()) + " HTTP/1.1");
}

TEST_F(CurlProxyTest, NoProxyListSendsTheRequestStraight) {
  server_.Script("/a", testing::Respond(200, "straight"));
  ScriptedProxyResolver resolver(proxy_.Url(), "127.0.0.1");
  std::unique_ptr<CurlApi> client = MakeFactoryWith(&resolver)->Create();

  std::shared_ptr<DelegateRecord> record = Run(client.get(), Get("/a"));

  EXPECT_EQ(record->status, plenko::ds::SUCCESS);
  EXPECT_EQ(record->body, "straight");
  EXPECT_TRUE(proxy_.RequestLines().empty());
}

// The proxy resolver is asked on the worker thread that runs the transfer, which shows which
// worker took each request.
TEST_F(CurlProxyTest, EachRequestInFlightHasItsOwnNamedWorker) {
  server_.Script("/a", testing::Respond(200, "a"));
  testing::ScriptedResponse silent;
  silent.stall_before_answer = true;
  server_.Script("/silent", silent);
  ScriptedProxyResolver resolver("", "");
  std::unique_ptr<CurlHttpClientFactory> factory = MakeFactoryWith(&resolver);
  std::vector<std::string> lookup_threads;
  absl::Mutex lookup_mu;
  factory->set_lookup_for_testing([&](const char*, const char* service, const addrinfo* hints,
                                      addrinfo** result) {
    {
      absl::MutexLock lock(&lookup_mu);
      lookup_threads.push_back(GetCurrentThreadName());
    }
    return LookUpLoopback(service, hints, result);
  });
  std::unique_ptr<CurlApi> client = factory->Create();
  RequestContext by_name;
  by_name.url = "https://localhost:" + std::to_string(server_.port()) + "/a";

  Run(client.get(), Get("/a"));
  Run(client.get(), Get("/a"));
  auto held = std::make_shared<DelegateRecord>();
  client->Execute(Get("/silent"), std::make_unique<RecordingDelegate>(held));
  // The held request's worker asks the resolver first; only then is the next request sent, so
  // that the order of the answers is the order of the requests.
  ASSERT_TRUE(PumpUntil([&] { return resolver.threads().size() == 3; }));
  Run(client.get(), by_name);
  server_.ReleaseStalls();
  ASSERT_TRUE(PumpUntil([&] { return held->completions > 0; }));

  EXPECT_EQ(resolver.threads(), (std::vector<std::string>{"CurlWorker0", "CurlWorker0",
                                                          "CurlWorker0", "CurlWorker1"}));
  absl::MutexLock lock(&lookup_mu);
  EXPECT_EQ(lookup_threads, std::vector<std::string>{"CurlWorker DnsResolver"});
}

}  // namespace
}  // namespace ombrel
