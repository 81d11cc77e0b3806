/*
 * Finds the LAN's gateway, computes ports from this PC's address and has the gateway forward them.
 * A mapping request passes from the search through the rule to a delete and an add, and each
 * successful add is noted in a list guarded by a mutex. UPnP_RemoveMappings empties that list at
 * stop. The stop flag has to be set before that call: a mapping that completes later then sees the
 * flag and is deleted at once instead of being added to a list nobody reads again.
 */
#include "service/upnp/upnp_mapping.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "service/log/clog.h"
#include "service/pool/thread_pool.h"
#include "service/state/globals.h"
#include "service/state/service_times.h"

namespace {

// Lets unique_ptr release the device list with the library's own function, as the list is
// allocated by miniupnpc.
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

// The flag is tested under the same mutex that guards the list. With the flag set before
// UPnP_RemoveMappings takes its snapshot, a mapping is either in that snapshot or deleted below;
// it cannot fall between the two. The delete runs after the lock is released, because it waits for
// the network.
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
    // Keeps the address up to and including the last dot and puts 255 behind it, which is the
    // broadcast address of a /24 network.
    rule.internal_client = std::string(lan_address.substr(0, dot + 1)) + "255";
    rule.external_port = kUpnpBroadcastPort;
  }
  return rule;
}

std::optional<std::string> NormalizeUpnpProtocol(const char* text) {
  if (!text) return std::nullopt;
  for (const char* name : {"TCP", "UDP"}) {
    bool same = true;
    // The loop stops at the first mismatch, and a terminator counts as one, so a text shorter than
    // three characters is not read past its end. text[3] is looked at only after three matches:
    // "tcp" and "Udp " are accepted, "TCPX" is not.
    for (int i = 0; i < 3 && same; ++i)
      same = std::toupper(static_cast<unsigned char>(text[i])) == name[i];
    if (same && (text[3] == '\0' || std::isblank(static_cast<unsigned char>(text[3]))))
      return std::string(name);
  }
  return std::nullopt;
}

// The arguments are checked before the gateway is contacted, so -1 for bad arguments costs no
// network wait.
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

// Runs three requests: the external address, the add and the read-back. Only the add decides the
// result; the other two feed the diagnostics. external_port, internal_port and internal_client
// must not be null, since they are used unchecked.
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

  // Starts empty because the final line prints it even when the address request failed.
  char external_ip[40] = "";
  if (UPNP_GetExternalIPAddress(url, service, external_ip) == UPNPCOMMAND_SUCCESS)
    std::printf("ExternalIPAddress = %s\n", external_ip);
  else
    std::printf("GetExternalIPAddress failed.\n");

  // A lease of "0" asks for a mapping without an expiry, so it stays until it is deleted. That is
  // why successful adds are remembered for the stop.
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

  // The buffers are filled by the library without being told their sizes, so they must not be made
  // smaller; port holds "65535" and its terminator exactly.
  char client[40] = "", port[6] = "", description[80] = "", enabled[4] = "", duration[16] = "";
  int read = UPNP_GetSpecificPortMappingEntry(url, service, external_port, proto->c_str(), nullptr,
                                              client, port, description, enabled, duration);
  if (read != UPNPCOMMAND_SUCCESS)
    std::printf("GetSpecificPortMappingEntry() failed with code %d (%s)\n", read,
                ErrorText(read));
  // client is still empty when the read-back gave nothing, and then there is no mapping to
  // describe.
  if (client[0]) {
    std::printf("InternalIP:Port = %s:%s\n", client, port);
    std::printf("external %s:%s %s is redirected to internal %s:%s (duration=%s)\n", external_ip,
                external_port, proto->c_str(), client, port, duration);
  }
  std::fflush(stdout);
  return rc;
}

