// Adapter and address queries (getifaddrs, /sys/class/net, the default route).
#pragma once

#include <string>
#include <vector>

// MAC texts "%02X-%02X-%02X-%02X-%02X-%02X" of the adapters, in adapter order. 0 on success.
int GetMacList(std::vector<std::string>& list);
// The first MAC text that is neither empty nor all zero; empty when there is none.
std::string GetMacAddr();
// The source address of the default route, dotted; never 127.x. 0 on success, -1 otherwise.
int GetDefaultRouteIp(std::string& ip);
// IPv4 addresses of the up adapters, without 127.0.0.1 and 0.0.0.0, without repeats.
int GetLocalAddressList(std::vector<std::string>& list);
