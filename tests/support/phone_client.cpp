/*
 * Builds request frames and decodes replies at fixed byte offsets, so a test compares the service
 * with the wire layout itself. Send and Receive pass whole frames through the TCP client; Ask
 * pairs them, and Login and DiskInfo check the reply's header before reading its fields.
 */
#include "tests/support/phone_client.h"

#include <algorithm>
#include <cstring>

PhoneClient::PhoneClient(int port, const std::string& bind_address)
    : client_(port, bind_address) {}

std::vector<uint8_t> PhoneClient::LoginInfo(const std::string& account,
                                            const std::string& password,
                                            const std::string& device_name,
                                            const std::string& second) {
  std::vector<uint8_t> info(256, 0);
  auto put = [&](size_t offset, size_t width, const std::string& text) {
    // Longer text is cut to the field, and text that fills it has no terminating NUL.
    std::copy_n(text.begin(), std::min(width, text.size()), info.begin() + offset);
  };
  put(0, 32, account);
  put(32, 32, password);
  put(64, 64, device_name);
  put(128, 64, second);
  for (size_t i = 192; i < 256; ++i) info[i] = static_cast<uint8_t>(i);  // passed on unread
  return info;
}

bool PhoneClient::Send(uint16_t opcode, uint32_t id, const std::vector<uint8_t>& body) {
  return client_.Send(MakeFrame(opcode, id, body));
}

std::optional<std::vector<uint8_t>> PhoneClient::Receive(std::chrono::milliseconds timeout) {
  return client_.RecvFrame(timeout);
}

// Returns the next frame whatever its opcode or id, so matching it to the request is up to the
// caller.
std::optional<std::vector<uint8_t>> PhoneClient::Ask(uint16_t opcode, uint32_t id,
                                                     const std::vector<uint8_t>& body) {
  if (!Send(opcode, id, body)) return std::nullopt;
  return Receive();
}

std::optional<uint16_t> PhoneClient::Login(uint16_t opcode, const std::string& account,
                                           const std::string& password) {
  auto reply = Ask(opcode, 0, LoginInfo(account, password));
  // Ten bytes are the 8-byte header and the u16 result behind it.
  if (!reply || reply->size() < 10 || ReadBe16(*reply, 2) != opcode) return std::nullopt;
  return ReadBe16(*reply, 8);
}

std::optional<PhoneClient::Disk> PhoneClient::DiskInfo(uint32_t id) {
  auto reply = Ask(0x1014, id, {});
  // The length field counts the header too: 8 + 128 = 136.
  if (!reply || reply->size() != 136 || ReadBe16(*reply, 0) != 136 ||
      ReadBe16(*reply, 2) != 0x1014 || ReadBe32(*reply, 4) != id)
    return std::nullopt;
  return Disk{ReadBeFloat(*reply, 8), ReadBeFloat(*reply, 12)};
}

// at() throws on a short reply. Bytes 01 9C give 1 * 256 + 156 = 412.
uint16_t ReadBe16(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<uint16_t>(bytes.at(offset) << 8 | bytes.at(offset + 1));
}

uint32_t ReadBe32(const std::vector<uint8_t>& bytes, size_t offset) {
  // Widened before shifting, as a top byte of 0x80 or more would not fit a signed int.
  return uint32_t{bytes.at(offset)} << 24 | uint32_t{bytes.at(offset + 1)} << 16 |
         uint32_t{bytes.at(offset + 2)} << 8 | uint32_t{bytes.at(offset + 3)};
}

float ReadBeFloat(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t bits = ReadBe32(bytes, offset);
  float value;
  // Copies the bit pattern instead of converting the number: 3F 80 00 00 becomes 1.0.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