namespace {

// Every type a gateway may answer to, searched for at once: the answers to all of them are
// awaited together, so a LAN without a gateway costs one wait instead of one per type.
constexpr const char* kGatewayTypes[] = {
    "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
    "upnp:rootdevice",
    nullptr,
};

// The LAN's gateway as the search found it, with this PC's address on the way to it.
struct FoundGateway {
  FoundGateway() = default;
  FoundGateway(const FoundGateway&) = delete;
  FoundGateway& operator=(const FoundGateway&) = delete;
  ~FoundGateway() {
    if (urls_set) FreeUPNPUrls(&urls);
  }
  Devlist devices;
  UPNPUrls urls{};
  IGDdatas data{};
  // Set once UPNP_GetValidIGD has filled urls; the destructor frees them only then.
  bool urls_set = false;
  char lan_address[64] = "";
};

// Searches the LAN for its gateway; nullptr (after saying so) when none answers.
std::unique_ptr<FoundGateway> FindGateway() {
  auto found = std::make_unique<FoundGateway>();
  int error = 0;
  auto delay = static_cast<int>(g_ServiceTimes.upnp_discover.count());
  // The final argument 1 makes the library ask for every type in the list instead of stopping at
  // the first one that answers. The list has to end with nullptr, as no length is passed.
  found->devices.reset(upnpDiscoverDevices(kGatewayTypes, delay, nullptr, nullptr,
                                           UPNP_LOCAL_PORT_ANY, 0, 2, &error, 1));
  if (!found->devices) {
    std::printf("No IGD UPnP Device found on the network !\n");
    std::fflush(stdout);
    return nullptr;
  }
  // Any gateway found counts, connected or not: the mapping itself tells.
  found->urls_set = UPNP_GetValidIGD(found->devices.get(), &found->urls, &found->data,
                                     found->lan_address, sizeof found->lan_address) != 0;
  if (!found->urls_set) {
    std::printf("No valid UPNP Internet Gateway Device found.\n");
    std::fflush(stdout);
    return nullptr;
  }
  return found;
}

// external_port receives the reported port before the gateway is asked, so it is set even if the
// add fails. It stays unchanged only when the address holds no dot.
void MapOn(const FoundGateway& found, uint16_t internal_port, uint16_t& external_port, bool tcp,
           bool second_rule) {
  // lan_address is this side of the connection to the gateway: the adapter that reaches it.
  std::optional<UpnpRule> rule = ComputeUpnpRule(found.lan_address, tcp, second_rule);
  if (!rule) return;
  external_port = rule->reported_port;

  UpnpGateway gateway{found.urls.controlURL ? found.urls.controlURL : "",
                      found.data.first.servicetype};
  std::string eport = std::to_string(rule->external_port);
  std::string iport = std::to_string(internal_port);
  // Clears an entry already held for this port and protocol, for instance one left by a run that
  // did not stop properly, as it could make the add fail. The result is ignored because usually
  // there is nothing to delete.
  UPnP_RemoveRedirect(gateway, eport.c_str(), rule->protocol.c_str());
  UPnP_AddRedirect(gateway, found.lan_address, rule->internal_client.c_str(), iport.c_str(),
                   eport.c_str(), rule->protocol.c_str());
}

}  // namespace

int UPnP_MapPort(uint16_t internal_port, uint16_t& external_port, bool tcp, bool second_rule) {
  if (internal_port == 0) return -1;
  std::unique_ptr<FoundGateway> found = FindGateway();
  if (!found) return 1;
  MapOn(*found, internal_port, external_port, tcp, second_rule);
  return 0;
}

void UPnP_MapServicePorts(uint16_t http_port) {
  // One search serves all three mappings.
  std::unique_ptr<FoundGateway> found = FindGateway();
  if (!found) return;
  // Starts from the current value, so g_UpnpPort is kept if no rule can be computed.
  uint16_t reported = g_UpnpPort;
  if (g_LocalPort != 0) MapOn(*found, g_LocalPort, reported, true, false);
  MapOn(*found, kUpnpBroadcastPort, reported, false, false);
  g_UpnpPort = reported;
  // A variable of its own, because the second TCP rule reports d + 62616 and must not replace the
  // port kept in g_UpnpPort.
  uint16_t http = 0;
  if (http_port != 0) MapOn(*found, http_port, http, true, true);
}

std::shared_future<void> UPnP_StartServicePorts(uint16_t http_port) {
  // Shared, because the task may outlive this call and is handed to the pool by copy; every copy
  // then fulfils the same promise.
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> mapped = done->get_future().share();
  auto task = [done, http_port] {
    UPnP_MapServicePorts(http_port);
    VLOG_AS("UserOp", kTagCommLib, kLogDebug, "upnp port %d", static_cast<int>(g_UpnpPort));
    // Comes last, so whoever waits on the future finds g_UpnpPort already updated.
    done->set_value();
  };
  // Without a worker the mappings are made here, as the log-in task's first step.
  if (!g_ThreadPool || ThreadPool_Dispatch(g_ThreadPool, task) != 0) task();
  return mapped;
}

// Takes the whole list under the lock and deletes after releasing it, so slow gateway answers do
// not block RememberAdded. A second call finds an empty list and does nothing.
void UPnP_RemoveMappings() {
  std::vector<Added> added;
  {
    std::lock_guard lock(g_AddedMutex);
    added.swap(g_Added);
  }
  for (const Added& mapping : added)
    UPnP_RemoveRedirect(mapping.gateway, mapping.external_port.c_str(), mapping.protocol.c_str());
}
