// Which user owns the other end of a loopback TCP connection.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

// The uid of the process socket at the other end of a connected IPv4 TCP socket whose peer is
// on this machine: asked from the kernel's socket diagnostics, else looked up in
// /proc/net/tcp by the connection's four addresses. nullopt when it cannot be found.
std::optional<uid_t> LoopbackPeerUid(int fd);

// One line of /proc/net/tcp: the uid when its local and remote ends are the given ones
// (addresses and ports in network byte order), else nullopt.
std::optional<uid_t> MatchProcNetTcpLine(std::string_view line, uint32_t local_addr,
                                         uint16_t local_port, uint32_t remote_addr,
                                         uint16_t remote_port);
