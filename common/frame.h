// The local frame: an 8-byte header (u16 total length including the header, u16 opcode,
// u32 id, all big-endian) followed by the body. Shared by the service and the GUI.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

constexpr size_t kMsgHeaderSize = 8;
constexpr size_t kMaxFrameSize = 0xFFFF;

struct MsgHeader {
  uint16_t length = 0;  // whole frame, header included
  uint16_t opcode = 0;
  uint32_t id = 0;
};

void EncodeMsgHeader(const MsgHeader& header, uint8_t* out);
MsgHeader DecodeMsgHeader(const uint8_t* in);

// A whole frame with the given body; nullopt when the body does not fit the 16-bit length.
std::optional<std::vector<uint8_t>> BuildFrame(uint16_t opcode, uint32_t id,
                                                std::span<const uint8_t> body = {});
