/*
 * Checks how the service's port mappings are computed and how they reach a gateway. The first
 * tests call the rule and argument functions directly. The fixture's tests run the mapping code in
 * a network namespace against a real miniupnpd and pack return code, reported port and the
 * gateway's leases into one string, which is compared outside the namespace. The last tests use a
 * LAN where no gateway answers. Globals such as g_ServiceTimes, g_LocalPort and g_StopFlag steer
 * the mapping code, so a test sets them before the call that reads them.
 */
#include "service/upnp/upnp_mapping.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <set>
#include <thread>

#include <functional>

#include "common/unique_fd.h"
#include "service/log/clog.h"
#include "service/state/globals.h"
#include "service/state/service_times.h"
#include "tests/support/net_namespace.h"
#include "tests/support/temp_dir.h"
#include "tests/support/upnp_router.h"

namespace {

TEST(UpnpRuleTest, PortsAndClientsFollowTheLastOctet) {
  struct Case {
    const char* lan;
    bool tcp, second;
    const char* protocol;
    const char* client;
    int external, reported;
  } cases[] = {
      {"192.168.1.23", true, false, "TCP", "192.168.1.23", 61639, 61639},
      {"192.168.1.23", false, false, "UDP", "192.168.1.255", 12345, 61639},
      {"192.168.1.23", true, true, "TCP", "192.168.1.23", 62639, 62639},
      {"10.0.0.0", true, false, "TCP", "10.0.0.0", 61616, 61616},
      {"10.0.0.255", true, true, "TCP", "10.0.0.255", 62871, 62871},
      {"172.16.5.9", false, true, "UDP", "172.16.5.255", 12345, 61625},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lan) + (c.tcp ? " tcp" : " udp") + (c.second ? " second" : ""));
    std::optional<UpnpRule> rule = ComputeUpnpRule(c.lan, c.tcp, c.second);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->protocol, c.protocol);
    EXPECT_EQ(rule->internal_client, c.client);
    EXPECT_EQ(rule->external_port, c.external);
    EXPECT_EQ(rule->reported_port, c.reported);
  }
  // A host name has no last octet to count from, so there is no rule.
  EXPECT_FALSE(ComputeUpnpRule("localhost", true, false));
}

