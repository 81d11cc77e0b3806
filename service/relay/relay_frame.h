// The frames of the relay link: the registration, relayed frames in both directions (a 134-byte
// header carrying two device ids, then a phone's local frame), the pushes of relayed downloads,
// and the reader that cuts the byte stream of the relay connection into relayed requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/frame.h"
#include "service/transport/link.h"

enum : uint16_t {
  OPCODE_INTERLINE_LINK = 0x1008,
  OPCODE_INTERLINE_DATA = 0x1009,
  OPCODE_INTERLINE_PUSH = 0x100B,
  OPCODE_INTERLINE_UPLOAD = 0x100C,
};

inline constexpr size_t kInterLineHeaderSize = kRelayWrapSize;  // server header + the second device id
// The smallest relayed frame that holds a whole inner header.
inline constexpr size_t kMinRelayedFrame = kInterLineHeaderSize + kMsgHeaderSize;

// A bare 70-byte server header of opcode with this device's id (registration, upload fetch).
std::vector<uint8_t> BuildBareServerRequest(uint16_t opcode);

// A server header of opcode and this device's id, the requester's id, then inner. nullopt when
// the whole does not fit the 16-bit length. Relayed replies use OPCODE_INTERLINE_DATA, download
// pushes OPCODE_INTERLINE_PUSH.
std::optional<std::vector<uint8_t>> WrapForRequester(uint16_t opcode,
                                                      const std::string& requester_id,
                                                      std::span<const uint8_t> inner);

// One relayed request as the dispatcher gets it.
struct RelayedRequest {
  std::string requester_id;     // bytes 6-69 of the relayed frame, up to its first NUL
  MsgHeader header;             // the inner header, host order
  std::vector<uint8_t> body;    // the inner body
};

// Reads relayed frames from the relay connection's bytes, whatever pieces they arrive in.
// Anything malformed is dropped without ending the link, and reading goes on with the next
// header.
class RelayReader {
 public:
  using FrameHandler = std::function<void(RelayedRequest& request)>;

  // Takes the next bytes of the stream; each complete relayed request goes to on_frame.
  void Feed(std::span<const uint8_t> bytes, const FrameHandler& on_frame);
  // Drops a partly read frame.
  void Reset();

 private:
  void EndHeader();
  void EndBody(const FrameHandler& on_frame);

  uint8_t header_[70] = {};
  size_t header_read_ = 0;
  bool reading_body_ = false;
  uint16_t length_ = 0;
  std::vector<uint8_t> body_;
  size_t body_read_ = 0;
};
