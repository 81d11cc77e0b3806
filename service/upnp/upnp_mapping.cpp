#include "service/upnp/upnp_mapping.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "service/log/clog.h"
#include "service/state/globals.h"
#include "service/state/service_times.h"

namespace {

struct DevlistFree {
  void operator()(UPNPDev* list) const { freeUPNPDevlist(list); }
};
using Devlist = std::unique_ptr<UPNPDev, DevlistFree>;

struct UrlsFree {
  void operator()(UPNPUrls* urls) const { FreeUPNPUrls(urls); }
};

// What this process added, so that the stop can take it away again.
struct Added {
  UpnpGateway gateway;
  std::string external_port;
  std::string protocol;
};
std::mutex g_AddedMutex;
std::vector<Added> g_Added;

void RememberAdded(const UpnpGateway& gateway, const std::string& external_port,
                   const std::string& protocol) {
  {
    std::lock_guard lock(g_AddedMutex);
    if (!g_StopFlag) {
      g_Added.push_back({gateway, external_port, protocol});
      return;
    }
  }
  // The stop has run or is running: this one would outlive the service.
  UPnP_RemoveRedirect(gateway, external_port.c_str(), protocol.c_str());
}

// strupnperror has no text for codes outside its table.
const char* ErrorText(int code) {
  const char* text = strupnperror(code);
  return text ? text : "unknown error";
}

}  // namespace

std::optional<UpnpRule> ComputeUpnpRule(std::string_view lan_address, bool tcp, bool second_rule) {
  size_t dot = lan_address.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string last(lan_address.substr(dot + 1));
  uint16_t d = static_cast<uint16_t>(std::atoi(last.c_str()));
  UpnpRule rule;
  rule.protocol = tcp ? "TCP" : "UDP";
  rule.reported_port = static_cast<uint16_t>(d + (tcp && second_rule ? 62616 : 61616));
  if (tcp) {
    rule.internal_client = std::string(lan_address);
    rule.external_port = rule.reported_port;
  } else {
    rule.internal_client = std::string(lan_address.substr(0, dot + 1)) + "255";
    rule.external_port = kUpnpBroadcastPort;
  }
  return rule;
}

std::optional<std::string> NormalizeUpnpProtocol(const char* text) {
  if (!text) return std::nullopt;
  for (const char* name : {"TCP", "UDP"}) {
    bool same = true;
    for (int i = 0; i < 3 && same; ++i)
      same = std::toupper(static_cast<unsigned char>(text[i])) == name[i];
    if (same && (text[3] == '\0' || std::isblank(static_cast<unsigned char>(text[3]))))
      return std::string(name);
  }
  return std::nullopt;
}

int UPnP_RemoveRedirect(const UpnpGateway& gateway, const char* external_port,
                        const char* protocol) {
  if (!external_port || !*external_port || !protocol) {
    std::printf("invalid arguments\n");
    return -1;
  }
  std::optional<std::string> proto = NormalizeUpnpProtocol(protocol);
  if (!proto) {
    std::printf("protocol invalid\n");
    return -1;
  }
  int rc = UPNP_DeletePortMapping(gateway.control_url.c_str(), gateway.service_type.c_str(),
                                  external_port, proto->c_str(), nullptr);
  std::printf("UPNP_DeletePortMapping() returned : %d\n", rc);
  return rc;
}

