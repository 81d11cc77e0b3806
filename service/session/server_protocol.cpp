/*
 * Carries one request and its reply over a short-lived connection. OS_SendRequest resolves the
 * host and hands over to SendServerRequest, which connects within a limit and lets Exchange build,
 * send and receive; the socket closes when that scope ends. ConnectWithin, getConnAddr and
 * OS_RecvReplyHeader also work alone, for callers that keep a connection open. Along the request
 * path failures come back as a plain -1, without a cause.
 */
#include "service/session/server_protocol.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "common/socket_timeouts.h"
#include "common/unique_fd.h"
#include "common/wire.h"
#include "service/state/globals.h"
#include "service/state/service_times.h"
#include "service/transport/sock_util.h"

namespace {

int Exchange(int sock, const ServerMsgHeader& header, std::span<const uint8_t> body,
             ServerReply& reply) {
  if (SetSocketTimeouts(sock, g_ServiceTimes.server_send, g_ServiceTimes.server_recv) != 0)
    return -1;
  // The length field has 16 bits and counts the header too, so a body may have at most 65535 - 70
  // = 65465 bytes.
  if (body.size() > 0xFFFF - kServerMsgHeaderSize) return -1;
  std::vector<uint8_t> request(kServerMsgHeaderSize + body.size(), 0);
  ServerMsgHeader out = header;
  out.length = static_cast<uint16_t>(request.size());
  EncodeServerMsgHeader(out, request.data());
  if (!body.empty()) std::memcpy(request.data() + kServerMsgHeaderSize, body.data(), body.size());
  if (OS_SockSend(sock, request.size(), request.data()) != 0) return -1;

  ServerReplyHeader answer;
  if (OS_RecvReplyHeader(sock, answer) != 0) return -1;
  // Without this check a length of, say, 5 would wrap around in the unsigned subtraction below and
  // ask for a huge buffer.
  if (answer.length < kServerReplyHeaderSize) return -1;
  std::vector<uint8_t> answer_body(answer.length - kServerReplyHeaderSize);
  if (!answer_body.empty() && OS_SockRecv(sock, answer_body.size(), answer_body.data()) != 0)
    return -1;
  // reply is filled only once the whole answer has arrived, so a failed exchange leaves the
  // caller's object as it was.
  reply.header = answer;
  reply.body = std::move(answer_body);
  return 0;
}

}  // namespace

void EncodeServerMsgHeader(const ServerMsgHeader& header, uint8_t* out) {
  PutU16(out, header.length);
  PutU16(out + 2, header.mark);
  PutU16(out + 4, header.opcode);
  PutText(out + 6, kDeviceIdFieldSize, header.device_id);
}

ServerReplyHeader DecodeServerReplyHeader(const uint8_t* in) {
  return {GetU16(in), GetU16(in + 2), GetU16(in + 4), GetU16(in + 6)};
}

ServerMsgHeader MakeServerMsgHeader(uint16_t opcode, size_t body_length) {
  ServerMsgHeader header;
  header.length = static_cast<uint16_t>(kServerMsgHeaderSize + body_length);
  header.opcode = opcode;
  header.device_id = GetDeviceId();
  return header;
}

std::optional<sockaddr_in> getConnAddr(const std::string& host, uint16_t port) {
  if (host.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  // The AF_INET hint makes the copy into a sockaddr_in valid. No service name was given to the
  // lookup, so the port is set separately, in network order.
  sockaddr_in address{};
  std::memcpy(&address, found->ai_addr, sizeof address);
  freeaddrinfo(found);
  address.sin_port = htons(port);
  return address;
}

int OS_SendRequest(const ServerMsgHeader& header, const std::string& host, uint16_t port,
                   std::span<const uint8_t> body, ServerReply& reply) {
  if (port == 0xFFFF) return -1;
  auto address = getConnAddr(host.substr(0, 31), port);
  if (!address) return -1;
  return SendServerRequest(header, *address, body, reply);
}

int SendServerRequest(const ServerMsgHeader& header, const sockaddr_in& address,
                      std::span<const uint8_t> body, ServerReply& reply) {
  // Running out of memory for a request or reply buffer becomes an ordinary -1; the socket is
  // still closed while the exception unwinds.
  try {
    UniqueFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return -1;
    if (ConnectWithin(sock.Get(), address, g_ServiceTimes.server_connect) != 0) return -1;
    return Exchange(sock.Get(), header, body, reply);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int OS_RecvReplyHeader(int sock, ServerReplyHeader& header) {
  uint8_t bytes[kServerReplyHeaderSize];
  if (OS_SockRecv(sock, sizeof bytes, bytes) != 0) return -1;
  header = DecodeServerReplyHeader(bytes);
  return 0;
}

int ConnectWithin(int sock, const sockaddr_in& address, std::chrono::milliseconds limit) {
  int flags = fcntl(sock, F_GETFL);
  if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  int rc = connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (rc != 0 && errno == EINPROGRESS) {
    // The deadline is fixed before the loop, so a signal does not restart the wait: with a limit
    // of 3000 ms and an interruption after 1000, the next poll gets about 2000.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Also keeps a negative value from poll, which would take it as waiting without end.
      if (left.count() <= 0) break;
      pollfd p{sock, POLLOUT, 0};
      int n = poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        // A failed connect makes the socket ready as well, so only SO_ERROR tells whether it
        // succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) rc = 0;
      }
      break;
    }
  }
  // Restored after a failed connect too, and a failure to restore counts as failure even when
  // connected, since callers rely on blocking sends and receives.
  if (fcntl(sock, F_SETFL, flags) != 0) return -1;
  return rc == 0 ? 0 : -1;
}
