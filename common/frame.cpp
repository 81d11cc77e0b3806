/*
 * Packs the 8-byte header to and from bytes and joins it with a body into one frame.
 */
#include "common/frame.h"

#include "common/wire.h"

#include <cstring>

void EncodeMsgHeader(const MsgHeader& header, uint8_t* out) {
  PutU16(out, header.length);
  PutU16(out + 2, header.opcode);
  PutU32(out + 4, header.id);
}

MsgHeader DecodeMsgHeader(const uint8_t* in) {
  // Nothing is checked here: the caller must supply 8 readable bytes and compare the length field
  // itself.
  return MsgHeader{GetU16(in), GetU16(in + 2), GetU32(in + 4)};
}

std::optional<std::vector<uint8_t>> BuildFrame(uint16_t opcode, uint32_t id,
                                                std::span<const uint8_t> body) {
  // The largest body is 65535 - 8 = 65527 bytes; beyond it the cast of the length would wrap.
  if (body.size() > kMaxFrameSize - kMsgHeaderSize) return std::nullopt;
  std::vector<uint8_t> frame(kMsgHeaderSize + body.size());
  EncodeMsgHeader({static_cast<uint16_t>(frame.size()), opcode, id}, frame.data());
  if (!body.empty()) std::memcpy(frame.data() + kMsgHeaderSize, body.data(), body.size());
  return frame;
}
