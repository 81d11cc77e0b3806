/*
 * Turns the kernel's interface list and route table into MAC texts and IPv4 addresses. The adapter
 * queries take a new getifaddrs snapshot on each call and keep nothing between calls. The choosing
 * functions work only on the route text and address list handed to them, so the same input gives
 * the same answer. The two List functions join both halves: query first, then select.
 */
#include "platform/net_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/route.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// getifaddrs as an owned list.
struct IfAddrs {
  ifaddrs* head = nullptr;
  int error = 0;
  IfAddrs() {
    // A failure must not look like 0, since callers test error alone; -1 stands in when errno is
    // 0.
    if (getifaddrs(&head) != 0) error = errno ? errno : -1;
  }
  ~IfAddrs() {
    if (head) freeifaddrs(head);
  }
  // A copy would free the same list twice.
  IfAddrs(const IfAddrs&) = delete;
  IfAddrs& operator=(const IfAddrs&) = delete;
};

// The whole 127.x range counts here, while SelectAdapterAddresses refuses only 127.0.0.1.
bool IsLoopbackOrAny(const std::string& address) {
  return address.starts_with("127.") || address == "0.0.0.0";
}

}  // namespace

std::string ReadRouteTable() {
  std::ifstream in("/proc/net/route");
  std::stringstream text;
  // When the file did not open, this only sets text's fail state, and the result is an empty
  // string.
  text << in.rdbuf();
  return text.str();
}

int GetMacList(std::vector<std::string>& list) {
  list.clear();
  IfAddrs ifs;
  if (ifs.error) return ifs.error;
  for (ifaddrs* i = ifs.head; i; i = i->ifa_next) {
    // AF_PACKET entries carry the hardware address; ifa_addr can be null for an interface without
    // an address.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET) continue;
    if (i->ifa_flags & IFF_LOOPBACK) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
    if (ll->sll_halen != 6) continue;
    const unsigned char* m = ll->sll_addr;
    // Six pairs of digits, five dashes and the ending zero: 12 + 5 + 1 = 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3],
                  m[4], m[5]);
    list.emplace_back(text);
  }
  return 0;
}

std::string GetMacAddr() {
  std::vector<std::string> list;
  if (GetMacList(list) != 0) return {};
  for (const std::string& mac : list)
    if (!mac.empty() && mac != "00-00-00-00-00-00") return mac;
  return {};
}

int QueryAdapterAddresses(std::vector<AdapterAddress>& list) {
  list.clear();
  IfAddrs ifs;
  if (ifs.error) return ifs.error;
  for (ifaddrs* i = ifs.head; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    // Stays empty when there is no IPv4 mask; SelectBroadcastAddresses then skips the entry,
    // because inet_pton refuses an empty text.
    char mask[INET_ADDRSTRLEN] = "";
    if (i->ifa_netmask && i->ifa_netmask->sa_family == AF_INET &&
        !inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr, mask,
                   sizeof mask))
      mask[0] = '\0';
    list.push_back({i->ifa_name ? i->ifa_name : "", i->ifa_flags, text, mask});
  }
  return 0;
}

std::vector<std::string> DefaultRouteInterfaces(std::string_view route_table) {
  struct Route {
    std::string iface;
    long metric;
  };
  std::vector<Route> routes;
  std::istringstream in{std::string(route_table)};
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, mask;
    unsigned flags = 0;
    long refcnt = 0, use = 0, metric = 0;
    // The flags are in hex but the counters and the metric in decimal, so the base is switched
    // twice; a short or malformed line is skipped.
    if (!(fields >> iface >> destination >> gateway >> std::hex >> flags >> std::dec >> refcnt >>
          use >> metric >> mask))
      continue;
    if (destination == "00000000" && mask == "00000000" && (flags & RTF_UP))
      routes.push_back({iface, metric});
  }
  // Stable, so equal metrics keep the table's order: 600, 100, 100 gives the second, third, then
  // first route.
  std::stable_sort(routes.begin(), routes.end(),
                   [](const Route& a, const Route& b) { return a.metric < b.metric; });
  std::vector<std::string> names;
  for (Route& r : routes) names.push_back(std::move(r.iface));
  return names;
}

