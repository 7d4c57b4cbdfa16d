// Route checks: the routing-table readers on the kernel's text forms, the loopback host, and the
// routing-socket source starting and stopping.
#include "platform/network/route_check.h"

#include <string>

#include "gtest/gtest.h"

namespace ombrel::platform {
namespace {

constexpr char kIpv4Heading[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(RouteTableTest, Ipv4DefaultRouteMustBeUp) {
  struct Case {
    const char* name;
    std::string rows;
    bool expected;
  };
  const Case cases[] = {
      {"default via gateway", "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", true},
      {"only a subnet", "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", false},
      {"default route down", "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n",
       false},
      {"empty table", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ipv4TableHasDefaultRoute(kIpv4Heading + c.rows), c.expected);
  }
}

TEST(RouteTableTest, Ipv6DefaultRouteMustBeUpAndNotOnLoopback) {
  const std::string zero(32, '0');
  const std::string hop = "fd000000000000000000000000000001";
  struct Case {
    const char* name;
    std::string row;
    bool expected;
  };
  const Case cases[] = {
      {"default via router",
       zero + " 00 " + zero + " 00 " + hop + " 00000400 00000003 00000000 00000003     eth0\n",
       true},
      {"unreachable default on lo",
       zero + " 00 " + zero + " 00 " + zero + " ffffffff 00000001 00000000 00200200       lo\n",
       false},
      {"a /64 prefix",
       "fd000000000000000000000000000000 40 " + zero + " 00 " + zero +
           " 00000100 00000001 00000000 00000001     eth0\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ipv6TableHasDefaultRoute(c.row), c.expected);
  }
}

TEST(RouteCheckTest, LoopbackHostIsRoutableWithOrWithoutPort) {
  EXPECT_TRUE(IsHostRoutable("127.0.0.1"));
  EXPECT_TRUE(IsHostRoutable("127.0.0.1:1443"));
  EXPECT_TRUE(IsHostRoutable("localhost"));
}

TEST(RouteCheckTest, NetlinkSourceStartsAndStops) {
  NetlinkRouteChangeSource source;
  ASSERT_TRUE(source.Start([] {}));
  source.Stop();
  source.Stop();
}

}  // namespace
}  // namespace ombrel::platform
