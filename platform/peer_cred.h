// Who is at the other end of a connection: the uid that owns the peer's socket.
#pragma once

#include <sys/types.h>

#include <optional>

// The uid owning the socket at the other end of the IPv4 TCP connection fd, found by the
// connection's address pair seen from the peer's side. nullopt when it cannot be told (not
// IPv4, peer gone, socket in another network namespace, or only a TIME-WAIT remnant is left,
// whose owner the kernel no longer knows). A peer whose end is still completing the handshake
// is waited for briefly.
std::optional<uid_t> PeerUid(int fd);

// The uid of the process at the other end of a connected Unix stream socket (SO_PEERCRED);
// nullopt when it cannot be told.
std::optional<uid_t> LocalPeerUid(int fd);
