// Whether the kernel has a route for the service's host: the question a reachability watcher asks
// each time the network changes, and the routing events that tell it when to ask again.
//
// "Routable" is what the kernel answers now: a host is routable when one of its addresses can be
// connected to with a UDP socket (which sends nothing, but fails without a route); with no host,
// when a default route exists. It says nothing of whether the far end answers.
#ifndef PLATFORM_NETWORK_ROUTE_CHECK_H_
#define PLATFORM_NETWORK_ROUTE_CHECK_H_

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace ombrel::platform {

// `host` may carry a port ("name:443", "[::1]:443"), which is ignored. Looking the name up may
// block for as long as the resolver takes; an unknown name is not routable. An empty host asks
// `HasDefaultRoute`.
bool IsHostRoutable(std::string_view host);

// Whether the IPv4 or IPv6 routing table has a default route that is up.
bool HasDefaultRoute();

// The two routing tables in the text form of /proc/net/route and /proc/net/ipv6_route.
bool Ipv4TableHasDefaultRoute(std::string_view table);
bool Ipv6TableHasDefaultRoute(std::string_view table);

// Reports that links, addresses or routes changed. Implementations call `on_change` on a thread
// of their own; owners post from there to theirs.
class RouteChangeSource {
 public:
  virtual ~RouteChangeSource() = default;
  // False when the source cannot listen. Call once.
  virtual bool Start(std::function<void()> on_change) = 0;
  // No `on_change` runs after it returns. Safe to repeat.
  virtual void Stop() = 0;
};

// The kernel's routing socket (netlink): link, address and route messages of IPv4 and IPv6.
class NetlinkRouteChangeSource : public RouteChangeSource {
 public:
  ~NetlinkRouteChangeSource() override;
  bool Start(std::function<void()> on_change) override;
  void Stop() override;

 private:
  void Listen();

  std::function<void()> on_change_;
  int netlink_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace ombrel::platform

#endif  // PLATFORM_NETWORK_ROUTE_CHECK_H_
