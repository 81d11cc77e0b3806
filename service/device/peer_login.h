// The peer login table: the direct links (LAN TCP connections, UDT channels) on which a phone
// passed device login. Business requests on a direct link are served only after that; relayed
// requests and fetched relay uploads need none.
#pragma once

#include <cstdint>

#include "service/transport/dispatcher.h"
#include "service/transport/link.h"

inline constexpr int kResultNoDeviceLogin = 4100;

void MarkLinkLoggedIn(const Link& link);
void ForgetLink(const Link& link);
// Relay and relay-upload links always pass.
bool IsLinkLoggedIn(const Link& link);

// The one gate of every business handler: true when the request may be served. Otherwise it
// logs a WARNING naming the opcode, and the handler returns kResultNoDeviceLogin with no reply
// and no other effect.
bool PassDeviceLoginGate(const Request& request);