int UPnP_AddRedirect(const UpnpGateway& gateway, const char* lan_address,
                     const char* internal_client, const char* internal_port,
                     const char* external_port, const char* protocol) {
  (void)lan_address;  // the internal client already names the target
  std::optional<std::string> proto = NormalizeUpnpProtocol(protocol);
  if (!proto) {
    std::printf("invalid protocol\n");
    return -1;
  }
  const char* url = gateway.control_url.c_str();
  const char* service = gateway.service_type.c_str();

  char external_ip[40] = "";
  if (UPNP_GetExternalIPAddress(url, service, external_ip) == UPNPCOMMAND_SUCCESS)
    std::printf("ExternalIPAddress = %s\n", external_ip);
  else
    std::printf("GetExternalIPAddress failed.\n");

  int rc = UPNP_AddPortMapping(url, service, external_port, internal_port, internal_client,
                               "Vardel", proto->c_str(), nullptr, "0");
  if (rc != UPNPCOMMAND_SUCCESS) {
    std::printf("AddPortMapping(%s, %s, %s) failed with code %d (%s)\n", external_port,
                internal_port, internal_client, rc, ErrorText(rc));
    VLOG_WARNING(kTagCommLib, "AddPortMapping(%s, %s, %s) failed with code %d (%s)", external_port,
                 internal_port, internal_client, rc, ErrorText(rc));
  } else {
    RememberAdded(gateway, external_port, *proto);
  }

  char client[40] = "", port[6] = "", description[80] = "", enabled[4] = "", duration[16] = "";
  int read = UPNP_GetSpecificPortMappingEntry(url, service, external_port, proto->c_str(), nullptr,
                                              client, port, description, enabled, duration);
  if (read != UPNPCOMMAND_SUCCESS)
    std::printf("GetSpecificPortMappingEntry() failed with code %d (%s)\n", read,
                ErrorText(read));
  if (client[0]) {
    std::printf("InternalIP:Port = %s:%s\n", client, port);
    std::printf("external %s:%s %s is redirected to internal %s:%s (duration=%s)\n", external_ip,
                external_port, proto->c_str(), client, port, duration);
  }
  std::fflush(stdout);
  return rc;
}

int UPnP_MapPort(uint16_t internal_port, uint16_t& external_port, bool tcp, bool second_rule) {
  if (internal_port == 0) return -1;
  int error = 0;
  auto delay = static_cast<int>(g_ServiceTimes.upnp_discover.count());
  Devlist devices(upnpDiscover(delay, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error));
  if (!devices) {
    std::printf("No IGD UPnP Device found on the network !\n");
    return 1;
  }
  UPNPUrls urls{};
  IGDdatas data{};
  char lan_address[64] = "";
  // Any gateway found counts, connected or not: the mapping itself tells.
  if (UPNP_GetValidIGD(devices.get(), &urls, &data, lan_address, sizeof lan_address) == 0) {
    std::printf("No valid UPNP Internet Gateway Device found.\n");
    return 1;
  }
  std::unique_ptr<UPNPUrls, UrlsFree> urls_owner(&urls);
  // lan_address is this side of the connection to the gateway: the adapter that reaches it.
  std::optional<UpnpRule> rule = ComputeUpnpRule(lan_address, tcp, second_rule);
  if (!rule) return 0;
  external_port = rule->reported_port;

  UpnpGateway gateway{urls.controlURL ? urls.controlURL : "", data.first.servicetype};
  std::string eport = std::to_string(rule->external_port);
  std::string iport = std::to_string(internal_port);
  UPnP_RemoveRedirect(gateway, eport.c_str(), rule->protocol.c_str());
  UPnP_AddRedirect(gateway, lan_address, rule->internal_client.c_str(), iport.c_str(),
                   eport.c_str(), rule->protocol.c_str());
  return 0;
}

void UPnP_MapServicePorts() {
  uint16_t reported = g_UpnpPort;
  // Without a gateway each search waits its full time; the other two would find none either,
  // and the log-on waits behind them.
  if (UPnP_MapPort(g_LocalPort, reported, true, false) == 1) return;
  UPnP_MapPort(kUpnpBroadcastPort, reported, false, false);
  g_UpnpPort = reported;
  uint16_t http = 0;
  UPnP_MapPort(kUpnpHttpPort, http, true, true);
}

void UPnP_RemoveMappings() {
  std::vector<Added> added;
  {
    std::lock_guard lock(g_AddedMutex);
    added.swap(g_Added);
  }
  for (const Added& mapping : added)
    UPnP_RemoveRedirect(mapping.gateway, mapping.external_port.c_str(), mapping.protocol.c_str());
}
