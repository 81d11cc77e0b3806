// Blocking socket helpers used by the device networking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Resolves host (first IPv4 address) and connects. 0, or -1 for an invalid socket, an empty
// name, port 0xFFFF, a name that does not resolve or a failed connect.
int OS_SockConnect(int sock, uint16_t port, const std::string& host);
// Binds to any address on port and listens (backlog 32). -1 for an invalid socket, the ports
// 0 and 65535, or a failed bind or listen.
int OS_SockListen(uint16_t port, int sock);
// Receives exactly count bytes; -1 unless all of them arrived.
int OS_SockRecv(int sock, size_t count, uint8_t* buffer);
// Sends the whole buffer. -1 for an invalid socket, no data or a send error; 0 otherwise.
int OS_SockSend(int sock, size_t count, const uint8_t* data);
// Shuts down and closes sock and sets it to -1; -1 when it was -1 already.
int OS_SockClose(int& sock);
// The four bytes of an IPv4 address as they lie in memory, "%u.%u.%u.%u".
std::string OS_IpToString(uint32_t address);
