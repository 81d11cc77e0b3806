#include "service/relay/relay_frame.h"

#include <algorithm>
#include <cstring>

#include "common/wire.h"
#include "service/log/clog.h"
#include "service/session/server_protocol.h"

namespace {

// The opcode sits in bytes 4-5; eight bytes are enough to tell a header that cannot be ours.
constexpr size_t kOpcodeKnown = 8;
// The relayed body starts with the second device id, then the inner frame.
constexpr size_t kInnerAt = kDeviceIdFieldSize;

bool IsRelayOpcode(uint16_t opcode) {
  return opcode == OPCODE_INTERLINE_LINK || opcode == OPCODE_INTERLINE_DATA ||
         opcode == OPCODE_INTERLINE_PUSH;
}

}  // namespace

std::vector<uint8_t> BuildBareServerRequest(uint16_t opcode) {
  std::vector<uint8_t> request(kServerMsgHeaderSize, 0);
  EncodeServerMsgHeader(MakeServerMsgHeader(opcode, 0), request.data());
  return request;
}

std::optional<std::vector<uint8_t>> WrapForRequester(uint16_t opcode,
                                                      const std::string& requester_id,
                                                      std::span<const uint8_t> inner) {
  if (kInterLineHeaderSize + inner.size() > kMaxFrameSize) return std::nullopt;
  std::vector<uint8_t> frame(kInterLineHeaderSize + inner.size(), 0);
  EncodeServerMsgHeader(MakeServerMsgHeader(opcode, kDeviceIdFieldSize + inner.size()),
                        frame.data());
  PutText(frame.data() + kServerMsgHeaderSize, kDeviceIdFieldSize, requester_id, false);
  if (!inner.empty()) std::memcpy(frame.data() + kInterLineHeaderSize, inner.data(), inner.size());
  return frame;
}

void RelayReader::Reset() {
  header_read_ = 0;
  reading_body_ = false;
  body_.clear();
  body_read_ = 0;
}

void RelayReader::Feed(std::span<const uint8_t> bytes, const FrameHandler& on_frame) {
  while (!bytes.empty()) {
    if (!reading_body_) {
      const size_t goal = header_read_ < kOpcodeKnown ? kOpcodeKnown : kServerMsgHeaderSize;
      const size_t n = std::min(goal - header_read_, bytes.size());
      std::memcpy(header_ + header_read_, bytes.data(), n);
      header_read_ += n;
      bytes = bytes.subspan(n);
      if (header_read_ == kOpcodeKnown && !IsRelayOpcode(GetU16(header_ + 4))) {
        header_read_ = 0;  // not a header of ours: start again with the next bytes
        continue;
      }
      if (header_read_ == kServerMsgHeaderSize) EndHeader();
      if (reading_body_ && body_.empty()) EndBody(on_frame);
      continue;
    }
    const size_t n = std::min(body_.size() - body_read_, bytes.size());
    std::memcpy(body_.data() + body_read_, bytes.data(), n);
    body_read_ += n;
    bytes = bytes.subspan(n);
    if (body_read_ == body_.size()) EndBody(on_frame);
  }
}

void RelayReader::EndHeader() {
  header_read_ = 0;
  length_ = GetU16(header_);
  if (GetU16(header_ + 4) != OPCODE_INTERLINE_DATA) return;
  if (length_ < kServerMsgHeaderSize) return;
  VLOG_DEBUG(kTagCommLib, "read info lens %d", static_cast<int>(length_));
  body_.assign(length_ - kServerMsgHeaderSize, 0);
  body_read_ = 0;
  reading_body_ = true;
}

void RelayReader::EndBody(const FrameHandler& on_frame) {
  reading_body_ = false;
  std::vector<uint8_t> body = std::move(body_);
  body_.clear();
  body_read_ = 0;
  if (body.size() < kInnerAt + kMsgHeaderSize) return;
  RelayedRequest request;
  request.header = DecodeMsgHeader(body.data() + kInnerAt);
  // A server may pad its frames: the inner frame is as long as its own header says, but never
  // longer than what arrived, so a handler sees no bytes of another frame.
  const size_t room = body.size() - kInnerAt;
  if (request.header.length > room) {
    VLOG_DEBUG(kTagCommLib, "relayed frame of %d bytes holds a frame of %d: dropped.",
               static_cast<int>(room), static_cast<int>(request.header.length));
    return;
  }
  // As on the local port, a length of 8 or less is a frame without body.
  const size_t inner = std::max<size_t>(request.header.length, kMsgHeaderSize);
  request.requester_id = GetText(header_ + 6, kDeviceIdFieldSize);
  request.body.assign(body.begin() + kInnerAt + kMsgHeaderSize, body.begin() + kInnerAt + inner);
  on_frame(request);
}
