// VardelClient as a whole in a network namespace of the test's own, with two adapters facing
// a phone in a further namespace: the phone asks on one adapter and hears the PC on both, once
// from each of its addresses, and hears the wake-up broadcasts on both subnets.
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/install_tree.h"
#include "tests/support/lan_phone.h"
#include "tests/support/net_namespace.h"

using namespace std::chrono_literals;

namespace {

const std::vector<std::vector<std::string>> kPcSide = {
    {"link", "set", "lo", "up"},
    {"link", "add", "a0", "type", "veth", "peer", "name", "a1"},
    {"link", "add", "b0", "type", "veth", "peer", "name", "b1"},
    {"addr", "add", "10.31.1.1/24", "brd", "+", "dev", "a0"},
    {"addr", "add", "10.31.1.11/24", "brd", "+", "dev", "a0"},
    {"addr", "add", "10.31.2.1/24", "dev", "b0"},  // no broadcast address configured
    {"link", "set", "a0", "up"},
    {"link", "set", "b0", "up"},
};
const std::vector<std::vector<std::string>> kPhoneSide = {
    {"link", "set", "lo", "up"},
    {"addr", "add", "10.31.1.2/24", "brd", "+", "dev", "a1"},
    {"addr", "add", "10.31.2.2/24", "brd", "+", "dev", "b1"},
    {"link", "set", "a1", "up"},
    {"link", "set", "b1", "up"},
};

std::string MacText(const char* adapter) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", adapter);
  bool ok = ioctl(fd, SIOCGIFHWADDR, &request) == 0;
  close(fd);
  if (!ok) return "?";
  const auto* m = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
  char text[18];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4],
                m[5]);
  return text;
}

// What the phone heard: "answer <adapter> <source> <destination> <hex>" for each answer source
// and "wakeup <adapter> <source> <destination> <hex>" for each adapter, one line each.
std::string PhoneReport() {
  LanPhone phone;
  if (!phone.Ok()) return "phone sockets failed\n";
  std::string report;
  std::set<std::string> sources;
  const auto end = std::chrono::steady_clock::now() + 30s;
  // Asked on a1 only; asked again until the service listens and all three answers came.
  while (sources.size() < 3 && std::chrono::steady_clock::now() < end) {
    phone.Ask("10.31.1.2", DiscoveryRequest(4));
    while (auto d = phone.NextAnswer(200ms)) {
      if (!sources.insert(d->source).second) continue;
      report += "answer " + d->adapter + " " + d->source + " " + d->destination + " " +
                Hex(d->bytes) + "\n";
    }
  }
  std::set<std::string> adapters;
  while (adapters.size() < 2 && std::chrono::steady_clock::now() < end) {
    auto d = phone.NextWakeup(1s);
    if (!d || !adapters.insert(d->adapter).second) continue;
    report += "wakeup " + d->adapter + " " + d->source + " " + d->destination + " " +
              Hex(d->bytes) + "\n";
  }
  return report;
}

std::string Line(const std::string& kind, const std::string& adapter, const std::string& source,
                 const std::string& destination, const Bytes& bytes) {
  return kind + " " + adapter + " " + source + " " + destination + " " + Hex(bytes);
}

// Runs the service of tree in a namespace of its own with the phone beside it; what the phone
// heard, by the first word of each line, or nullopt (with the reason) when no namespace can be
// made here.
std::optional<std::map<std::string, std::vector<std::string>>> RunPcAndPhone(
    InstallTree& tree, std::string& skip) {
  auto result = InNetNamespace(kPcSide, [&]() -> std::string {
    std::vector<std::string> env = tree.Env();
    env.push_back("VARDEL_TIMES=stop_poll_ms=50,wakeup_ms=100,connect_ms=500");
    std::string macs = MacText("a0") + " " + MacText("b0");
    // Started once the phone's ends have left, so the PC sees its own two adapters only.
    std::unique_ptr<ChildProcess> service;
    auto phone = InNestedNetNamespace({"a1", "b1"}, kPhoneSide, PhoneReport, [&] {
      service = std::make_unique<ChildProcess>(std::vector<std::string>{tree.Program()}, env,
                                               tree.Root() + "/out");
    });
    if (!service) return "no phone namespace\n";
    service->Signal(SIGTERM);
    auto code = service->Wait(30s);
    return "macs " + macs + "\nexit " + (code ? std::to_string(*code) : "none") + "\n" +
           phone.value_or("no phone namespace\n");
  });
  if (!result) {
    skip = "no network namespace or veth pair can be made here";
    return std::nullopt;
  }
  if (result->find("no phone namespace") != std::string::npos) {
    skip = "no nested network namespace for the phone can be made here";
    return std::nullopt;
  }
  std::map<std::string, std::vector<std::string>> lines;
  std::istringstream in(*result);
  for (std::string line; std::getline(in, line);)
    lines[line.substr(0, line.find(' '))].push_back(line);
  lines["all"].push_back(*result);
  return lines;
}

