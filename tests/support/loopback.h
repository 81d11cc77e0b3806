// The IPv4 loopback address with a port, for stand-ins that speak UDP or TCP to the service.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

inline sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Another loopback address, 127.0.0.n (host order), for stand-ins that must not share one.
inline uint32_t LoopbackHost(uint32_t n) { return 0x7F000000 | n; }
