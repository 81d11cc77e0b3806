// A phone that reaches the PC only through the stand-in relay: its requests go out as relayed
// frames of the stand-in device server, replies come back as relayed frames addressed to it,
// download packets as pushes, and upload data waits at the server for the PC's fetch. Frames are
// built and read byte by byte from the protocol tables.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_device_server.h"
#include "tests/support/phone_transfer_client.h"

class RelayPhone {
 public:
  explicit RelayPhone(FakeDeviceServer& server, std::string id = "relay-phone-0001");

  const std::string& Id() const { return id_; }

  // Sends a local frame through the relay; pieces as FakeDeviceServer::RelaySend.
  bool Send(uint16_t opcode, uint32_t id, const phone::Bytes& body,
            const std::vector<size_t>& pieces = {});
  // The next relayed frame for this phone (its local frame), in arrival order.
  std::optional<phone::Bytes> NextFrame(
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when no further frame for this phone arrived within timeout.
  bool NoFrameWithin(std::chrono::milliseconds timeout);

  std::optional<phone::Offer> RequestDownload(uint32_t id, const std::string& path);
  // Allows the download and reads the pushes for it up to the download-over message.
  std::optional<phone::Received> AllowDownload(uint32_t id, uint32_t offset);
  // The pushes for this phone that the server took and that were not read yet.
  std::vector<phone::Bytes> NewPushes();

  std::optional<phone::UploadAnswer> Announce(uint32_t id, uint32_t size,
                                              const phone::Digest& fingerprint,
                                              const std::string& path);
  // Puts data frames (at most frame_data bytes each) and the end frame at the server.
  void QueueUpload(uint32_t id, const phone::Bytes& data, bool finished,
                   size_t frame_data = 1000);

  std::optional<phone::Listing> ListFolder(uint32_t id, const std::string& path, bool new_format);

 private:
  FakeDeviceServer& server_;
  std::string id_;
  size_t frames_read_ = 0;  // of the server's relayed frames (every phone's)
  size_t pushes_read_ = 0;
};
