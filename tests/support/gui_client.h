// A stand-in for the GUI program: Show frames to the service's local port from a loopback
// address (127.0.0.1 unless told), one connection per request as the GUI makes them. Frames are
// built and read byte by byte (u16 length, u16 opcode, u32 id, big-endian), without the
// service's codec.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class GuiClient {
 public:
  explicit GuiClient(int port, const std::string& bind_address = "127.0.0.1");

  struct Answer {
    bool closed = false;                        // closed by the service before the marker
    std::optional<std::vector<uint8_t>> reply;  // the first reply frame, header included
    std::vector<std::vector<uint8_t>> replies;  // every reply frame before the marker's
  };

  // Sends frame as it stands on a new connection, followed by a Show_GetSysType marker. The
  // service answers the frames of a connection in order, so when the marker's reply comes
  // first the frame got none.
  Answer Send(const std::vector<uint8_t>& frame) const;
  Answer Ask(uint16_t opcode, const std::vector<uint8_t>& body = {}, uint32_t id = 0) const;
  // The body of the reply; nullopt when there was none.
  std::optional<std::vector<uint8_t>> Body(uint16_t opcode,
                                           const std::vector<uint8_t>& body = {}) const;
  // The u32 a 12-byte reply carries; nullopt without such a reply.
  std::optional<uint32_t> Code(uint16_t opcode, const std::vector<uint8_t>& body = {}) const;

  // The GUI's log-on frame: 71 bytes, the account and the password hash in two 32-byte fields
  // of which the last byte is not sent.
  static std::vector<uint8_t> LogOnFrame(const std::string& account, const std::string& hash);

 private:
  int port_;
  std::string bind_address_;
};
