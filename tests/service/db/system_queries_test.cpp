/*
 * Checks how the service derives its text encoding, its own IPv4 address and its adapter lists
 * from what the system reports. The choosing functions are first fed hand-made code sets, route
 * tables and adapter lists, so each rule can be tested on any machine. The same queries then run
 * whole inside network namespaces with a known set of adapters, and their results come back joined
 * in one string. Those namespace tests skip themselves where no namespace can be made.
 */
#include <net/if.h>
#include <sys/resource.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include "platform/net_info.h"
#include "service/db/system_queries.h"
#include "service/log/clog.h"
#include "tests/support/net_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(DefaultEncoding, FollowsTheCodeSet) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GB2312", "gb2312"},    {"gbk", "gb2312"},   {"GB18030", "gb2312"},
      {"BIG5", "big5"},        {"BIG5-HKSCS", "big5"}, {"big5hkscs", "big5"},
      {"UTF-8", "en"},         {"ANSI_X3.4-1968", "en"}, {"EUC-JP", "en"},
      {"ISO-8859-1", "en"},    {"", "en"},
  };
  // Matching ignores letter case, and the whole GB family maps to one encoding; a code set outside
  // the two Chinese families, even an empty one, gives "en".
  for (const auto& [codeset, encoding] : cases)
    EXPECT_EQ(EncodingForCodeset(codeset), encoding) << codeset;
  // The live value depends on the locale of the machine, so only membership in the three possible
  // results can be checked.
  std::string live = GetDefaultEncoding();
  EXPECT_TRUE(live == "en" || live == "gb2312" || live == "big5") << live;
}

// Both flags are needed: the "nocarrier" adapter below has IFF_UP alone and is expected to be left
// out of the address list.
constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

const char* const kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Builds one line in the layout of /proc/net/route. Addresses are hex in little-endian byte order,
// so "0001A8C0" is 192.168.1.0. In the flags, bit 1 means the route is up and bit 2 that it goes
// through a gateway, so "0002" is a gateway route that is not up.
std::string Route(const std::string& iface, const std::string& dest, const std::string& flags,
                  int metric, const std::string& mask) {
  return iface + "\t" + dest + "\t0102000A\t" + flags + "\t0\t0\t" + std::to_string(metric) +
         "\t" + mask + "\t0\t0\t0\n";
}

TEST(LocalIp, SourceOfTheDefaultRouteNeverLoopback) {
  const std::vector<AdapterAddress> addresses = {
      {"lo", kUp | IFF_LOOPBACK, "127.0.0.1", ""},
      {"lo", kUp | IFF_LOOPBACK, "127.0.1.1", ""},
      {"eth0", kUp, "192.168.1.5", ""},
      {"wlan0", kUp, "10.0.0.7", ""},
      {"down0", 0, "172.16.0.1", ""},
  };
  struct Case {
    std::string name;
    std::string routes;
    std::vector<AdapterAddress> addresses;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"default via wlan0", Route("wlan0", "00000000", "0003", 0, "00000000"), addresses,
       "10.0.0.7"},
      {"lowest metric wins",
       Route("eth0", "00000000", "0003", 600, "00000000") +
           Route("wlan0", "00000000", "0003", 100, "00000000"),
       addresses, "10.0.0.7"},
      {"route not up is ignored",
       Route("wlan0", "00000000", "0002", 0, "00000000") + Route("eth0", "0001A8C0", "0001", 0, "00FFFFFF"),
       addresses, "192.168.1.5"},
      {"default via lo falls back", Route("lo", "00000000", "0001", 0, "00000000"), addresses,
       "192.168.1.5"},
      {"no route: first up non-loopback", "", addresses, "192.168.1.5"},
      {"only loopback and down", Route("lo", "00000000", "0001", 0, "00000000"),
       {addresses[0], addresses[1], addresses[4]}, std::nullopt},
      {"default interface with only 0.0.0.0", Route("eth0", "00000000", "0003", 0, "00000000"),
       {{"eth0", kUp, "0.0.0.0", ""}, {"eth1", kUp, "10.1.1.1", ""}}, "10.1.1.1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseLocalIp(kRouteHeader + c.routes, c.addresses), c.expected) << c.name;

  // The machine running the test may or may not have an address, so both outcomes are accepted,
  // but a failure must leave the string empty.
  std::string ip;
  if (GetLoaclIp(ip) == 0) {
    EXPECT_FALSE(ip.starts_with("127.")) << ip;
    uint32_t number = 0;
    EXPECT_EQ(GetLocalIpNumber(number), 0);
    EXPECT_NE(number, 0u);
  } else {
    EXPECT_EQ(ip, "");
  }
}

TEST(LocalAddressList, UpAdaptersWithoutLoopbackOrRepeats) {
  const std::vector<AdapterAddress> addresses = {
      {"lo", kUp | IFF_LOOPBACK, "127.0.0.1", ""},
      {"lo", kUp | IFF_LOOPBACK, "10.9.9.9", ""},  // adapter passed over by its first address
      {"eth0", kUp, "192.168.1.5", ""},
      {"eth0", kUp, "192.168.1.6", ""},
      {"eth0", kUp, "0.0.0.0", ""},
      {"eth1", kUp, "192.168.1.5", ""},            // repeat
      {"nocarrier", IFF_UP, "10.2.2.2", ""},
      {"tun0", kUp, "10.8.0.1", ""},
  };
  // The order of the adapters is kept, several addresses of one adapter all count, and the address
  // shared by eth0 and eth1 appears once, at its first place.
  EXPECT_EQ(SelectAdapterAddresses(addresses),
            (std::vector<std::string>{"192.168.1.5", "192.168.1.6", "10.8.0.1"}));
}

// Each item is followed by a space, the last one too, so an empty list gives an empty text.
std::string Join(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& s : list) text += s + " ";
  return text;
}