// The hex of the device id field of a wake-up line.
std::string WakeupIdHex(const std::string& line) {
  const std::string hex = line.substr(line.rfind(' ') + 1);
  return hex.substr(6 * 2, 64 * 2);
}

TEST(LanProcessTest, PhoneOnTwoAdaptersFindsThePcAndHearsItsWakeups) {
  InstallTree tree;
  tree.Sql("update vd_conf set localport = 17002, log_priority = 700; delete from vd_svlist;"
           "delete from vd_user; insert into vd_user values ('phone.owner@example.com', 'x');");
  {
    FILE* uuid = std::fopen((tree.Bin() + "/.uuid").c_str(), "w");
    ASSERT_TRUE(uuid);
    std::fputs("pc-lan-0001", uuid);
    std::fclose(uuid);
  }
  char host[256] = {};
  gethostname(host, sizeof host - 1);

  std::string skip;
  auto heard = RunPcAndPhone(tree, skip);
  if (!heard) GTEST_SKIP() << skip;
  auto& lines = *heard;
  const std::string* result = &lines["all"][0];

  ASSERT_EQ(lines["macs"].size(), 1u) << *result;
  EXPECT_EQ(lines["exit"], std::vector<std::string>{"exit 0"}) << ReadFile(tree.LogFile());

  const Bytes answer =
      Cat({Bytes{'v', 'd'}, Be16(412), Be16(2), Field("phone.owner@example.com", 32), Zeros(36),
           Be16(17002), Be16(0), Field(host, 64), Field("pc-lan-0001", 64)});
  std::set<std::string> answers(lines["answer"].begin(), lines["answer"].end());
  EXPECT_EQ(answers, (std::set<std::string>{
                         Line("answer", "a1", "10.31.1.1:61617", "255.255.255.255", answer),
                         Line("answer", "a1", "10.31.1.11:61617", "255.255.255.255", answer),
                         Line("answer", "b1", "10.31.2.1:61617", "255.255.255.255", answer),
                     }))
      << *result;

  // The MACs in adapter order; the same datagram on both subnets, each to its own
  // broadcast address (b0 has none configured: it comes from the netmask).
  const std::string mac_a = lines["macs"][0].substr(5, 17);
  const std::string mac_b = lines["macs"][0].substr(23, 17);
  const Bytes wakeup = Cat({Be16(108), Be16(0), Be16(0x3101), Field("pc-lan-0001", 64), Be16(2),
                            Field(mac_a, 18), Field(mac_b, 18)});
  std::set<std::string> wakeups;
  for (const std::string& line : lines["wakeup"]) {
    std::istringstream fields(line);
    std::string kind, adapter, source, destination, bytes;
    fields >> kind >> adapter >> source >> destination >> bytes;
    // Sent from an unbound socket: the source port is the system's choice.
    wakeups.insert(adapter + " " + source.substr(0, source.find(':')) + " " + destination + " " +
                   bytes);
  }
  EXPECT_EQ(wakeups, (std::set<std::string>{"a1 10.31.1.1 10.31.1.255 " + Hex(wakeup),
                                            "b1 10.31.2.1 10.31.2.255 " + Hex(wakeup)}))
      << *result;
  // Each send's result is a DEBUG line of its own.
  const std::regex send_line(R"(\[CommLib TimingBroadcastWakeup \d+\]\[\d+\]\[DEBUG\] 108\n)");
  EXPECT_TRUE(std::regex_search(ReadFile(tree.LogFile()), send_line))
      << ReadFile(tree.LogFile());
}

// Without ".uuid" and without a server to ask, the PC is known by its MAC text: the wake-up
// says so as the discovery answer does, rather than sending an empty id.
TEST(LanProcessTest, WakeupWithoutADeviceIdCarriesTheMacText) {
  InstallTree tree;
  tree.Sql("update vd_conf set localport = 17002, log_priority = 700; delete from vd_svlist;");
  std::remove((tree.Bin() + "/.uuid").c_str());

  std::string skip;
  auto heard = RunPcAndPhone(tree, skip);
  if (!heard) GTEST_SKIP() << skip;
  auto& lines = *heard;
  const std::string& result = lines["all"][0];
  ASSERT_FALSE(lines["answer"].empty()) << result;
  ASSERT_FALSE(lines["wakeup"].empty()) << result;

  std::smatch mac;
  const std::string log = ReadFile(tree.LogFile());
  ASSERT_TRUE(std::regex_search(log, mac, std::regex(R"(\] Mac:(\S+)\n)"))) << log;
  const std::string expected = Hex(Field(mac[1], 64));
  const std::string answer_hex = lines["answer"][0].substr(lines["answer"][0].rfind(' ') + 1);
  EXPECT_EQ(answer_hex.substr(142 * 2, 64 * 2), expected);
  for (const std::string& line : lines["wakeup"]) EXPECT_EQ(WakeupIdHex(line), expected) << line;
}

}  // namespace
