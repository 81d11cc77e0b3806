// A phone on the LAN for transfer tests: device login, downloads, uploads, folder listings,
// media lists and fingerprints over one TCP connection to the service. Every request and reply
// is built and read byte by byte from the protocol tables, not with the service's codec.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/tcp_client.h"

namespace phone {

using Bytes = std::vector<uint8_t>;
using Digest = std::array<uint8_t, 16>;

uint16_t Be16(const Bytes& b, size_t at);
uint32_t Be32(const Bytes& b, size_t at);
uint32_t Le32(const Bytes& b, size_t at);

// Request bodies.
Bytes DeviceLoginBody(const std::string& account, const std::string& password);  // 256
Bytes DownloadBody(const std::string& path);                                      // 356
Bytes AllowBody(uint32_t offset);                                                 // 4
Bytes AnnounceBody(uint32_t size, const Digest& fingerprint, const std::string& path);  // 380
Bytes ListBody(const std::string& path, bool new_format);                         // 356
Bytes Md5Body(const std::string& path);                                           // 320
Bytes MediaRootBody(uint32_t media_type);                                         // 320
Bytes MediaListBody(uint8_t media_type, const std::string& path);                 // 320

struct Offer {
  uint16_t opcode = 0;  // 0x1004, or 0x1012 for an error
  uint32_t size = 0;
  uint32_t packets = 0;
  Digest digest{};
  uint16_t error = 0;
};

struct Received {
  std::vector<uint32_t> numbers;  // packet numbers in arrival order
  size_t largest = 0;             // most data bytes in one packet
  std::vector<size_t> sizes;      // data bytes of each packet in arrival order
  Bytes data;
  char status = 0;                // of the download-over message; 0 when none came
};

struct UploadAnswer {
  uint16_t opcode = 0;  // 0x1001, or 0x1011 for an error
  uint32_t offset = 0;
  uint16_t error = 0;
};

struct Listing {
  uint16_t opcode = 0;
  size_t empty_size = 0;  // length of an empty reply, 0 when packets came
  std::vector<uint32_t> lines_per_packet;
  std::vector<uint32_t> totals;  // as read in network order
  std::vector<uint32_t> totals_le;
  std::vector<Bytes> marks;
  std::vector<std::string> lines;
};

struct Md5Answer {
  uint16_t opcode = 0;
  Digest digest{};
  uint8_t failed = 0;
  size_t size = 0;
};

// Readers of the phone's replies, whatever way the frames came.
std::optional<Offer> ReadOffer(const std::optional<Bytes>& reply, uint32_t id);
std::optional<UploadAnswer> ReadUploadAnswer(const std::optional<Bytes>& reply, uint32_t id);
// Reads the reply frames of a listing until every line arrived or an empty reply came.
std::optional<Listing> ReadListing(const std::function<std::optional<Bytes>()>& next_frame,
                                   bool total_little_endian);

class PhoneTransferClient {
 public:
  explicit PhoneTransferClient(int port, const std::string& bind_address = "127.0.0.1");

  bool Connected() const { return tcp_.Connected(); }
  TcpClient& Tcp() { return tcp_; }
  bool Send(uint16_t opcode, uint32_t id, const Bytes& body);
  std::optional<Bytes> RecvFrame(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Device login (opcode 8): the reply's result, or nullopt.
  std::optional<uint16_t> DeviceLogin(const std::string& account, const std::string& password);

  std::optional<Offer> RequestDownload(uint32_t id, const std::string& path);
  // Allows the download and reads the packets up to the download-over message.
  std::optional<Received> AllowDownload(uint32_t id, uint32_t offset);

  std::optional<UploadAnswer> Announce(uint32_t id, uint32_t size, const Digest& fingerprint,
                                       const std::string& path);
  // Data frames of at most frame_data bytes each.
  bool SendData(uint32_t id, const Bytes& data, size_t frame_data = 1000);
  bool EndUpload(uint32_t id, bool finished);

  // Reads the reply frames of a listing request until every line arrived or an empty reply.
  std::optional<Listing> ReadListing(bool total_little_endian = false);
  std::optional<Listing> ListFolder(uint32_t id, const std::string& path, bool new_format);
  std::optional<Md5Answer> RequestMd5(uint32_t id, const std::string& path);

 private:
  TcpClient tcp_;
};

// The file fingerprint the phone expects, computed here without the service's code: MD5 of the
// whole file up to 51200 bytes, else of its first and last 25600 bytes.
Digest SampledMd5(const std::string& path);

}  // namespace phone
