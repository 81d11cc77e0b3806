// Router port mappings through UPnP IGD (miniupnpc): the local request port, the UDP
// broadcast port and the HTTP file server's port, forwarded to this PC at log-in and removed
// again at stop. Diagnostics go to standard output; a failed mapping is also logged.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>

inline constexpr uint16_t kUpnpBroadcastPort = 12345;

// One mapping computed from this PC's LAN address a.b.c.d.
struct UpnpRule {
  std::string protocol;         // "TCP" or "UDP"
  std::string internal_client;  // a.b.c.d, or a.b.c.255 for UDP
  uint16_t external_port = 0;
  uint16_t reported_port = 0;  // d + 61616 (d + 62616 for the second TCP rule)
};
// The rule for lan_address; nullopt when the text holds no ".".
std::optional<UpnpRule> ComputeUpnpRule(std::string_view lan_address, bool tcp, bool second_rule);

// "TCP" or "UDP" for a protocol text in any letter case, followed by nothing or a blank.
std::optional<std::string> NormalizeUpnpProtocol(const char* text);

// The gateway's control URL and WAN connection service type.
struct UpnpGateway {
  std::string control_url;
  std::string service_type;
};

// Maps internal_port on the LAN's gateway. 0 when a gateway was reached, whatever the mapping
// gave (external_port then holds the reported port), 1 when there is no gateway (external_port
// untouched), -1 for port 0.
int UPnP_MapPort(uint16_t internal_port, uint16_t& external_port, bool tcp, bool second_rule);
// Deletes one mapping; the UPnP result, or -1 for bad arguments.
int UPnP_RemoveRedirect(const UpnpGateway& gateway, const char* external_port,
                        const char* protocol);
// Adds one mapping and reads it back; the UPnP result of the add, or -1 for a bad protocol.
int UPnP_AddRedirect(const UpnpGateway& gateway, const char* lan_address,
                     const char* internal_client, const char* internal_port,
                     const char* external_port, const char* protocol);

// The log-in task's mappings after one search for the gateway: the local port over TCP, the
// UDP broadcast port and http_port, the port the HTTP file server listens on; the port reported
// for the first two becomes g_UpnpPort.
void UPnP_MapServicePorts(uint16_t http_port);
// UPnP_MapServicePorts on a pool thread of its own, so that the log-on does not wait for the
// search; the future is ready once the mappings are made (or no gateway was found).
std::shared_future<void> UPnP_StartServicePorts(uint16_t http_port);
// Deletes every mapping this process added; one added after the stop flag is set is deleted
// at once.
void UPnP_RemoveMappings();
