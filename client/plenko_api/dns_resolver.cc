#include "client/plenko_api/dns_resolver.h"

#include <sys/socket.h>

#include <cstdio>
#include <utility>

#include "client/base/logging.h"
#include "client/base/thread.h"

namespace ombrel {

addrinfo LookupHints(InetFamily family) {
  addrinfo hints{};
  hints.ai_flags = 0;
  hints.ai_family = family == IPV4_ONLY ? AF_INET : family == IPV6_ONLY ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = 0;
  return hints;
}

DnsResolver::DnsResolver(std::string thread_name, Tracer* tracer, absl::Duration timeout,
                         LookupFunction lookup)
    : timeout_(timeout),
      thread_name_(std::move(thread_name)),
      tracer_(tracer),
      lookup_(std::move(lookup)),
      queue_(std::make_shared<ResultQueue>()) {}

DnsResolver::~DnsResolver() {
  queue_->Close();
  thread_.reset();
}

AddressList DnsResolver::Resolve(const char* host, int port, InetFamily family) {
  if (dirty_) {
    OMBREL_LOG(ERROR) << "Resolve called with dirty resolver, blocking resolve to cleanup.";
    Cleanup();
  }
  if (thread_ == nullptr) thread_ = std::make_unique<Thread>(thread_name_, tracer_);
  thread_->PostTask(OMBREL_FROM_HERE, [queue = queue_, lookup = lookup_, name = std::string(host),
                                       port, family] {
    const addrinfo hints = LookupHints(family);
    char service[12];
    if (port != 0) std::snprintf(service, sizeof(service), "%d", port);
    addrinfo* list = nullptr;
    if (lookup(name.c_str(), port != 0 ? service : nullptr, &hints, &list) != 0) list = nullptr;
    queue->Push(ResolutionResult{AddressList(list), true});
  });
  ResolutionResult result = queue_->PopInternal(timeout_);
  dirty_ = !result.completed;
  return std::move(result.addresses);
}

void DnsResolver::Cleanup() {
  if (!dirty_) return;
  dirty_ = false;
  queue_->Close();
  // Waits for the abandoned lookup, which then pushes into the closed queue.
  thread_.reset();
  queue_ = std::make_shared<ResultQueue>();
}

}  // namespace ombrel
