// Route checks and routing-change events on Linux.
#include "platform/network/route_check.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace ombrel::platform {
namespace {

// The host name without a port or the brackets of an IPv6 literal.
std::string HostWithoutPort(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    return std::string(host.substr(1, close == std::string_view::npos ? host.npos : close - 1));
  }
  const size_t colon = host.find(':');
  // More than one colon: a bare IPv6 literal, which has no port.
  if (colon == std::string_view::npos || host.find(':', colon + 1) != std::string_view::npos) {
    return std::string(host);
  }
  return std::string(host.substr(0, colon));
}

bool CanConnectUdp(const addrinfo& address) {
  const int fd = socket(address.ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool routed = connect(fd, address.ai_addr, address.ai_addrlen) == 0;
  close(fd);
  return routed;
}

std::string ReadWholeFile(const char* path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

bool IsHostRoutable(std::string_view host) {
  if (host.empty()) return HasDefaultRoute();
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  // A port is needed to connect; its value does not matter to the routing decision.
  if (getaddrinfo(HostWithoutPort(host).c_str(), "443", &hints, &found) != 0) return false;
  bool routed = false;
  for (addrinfo* entry = found; entry != nullptr && !routed; entry = entry->ai_next) {
    routed = CanConnectUdp(*entry);
  }
  freeaddrinfo(found);
  return routed;
}

bool HasDefaultRoute() {
  return Ipv4TableHasDefaultRoute(ReadWholeFile("/proc/net/route")) ||
         Ipv6TableHasDefaultRoute(ReadWholeFile("/proc/net/ipv6_route"));
}

// Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...; hexadecimal numbers. A
// default route has destination and mask 0; flag 1 (RTF_UP) says it is in use.
bool Ipv4TableHasDefaultRoute(std::string_view table) {
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string interface, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(fields >> interface >> destination >> gateway >> flags >> refcnt >> use >> metric >>
          mask)) {
      continue;
    }
    const unsigned long flag_bits = std::strtoul(flags.c_str(), nullptr, 16);
    if (destination == "00000000" && mask == "00000000" && (flag_bits & 1) != 0) return true;
  }
  return false;
}

// Columns: destination, its prefix length, source, its prefix length, next hop, metric, refcnt,
// use, flags, interface. A default route has a zero /0 destination and is up (flag 1); the
// kernel lists unreachable defaults on "lo", which do not count.
bool Ipv6TableHasDefaultRoute(std::string_view table) {
  std::istringstream lines{std::string(table)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string destination, prefix, source, source_prefix, next_hop, metric, refcnt, use, flags,
        interface;
    if (!(fields >> destination >> prefix >> source >> source_prefix >> next_hop >> metric >>
          refcnt >> use >> flags >> interface)) {
      continue;
    }
    const unsigned long flag_bits = std::strtoul(flags.c_str(), nullptr, 16);
    if (destination == std::string(32, '0') && prefix == "00" && (flag_bits & 1) != 0 &&
        interface != "lo") {
      return true;
    }
  }
  return false;
}

NetlinkRouteChangeSource::~NetlinkRouteChangeSource() { Stop(); }

bool NetlinkRouteChangeSource::Start(std::function<void()> on_change) {
  netlink_fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  sockaddr_nl address;
  std::memset(&address, 0, sizeof(address));
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                      RTMGRP_IPV6_ROUTE;
  if (netlink_fd_ < 0 || stop_fd_ < 0 ||
      bind(netlink_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    Stop();
    return false;
  }
  on_change_ = std::move(on_change);
  thread_ = std::thread([this] { Listen(); });
  return true;
}

void NetlinkRouteChangeSource::Listen() {
  char buffer[8192];
  for (;;) {
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {netlink_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) return;
    // Only the fact of a change matters: the state is read afresh, so a message lost to a full
    // socket buffer (ENOBUFS) still counts as a change.
    bool changed = false;
    for (;;) {
      const ssize_t got = recv(netlink_fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (got > 0 || (got < 0 && errno == ENOBUFS)) {
        changed = true;
        continue;
      }
      break;
    }
    if (changed) on_change_();
  }
}

void NetlinkRouteChangeSource::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    // A stop written before the thread polls stays readable, so the thread still sees it.
    if (write(stop_fd_, &one, sizeof(one)) < 0) {
      // Fails only when the counter is full, which already wakes the thread.
    }
    thread_.join();
  }
  for (int* fd : {&netlink_fd_, &stop_fd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace ombrel::platform
