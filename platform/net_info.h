// Adapter and address queries (getifaddrs, /proc/net/route): the MAC texts, the address the
// PC is reached at, and the IPv4 addresses of the adapters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// MAC texts "%02X-%02X-%02X-%02X-%02X-%02X" of the adapters with a 6-byte hardware address,
// loopback left out, in adapter order. 0, or the error of the adapter query.
int GetMacList(std::vector<std::string>& list);
// The first MAC text that is neither empty nor all zero; empty when there is none.
std::string GetMacAddr();

// One IPv4 address of an adapter, in the order the system lists them.
struct AdapterAddress {
  std::string name;      // interface name
  unsigned flags = 0;    // IFF_* of the interface
  std::string address;   // dotted
  std::string netmask;   // dotted; empty when the system gave none
};
// 0, or the error of the adapter query.
int QueryAdapterAddresses(std::vector<AdapterAddress>& list);

// The interfaces of the up default routes in a /proc/net/route text, lowest metric first.
std::vector<std::string> DefaultRouteInterfaces(std::string_view route_table);
// The address of the first default route's interface that has one; without such a route the
// first address of an up adapter that is not loopback. Never a 127.x or 0.0.0.0 address.
std::optional<std::string> ChooseLocalIp(std::string_view route_table,
                                         const std::vector<AdapterAddress>& addresses);
// The system's IPv4 routes as /proc/net/route gives them; empty when unreadable.
std::string ReadRouteTable();
// The addresses of the adapters that are up and running, without 127.0.0.1 and 0.0.0.0,
// without repeats; an adapter whose first address is one of those two is passed over.
std::vector<std::string> SelectAdapterAddresses(const std::vector<AdapterAddress>& addresses);
// The subnet broadcast addresses (address | ~netmask) of the adapters that are up, running and
// able to broadcast, without loopback and without repeats; a /31 or /32 has none.
std::vector<std::string> SelectBroadcastAddresses(const std::vector<AdapterAddress>& addresses);
// SelectBroadcastAddresses over the live system: 0, or the error of the adapter query.
int ListBroadcastAddresses(std::vector<std::string>& list);
// SelectAdapterAddresses over the live system: 0, or the error of the adapter query.
int ListAdapterAddresses(std::vector<std::string>& list);

// Whether an adapter that is up and not loopback has an IPv4 or IPv6 address; false when the
// adapters cannot be read.
bool HasNetworkAddress();
