// The socket layer of the service link: blocking TCP sockets with time-outs, owned by value.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "common/unique_fd.h"

// A TCP socket with the given send and receive time-outs (the send time-out also bounds
// connect); invalid when it cannot be made.
UniqueFd OS_SocketCreate(std::chrono::milliseconds send_timeout,
                         std::chrono::milliseconds recv_timeout);
// Connects to a dotted IPv4 address (no name resolution); -1 when the address or port is
// missing or the connect fails.
int OS_SocketConnect(int fd, const std::string& host, uint16_t port);
// Address reuse, then bind to 127.0.0.1 on the port; -1 on failure.
int OS_SocketBind(int fd, uint16_t port);
// Sends every byte; a failing send or one that sends nothing is -1. Never raises SIGPIPE.
int OS_SocketSend(int fd, std::span<const uint8_t> data);

enum class RecvStatus { kOk, kClosed, kTimeout, kError };
// Receives exactly data.size() bytes; each receive waits at most the socket's time-out.
RecvStatus OS_SocketRecvAll(int fd, std::span<uint8_t> data);
