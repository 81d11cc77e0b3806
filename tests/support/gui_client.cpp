/*
 * Sends one request per connection and uses a second, marker request to learn when the answers to
 * the first are over. Ask, Body and Code all go through Send and differ only in how they build the
 * frame and what they take from the first reply.
 */
#include "tests/support/gui_client.h"

#include <algorithm>

#include "tests/support/tcp_client.h"

namespace {

constexpr uint16_t kMarkerOpcode = 0x500C;  // Show_GetSysType: always answered
constexpr uint32_t kMarkerId = 0x4D41524B;

uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  // Widening before the shift keeps a first byte of 0x80 or more out of a signed int's sign bit.
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

bool IsMarker(const std::vector<uint8_t>& frame) {
  return frame.size() >= 8 && (frame[2] << 8 | frame[3]) == kMarkerOpcode &&
         Be32(frame, 4) == kMarkerId;
}

}  // namespace

GuiClient::GuiClient(int port, const std::string& bind_address)
    : port_(port), bind_address_(bind_address) {}

GuiClient::Answer GuiClient::Send(const std::vector<uint8_t>& frame) const {
  TcpClient client(port_, bind_address_);
  Answer answer;
  if (!client.Connected() || !client.Send(frame) ||
      !client.Send(MakeFrame(kMarkerOpcode, kMarkerId))) {
    answer.closed = true;
    return answer;
  }
  for (;;) {
    auto frame = client.RecvFrame();
    // Replies that came before the close stay in the answer, so closed and reply can both be set.
    if (!frame) {
      answer.closed = true;
      return answer;
    }
    if (IsMarker(*frame)) return answer;
    if (!answer.reply) answer.reply = *frame;
    answer.replies.push_back(std::move(*frame));
  }
}

GuiClient::Answer GuiClient::Ask(uint16_t opcode, const std::vector<uint8_t>& body,
                                 uint32_t id) const {
  return Send(MakeFrame(opcode, id, body));
}

std::optional<std::vector<uint8_t>> GuiClient::Body(uint16_t opcode,
                                                    const std::vector<uint8_t>& body) const {
  Answer answer = Ask(opcode, body);
  if (!answer.reply) return std::nullopt;
  return std::vector<uint8_t>(answer.reply->begin() + 8, answer.reply->end());
}

std::optional<uint32_t> GuiClient::Code(uint16_t opcode, const std::vector<uint8_t>& body) const {
  Answer answer = Ask(opcode, body);
  if (!answer.reply || answer.reply->size() != 12) return std::nullopt;
  return Be32(*answer.reply, 8);
}

// The fields start at 8 and 40, and 40 + 31 = 71, so a 32-character hash loses its last character.
// Shorter texts are padded with zeros, and the id stays 0.
std::vector<uint8_t> GuiClient::LogOnFrame(const std::string& account, const std::string& hash) {
  std::vector<uint8_t> frame(71, 0);
  frame[0] = 0;
  frame[1] = 71;
  frame[2] = 0x50;
  frame[3] = 0x02;
  std::copy_n(account.begin(), std::min<size_t>(account.size(), 32), frame.begin() + 8);
  std::copy_n(hash.begin(), std::min<size_t>(hash.size(), 31), frame.begin() + 40);
  return frame;
}
