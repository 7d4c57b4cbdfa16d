// Host-name lookups of the curl client with a bound on how long a transfer waits for DNS.
//
// Each lookup runs on a thread of the resolver's own while the caller waits up to the time-out for
// the answer. A lookup that does not answer in time is abandoned: the caller gets no addresses, the
// resolver becomes dirty, and the late answer is thrown away, never handed to a later call. The
// next `Resolve` (or the owner's `Cleanup`) first waits for the abandoned lookup, then starts over
// with a new queue and a new thread. There is no cache here: the curl worker keeps the answers.
//
// Threading: construction, `Resolve`, `Cleanup` and destruction run on the owner's thread. The
// lookup thread only pushes into the result queue it was handed.

#ifndef CLIENT_PLENKO_API_DNS_RESOLVER_H_
#define CLIENT_PLENKO_API_DNS_RESOLVER_H_

#include <netdb.h>

#include <functional>
#include <memory>
#include <string>

#include "absl/time/time.h"
#include "client/base/blocking_queue.h"
#include "client/proto/plenko_api_options.pb.h"

namespace ombrel {

class Thread;
class Tracer;

struct AddressListDeleter {
  void operator()(addrinfo* list) const {
    if (list != nullptr) freeaddrinfo(list);
  }
};
// A getaddrinfo answer, freed with freeaddrinfo.
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

struct ResolutionResult {
  AddressList addresses;  // null: nothing found, or the lookup failed
  bool completed = false;  // true in every pushed answer; false in what a timed-out wait yields
};

// The system call of a lookup; tests substitute slow, failing or late ones.
using LookupFunction =
    std::function<int(const char* host, const char* service, const addrinfo* hints, addrinfo** result)>;

class DnsResolver {
 public:
  DnsResolver(std::string thread_name, Tracer* tracer, absl::Duration timeout,
              LookupFunction lookup = &getaddrinfo);
  // Waits for a running lookup and frees any answer left.
  ~DnsResolver();
  DnsResolver(const DnsResolver&) = delete;
  DnsResolver& operator=(const DnsResolver&) = delete;

  // Looks `host` up for stream sockets of `family` (ANY and NOT_SET: IPv4 and IPv6), with the
  // decimal `port` as service (none for 0). Returns the answer, or null when the lookup failed or
  // did not answer within the time-out. On a dirty resolver it first logs an ERROR and waits,
  // without bound, for the abandoned lookup.
  AddressList Resolve(const char* host, int port, InetFamily family);
  // On a dirty resolver: waits for the abandoned lookup, drops its answer and the thread, and starts
  // over with a new queue. Does nothing on a clean one.
  void Cleanup();

  bool dirty() const { return dirty_; }
  bool has_thread() const { return thread_ != nullptr; }

 private:
  using ResultQueue = BlockingQueue<ResolutionResult>;

  const absl::Duration timeout_;
  const std::string thread_name_;
  Tracer* const tracer_;
  const LookupFunction lookup_;
  std::unique_ptr<Thread> thread_;
  // Shared with the posted lookup, which pushes into the queue it was given even if this one has
  // been replaced meanwhile.
  std::shared_ptr<ResultQueue> queue_;
  bool dirty_ = false;
};

// The hints of a lookup for `family`.
addrinfo LookupHints(InetFamily family);

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_DNS_RESOLVER_H_