// The fields are result code, address, address list, MAC list and single MAC, split by bars.
// Starting from "unset" shows whether a failing GetLoaclIp really clears its output.
std::string AddressReport() {
  std::string ip = "unset";
  int rc = GetLoaclIp(ip);
  std::vector<std::string> list;
  GetLocalAddressList(list);
  std::vector<std::string> macs;
  GetMacList(macs);
  return std::to_string(rc) + "|" + ip + "|" + Join(list) + "|" + Join(macs) + "|" + GetMacAddr();
}

TEST(LocalIpInNamespace, DefaultRouteOverLoopbackGivesNoAddress) {
  auto report = InNetNamespace({{"link", "set", "lo", "up"}, {"route", "add", "default", "dev", "lo"}},
                               AddressReport);
  if (!report) GTEST_SKIP() << "no network namespace here";
  EXPECT_EQ(*report, "-1||||");
}

// GetLoaclIp with the service log in log_path, limit() run just before it: "rc|ip|" and
// what it logged.
std::optional<std::string> LocalIpAndLog(const std::string& log_path,
                                         const std::function<void()>& limit = {}) {
  g_Log.SetThreshold(kLogDebug);
  // The log is opened before limit() runs, because opening it needs a descriptor that the limit
  // may take away.
  if (!g_Log.Open(log_path)) return std::nullopt;
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  if (limit) limit();
  std::string ip = "unset";
  int rc = GetLoaclIp(ip);
  // The old limit has to be back before ReadFile, which needs a descriptor of its own.
  setrlimit(RLIMIT_NOFILE, &saved);
  g_Log.Close();
  return std::to_string(rc) + "|" + ip + "|" + ReadFile(log_path);
}

// Each of the two ways to fail logs its own text: the adapters cannot be read (here: no
// descriptor left for the query), or no adapter has a usable address.
TEST(LocalIpFailures, EachLogsItsOwnText) {
  TempDir dir;
  auto unreadable = InChild([&] {
    return LocalIpAndLog(dir / "unreadable.txt", [] {
      rlimit none{0, 0};
      getrlimit(RLIMIT_NOFILE, &none);
      // Only the soft limit drops to zero. The hard limit stays, so the saved value can be
      // restored without privileges, and descriptors already open, such as the log's, keep
      // working.
      none.rlim_cur = 0;
      setrlimit(RLIMIT_NOFILE, &none);
    });
  });
  ASSERT_TRUE(unreadable);
  EXPECT_TRUE(unreadable->starts_with("-1||")) << *unreadable;
  EXPECT_NE(unreadable->find("[ERROR] get gethostname error return code " +
                             std::to_string(EMFILE) + ".\n"),
            std::string::npos)
      << *unreadable;

  // A log that cannot be opened becomes the text "no log", which fails the checks below instead of
  // passing for a missing namespace.
  auto no_address =
      InNetNamespace({{"link", "set", "lo", "up"}, {"route", "add", "default", "dev", "lo"}},
                     [&] { return LocalIpAndLog(dir / "no_address.txt").value_or("no log"); });
  if (!no_address) GTEST_SKIP() << "no network namespace here";
  EXPECT_TRUE(no_address->starts_with("-1||")) << *no_address;
  EXPECT_NE(no_address->find("[ERROR] get gethostbyname error.\n"), std::string::npos)
      << *no_address;
}

TEST(LocalIpInNamespace, AddressOfTheDefaultRouteAndTheAdapterList) {
  // Both ends of each veth pair are set up, since an end has no carrier while its peer is down. w0
  // comes before v0, so the order of adapters and the default route point to different addresses.
  const std::vector<std::vector<std::string>> veths = {
      {"link", "set", "lo", "up"},
      {"link", "add", "w0", "type", "veth", "peer", "name", "w1"},
      {"addr", "add", "10.7.7.7/24", "dev", "w0"},
      {"link", "set", "w0", "up"},
      {"link", "set", "w1", "up"},
      {"link", "add", "v0", "type", "veth", "peer", "name", "v1"},
      {"addr", "add", "10.1.2.3/24", "dev", "v0"},
      {"link", "set", "v0", "up"},
      {"link", "set", "v1", "up"},
  };
  auto with_route = veths;
  with_route.push_back({"route", "add", "default", "via", "10.1.2.1", "dev", "v0"});
  auto routed = InNetNamespace(with_route, AddressReport);
  if (!routed) GTEST_SKIP() << "no network namespace or veth here";
  std::regex expected(
      R"(0\|10\.1\.2\.3\|10\.7\.7\.7 10\.1\.2\.3 \|((?:[0-9A-F]{2}-){5}[0-9A-F]{2} ){4}\|(?:[0-9A-F]{2}-){5}[0-9A-F]{2})");
  EXPECT_TRUE(std::regex_match(*routed, expected)) << *routed;

  auto unrouted = InNetNamespace(veths, AddressReport);
  // A namespace was already made above, so failing to get one now is an error and not a reason to
  // skip.
  ASSERT_TRUE(unrouted);
  EXPECT_TRUE(unrouted->starts_with("0|10.7.7.7|")) << *unrouted;
}

}  // namespace