std::optional<std::string> ChooseLocalIp(std::string_view route_table,
                                         const std::vector<AdapterAddress>& addresses) {
  auto usable = [](const AdapterAddress& a) {
    return (a.flags & IFF_UP) && !IsLoopbackOrAny(a.address);
  };
  // Route order outranks address order: if the route with metric 100 has no usable address on its
  // interface, the one with metric 600 is tried next.
  for (const std::string& iface : DefaultRouteInterfaces(route_table))
    for (const AdapterAddress& a : addresses)
      if (a.name == iface && usable(a)) return a.address;
  // The flag is tested as well as the address, since a loopback interface can carry an address
  // outside 127.x.
  for (const AdapterAddress& a : addresses)
    if (!(a.flags & IFF_LOOPBACK) && usable(a)) return a.address;
  return std::nullopt;
}

std::vector<std::string> SelectAdapterAddresses(const std::vector<AdapterAddress>& addresses) {
  std::vector<std::string> list;
  std::vector<std::string> seen;  // interfaces whose first address was looked at
  std::vector<std::string> passed_over;
  for (const AdapterAddress& a : addresses) {
    // Up and running: the adapter is connected, not merely switched on.
    if ((a.flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) continue;
    bool excluded = a.address == "127.0.0.1" || a.address == "0.0.0.0";
    if (std::find(seen.begin(), seen.end(), a.name) == seen.end()) {
      seen.push_back(a.name);
      if (excluded) passed_over.push_back(a.name);
    }
    if (excluded) continue;
    if (std::find(passed_over.begin(), passed_over.end(), a.name) != passed_over.end()) continue;
    if (std::find(list.begin(), list.end(), a.address) == list.end()) list.push_back(a.address);
  }
  return list;
}

std::vector<std::string> SelectBroadcastAddresses(const std::vector<AdapterAddress>& addresses) {
  std::vector<std::string> list;
  for (const AdapterAddress& a : addresses) {
    const unsigned needed = IFF_UP | IFF_RUNNING | IFF_BROADCAST;
    if ((a.flags & needed) != needed || (a.flags & IFF_LOOPBACK)) continue;
    in_addr address{}, mask{};
    if (inet_pton(AF_INET, a.address.c_str(), &address) != 1 ||
        inet_pton(AF_INET, a.netmask.c_str(), &mask) != 1)
      continue;
    // Ones above zeros only, and at least two host bits: else there is no broadcast address.
    uint32_t host_bits = ~ntohl(mask.s_addr);
    if ((host_bits & (host_bits + 1)) != 0 || host_bits < 3) continue;
    in_addr broadcast{htonl(ntohl(address.s_addr) | host_bits)};
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &broadcast, text, sizeof text)) continue;
    if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
  }
  return list;
}

int ListAdapterAddresses(std::vector<std::string>& list) {
  // Cleared before the query, so a failure leaves an empty list and not the caller's old one.
  list.clear();
  std::vector<AdapterAddress> addresses;
  if (int rc = QueryAdapterAddresses(addresses); rc != 0) return rc;
  list = SelectAdapterAddresses(addresses);
  return 0;
}

int ListBroadcastAddresses(std::vector<std::string>& list) {
  list.clear();
  std::vector<AdapterAddress> addresses;
  if (int rc = QueryAdapterAddresses(addresses); rc != 0) return rc;
  list = SelectBroadcastAddresses(addresses);
  return 0;
}

bool HasNetworkAddress() {
  IfAddrs ifs;
  if (ifs.error) return false;
  for (ifaddrs* i = ifs.head; i; i = i->ifa_next) {
    // IFF_RUNNING is not asked for, so an adapter without a link still counts if it is up and
    // keeps an address.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    if (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6) return true;
  }
  return false;
}
