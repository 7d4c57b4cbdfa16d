#include "platform/network/network_status_source.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace ombrel::platform {

bool IsNetworkAvailableNow() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool available = false;
  for (ifaddrs* entry = list; entry != nullptr && !available; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    const unsigned flags = entry->ifa_flags;
    available = (family == AF_INET || family == AF_INET6) && (flags & IFF_UP) &&
                (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
  }
  freeifaddrs(list);
  return available;
}

NetlinkNetworkStatusSource::~NetlinkNetworkStatusSource() { Stop(); }

bool NetlinkNetworkStatusSource::Start(Callback callback) {
  netlink_fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (netlink_fd_ < 0) return false;
  sockaddr_nl address;
  std::memset(&address, 0, sizeof(address));
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0 ||
      bind(netlink_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    Stop();
    return false;
  }
  callback_ = std::move(callback);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void NetlinkNetworkStatusSource::Run() {
  bool last = IsNetworkAvailableNow();
  callback_(last);
  char buffer[8192];
  for (;;) {
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {netlink_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) return;
    // The messages only say that something changed; the state is read afresh, so a message lost
    // to a full socket buffer costs nothing.
    if (recv(netlink_fd_, buffer, sizeof(buffer), MSG_DONTWAIT) < 0 && errno != ENOBUFS) continue;
    bool now = IsNetworkAvailableNow();
    if (now != last) {
      last = now;
      callback_(now);
    }
  }
}

void NetlinkNetworkStatusSource::Stop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof(one)) < 0) {
      // eventfd writes fail only on overflow; the thread is woken already then.
    }
    thread_.join();
  }
  for (int* fd : {&netlink_fd_, &wake_fd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace ombrel::platform