// Case is folded and a space or tab ends the word, so whatever follows the tab is ignored. A blank
// in front is not skipped, and a longer word such as TCPX does not match.
TEST(UpnpRuleTest, ProtocolTextInAnyCaseEndingInNothingOrABlank) {
  struct Case {
    const char* text;
    std::optional<std::string> protocol;
  } cases[] = {
      {"TCP", "TCP"}, {"tcp", "TCP"}, {"Udp", "UDP"}, {"UDP ", "UDP"}, {"tCp\tx", "TCP"},
      {"TCPX", {}},   {"UD", {}},     {"", {}},       {"SCTP", {}},    {" TCP", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeUpnpProtocol(c.text), c.protocol) << c.text;
  EXPECT_EQ(NormalizeUpnpProtocol(nullptr), std::nullopt);
}

TEST(UpnpRuleTest, BadArgumentsAreRefusedBeforeAnyRequest) {
  UpnpGateway nowhere{"http://127.0.0.1:1/ctl", "urn:schemas-upnp-org:service:WANIPConnection:1"};
  struct Case {
    std::function<int()> call;
    const char* printed;
  } cases[] = {
      {[&] { return UPnP_RemoveRedirect(nowhere, nullptr, "TCP"); }, "invalid arguments\n"},
      {[&] { return UPnP_RemoveRedirect(nowhere, "", "TCP"); }, "invalid arguments\n"},
      {[&] { return UPnP_RemoveRedirect(nowhere, "61639", nullptr); }, "invalid arguments\n"},
      {[&] { return UPnP_RemoveRedirect(nowhere, "61639", "ICMP"); }, "protocol invalid\n"},
      {[&] {
         return UPnP_AddRedirect(nowhere, "192.168.1.23", "192.168.1.23", "15002", "61639", "TCPX");
       },
       "invalid protocol\n"},
  };
  for (const Case& c : cases) {
    // gtest allows one stdout capture at a time, so each pass opens its own and collects it before
    // the next.
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  }
  // No rule yields 4242, so the value shows whether the port was written. Internal port 0 must
  // give -1 and leave it alone.
  uint16_t port = 4242;
  EXPECT_EQ(UPnP_MapPort(0, port, true, false), -1);
  EXPECT_EQ(port, 4242);
}

// Runs fn in the PC's namespace with a real miniupnpd as its gateway. The result starts with
// "skip: " when no router can run here.
class UpnpRouterTest : public testing::Test {
 protected:
  // Gives nullopt when no namespace can be made, otherwise a string: fn's own result, or a set-up
  // failure told by its prefix. Tests pass it to Ran() before comparing it.
  std::optional<std::string> WithRouter(const std::vector<std::string>& permissions,
                                        const std::vector<UpnpRouter::Lease>& leases,
                                        const std::function<std::string(UpnpRouter&)>& fn) {
    return InNetNamespace({}, [&]() -> std::string {
      std::string error;
      std::optional<UpnpRouter> router =
          UpnpRouter::Start(dir_.Path(), permissions, leases, &error);
      // A machine that cannot run the router leads to a skip. Other start errors keep the "router:
      // " prefix, pass through Ran() and fail the caller's comparison, so they are not hidden as
      // skips.
      if (!router)
        return error.rfind("cannot run here: ", 0) == 0 ? "skip: " + error : "router: " + error;
      g_ServiceTimes.upnp_discover = std::chrono::milliseconds(1000);
      // The log must be open at this level before fn runs, because a test searches Log.txt for a
      // warning.
      g_Log.SetThreshold(kLogDebug);
      if (!g_Log.Open(dir_ / "Log.txt")) return "log";
      return fn(*router);
    });
  }
  // Runs the namespace part; false (after skipping) when it cannot run here.
  bool Ran(const std::optional<std::string>& result) {
    // GTEST_SKIP returns from the function it stands in, so this helper just stores the reason and
    // the test body does the skipping.
    if (!result) {
      skip_ = "no network namespace can be made here";
      return false;
    }
    if (result->rfind("skip: ", 0) == 0) {
      skip_ = result->substr(6);
      return false;
    }
    return true;
  }
  TempDir dir_;
  std::string skip_;
};

TEST_F(UpnpRouterTest, ServicePortsAreMappedAndRemovedAgainAtStop) {
  auto result = WithRouter({}, {}, [](UpnpRouter& router) {
    g_LocalPort = 15002;
    // Cleared first, so that the 61639 in the result must have been written by the mapping call.
    g_UpnpPort = 0;
    UPnP_MapServicePorts(18080);
    // The leases are read before the removal; the second listing below then has to be empty.
    std::string text =
        "reported " + std::to_string(g_UpnpPort) + "\n" + LeaseLines(router.Leases());
    UPnP_RemoveMappings();
    return text + "after stop:\n" + LeaseLines(router.Leases());
  });
  if (!Ran(result)) GTEST_SKIP() << skip_;
  EXPECT_EQ(*result,
            "reported 61639\n"
            "TCP 61639 192.168.1.23:15002 Vardel\n"
            "UDP 12345 192.168.1.255:12345 Vardel\n"
            "TCP 62639 192.168.1.23:18080 Vardel\n"
            "after stop:\n");
}

TEST_F(UpnpRouterTest, AnEarlierMappingOfThePortIsDeletedBeforeTheAdd) {
  auto result =
      WithRouter({}, {{"TCP", 61639, "192.168.1.99", 9999, "Other"}}, [](UpnpRouter& router) {
        uint16_t port = 0;
        int rc = UPnP_MapPort(15002, port, true, false);
        return std::to_string(rc) + " " + std::to_string(port) + "\n" + LeaseLines(router.Leases());
      });
  if (!Ran(result)) GTEST_SKIP() << skip_;
  EXPECT_EQ(*result, "0 61639\nTCP 61639 192.168.1.23:15002 Vardel\n");
}

TEST_F(UpnpRouterTest, AFailingAddStillReportsThePortAndWarns) {
  // The router denies external port 62639 to all clients, which is the port the second TCP mapping
  // asks for with this address.
  auto result = WithRouter({"deny 62639 0.0.0.0/0 0-65535"}, {}, [this](UpnpRouter& router) {
    uint16_t port = 0;
    int rc = UPnP_MapPort(15008, port, true, true);
    // Read before the removal, so that the warning found belongs to the add.
    std::string log = ReadFile(dir_ / "Log.txt");
    bool warned = log.find("WARN") != std::string::npos &&
                  log.find("AddPortMapping(62639, 15008, 192.168.1.23) failed with code 606") !=
                      std::string::npos;
    UPnP_RemoveMappings();
    return std::to_string(rc) + " " + std::to_string(port) + (warned ? " warned\n" : " silent\n") +
           LeaseLines(router.Leases());
  });
  if (!Ran(result)) GTEST_SKIP() << skip_;
  EXPECT_EQ(*result, "0 62639 warned\n");
}

TEST_F(UpnpRouterTest, AMappingMadeWhileStoppingIsRemovedAtOnce) {
  auto result = WithRouter({}, {}, [](UpnpRouter& router) {
    // Set before the mapping call. No UPnP_RemoveMappings follows, so the empty lease list is the
    // work of UPnP_MapPort itself, which still returns 0 and the port.
    g_StopFlag = true;
    uint16_t port = 0;
    int rc = UPnP_MapPort(15002, port, true, false);
    return std::to_string(rc) + " " + std::to_string(port) + "\n" + LeaseLines(router.Leases());
  });
  if (!Ran(result)) GTEST_SKIP() << skip_;
  EXPECT_EQ(*result, "0 61639\n");
}

// A LAN with a default route but nobody answering the search.
const std::vector<std::vector<std::string>> kLanWithoutGateway = {
    {"link", "set", "lo", "up"},
    {"link", "add", "lan0", "type", "veth", "peer", "name", "lan1"},
    {"addr", "add", "192.168.1.23/24", "dev", "lan0"},
    {"link", "set", "lan0", "up"},
    {"link", "set", "lan1", "up"},
    {"route", "add", "default", "via", "192.168.1.1"},
};

// The result 1 tells a missing gateway apart from -1 for bad arguments and 0 for a mapping that
// was tried.
TEST(UpnpNoGatewayTest, WithoutAGatewayThePortStaysAndTheResultIsOne) {
  auto result = InNetNamespace(kLanWithoutGateway, [] {
                                 g_ServiceTimes.upnp_discover = std::chrono::milliseconds(300);
                                 uint16_t port = 4242;
                                 int rc = UPnP_MapPort(15002, port, true, false);
                                 return std::to_string(rc) + " " + std::to_string(port);
                               });
  if (!result) GTEST_SKIP() << "no network namespace or veth here";
  EXPECT_EQ(*result, "1 4242");
}

// Every type a gateway may answer to is asked for at the start of the one search, not one
// type after another each with a wait of its own.
TEST(UpnpNoGatewayTest, OneSearchAsksForEveryGatewayTypeAtOnce) {
  auto result = InNetNamespace(kLanWithoutGateway, []() -> std::string {
    // The search's own datagrams come back to a member of its group on this host.
    UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Has to be set before bind, so that port 1900 can be shared with another socket that allows
    // it too.
    int on = 1;
    setsockopt(sock.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(1900);
    ip_mreq group{};
    inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
    inet_pton(AF_INET, "192.168.1.23", &group.imr_interface);
    // The listener must be bound and in the group before the search starts, or the first datagrams
    // would be lost.
    if (bind(sock.Get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        setsockopt(sock.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0)
      return "no listener";
    g_ServiceTimes.upnp_discover = std::chrono::seconds(120);  // far beyond the test's wait
    // Still searching when the answer is given; the process ends with it.
    std::thread([] {
      // Belongs to the thread, since the detached call outlives the enclosing function.
      uint16_t port = 0;
      UPnP_MapPort(15002, port, true, false);
    }).detach();
    // A set drops repeated datagrams and sorts the types, so neither resends nor the sending order
    // affect the result.
    std::set<std::string> types;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The 30 seconds lie well inside the 120 second search. Types asked for one after another,
    // each with its own wait, would not all arrive in time.
    while (types.size() < 4 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{sock.Get(), POLLIN, 0};
      // The short wait lets the loop look at the deadline again when nothing arrives.
      if (poll(&p, 1, 100) != 1) continue;
      char buffer[2048];
      ssize_t n = recv(sock.Get(), buffer, sizeof buffer, 0);
      // A failed recv becomes an empty string, which the M-SEARCH test below drops.
      std::string datagram(buffer, n > 0 ? static_cast<size_t>(n) : 0);
      size_t st = datagram.find("\r\nST: ");
      if (datagram.rfind("M-SEARCH", 0) != 0 || st == std::string::npos) continue;
      // Steps over the six characters of the line break and "ST: ", so that the value up to the
      // next line break is left.
      st += 6;
      types.insert(datagram.substr(st, datagram.find("\r\n", st) - st));
    }
    std::string text;
    // After a timeout the list is short, and the comparison shows which types are missing.
    for (const std::string& type : types) text += type + "\n";
    return text;
  });
  if (!result) GTEST_SKIP() << "no network namespace or veth here";
  EXPECT_EQ(*result,
            "upnp:rootdevice\n"
            "urn:schemas-upnp-org:device:InternetGatewayDevice:1\n"
            "urn:schemas-upnp-org:service:WANIPConnection:1\n"
            "urn:schemas-upnp-org:service:WANPPPConnection:1\n");
}

}  // namespace
