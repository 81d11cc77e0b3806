// The frame every request to a device server starts with (70 bytes), the reply header (8
// bytes), and the one-shot request: one TCP connection carries exactly one request and its
// reply.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

inline constexpr uint16_t PROTOCOL_MARK = 412;
inline constexpr size_t kServerMsgHeaderSize = 70;
inline constexpr size_t kServerReplyHeaderSize = 8;
inline constexpr size_t kDeviceIdFieldSize = 64;

// Server opcodes of the device session.
enum : uint16_t {
  kOpLogOn = 0x1001,
  kOpLogOut = 0x1002,
  kOpSetSVInfo = 0x1004,
  kOpReqNewUuid = 0x1006,
  kOpSetPowerOnInfo = 0x100F,
};

struct ServerMsgHeader {
  uint16_t length = kServerMsgHeaderSize;  // whole request: 70 + body length
  uint16_t mark = PROTOCOL_MARK;
  uint16_t opcode = 0;
  std::string device_id;  // NUL-padded into 64 bytes, at most 63 characters
};

struct ServerReplyHeader {
  uint16_t length = 0;  // whole reply: 8 + body length
  uint16_t mark = 0;
  uint16_t opcode = 0;
  uint16_t result = 0;  // 0 = success
};

// Big-endian, field by field.
void EncodeServerMsgHeader(const ServerMsgHeader& header, uint8_t* out);
ServerReplyHeader DecodeServerReplyHeader(const uint8_t* in);

// A header of opcode carrying this device's id and the length for a body of body_length.
ServerMsgHeader MakeServerMsgHeader(uint16_t opcode, size_t body_length);

struct ServerReply {
  ServerReplyHeader header;    // host order
  std::vector<uint8_t> body;   // the length - 8 bytes after the header; empty for none
};

// The IPv4 address of the first address the resolver gives for host, with port; nullopt for
// an empty name or one that does not resolve.
std::optional<sockaddr_in> getConnAddr(const std::string& host, uint16_t port);

// Sends header and body to a device server and reads its reply. 0, or -1 when the name does
// not resolve, the port is 65535, the connect, send or receive fails or times out, or the
// reply's length is below 8. The header's length is set from the body. Only the first 31
// characters of host are used.
int OS_SendRequest(const ServerMsgHeader& header, const std::string& host, uint16_t port,
                   std::span<const uint8_t> body, ServerReply& reply);
// The same to an address resolved before (getConnAddr).
int SendServerRequest(const ServerMsgHeader& header, const sockaddr_in& address,
                      std::span<const uint8_t> body, ServerReply& reply);
// Receives exactly 8 bytes as a reply header in host order; 0 or -1.
int OS_RecvReplyHeader(int sock, ServerReplyHeader& header);

// Connects the blocking socket sock to address, waiting at most limit; the socket is blocking
// again afterwards. 0 or -1.
int ConnectWithin(int sock, const sockaddr_in& address, std::chrono::milliseconds limit);
