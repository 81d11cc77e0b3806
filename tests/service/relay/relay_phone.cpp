#include "tests/service/relay/relay_phone.h"

#include <algorithm>

#include "tests/support/child_process.h"
#include "tests/support/tcp_client.h"

using phone::Be16;
using phone::Be32;
using phone::Bytes;

// Only a reference to the server is kept, so the server must outlive the phone.
RelayPhone::RelayPhone(FakeDeviceServer& server, std::string id)
    : server_(server), id_(std::move(id)) {}

bool RelayPhone::Send(uint16_t opcode, uint32_t id, const Bytes& body,
                      const std::vector<size_t>& pieces) {
  return server_.RelaySend(id_, MakeFrame(opcode, id, body), pieces);
}

// Frames for other phones are stepped over for good, which is harmless because each phone has its
// own position. Later frames for this phone stay unread until the next call. On timeout the result
// is empty.
std::optional<Bytes> RelayPhone::NextFrame(std::chrono::milliseconds timeout) {
  std::optional<Bytes> found;
  WaitFor(
      [&] {
        auto frames = server_.RelayFrames();
        while (frames_read_ < frames.size()) {
          const auto& frame = frames[frames_read_++];
          if (frame.requester_id == id_) {
            found = frame.inner;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

// A frame that does arrive is used up by this check and will not be returned by a later NextFrame.
bool RelayPhone::NoFrameWithin(std::chrono::milliseconds timeout) {
  return !NextFrame(timeout).has_value();
}

std::vector<Bytes> RelayPhone::NewPushes() {
  std::vector<Bytes> out;
  auto pushes = server_.Pushes();
  // A push the server did not take never reaches the phone.
  for (; pushes_read_ < pushes.size(); ++pushes_read_)
    if (pushes[pushes_read_].requester_id == id_ && pushes[pushes_read_].answered == 0)
      out.push_back(pushes[pushes_read_].inner);
  return out;
}

std::optional<phone::Offer> RelayPhone::RequestDownload(uint32_t id, const std::string& path) {
  if (!Send(0x0004, id, phone::DownloadBody(path))) return std::nullopt;
  return phone::ReadOffer(NextFrame(), id);
}

std::optional<phone::Received> RelayPhone::AllowDownload(uint32_t id, uint32_t offset) {
  if (!Send(0x0005, id, phone::AllowBody(offset))) return std::nullopt;
  phone::Received received;
  bool over = false, bad = false;
  WaitFor(
      [&] {
        for (const Bytes& packet : NewPushes()) {
          // The length field must equal the packet's real size and the id must be the one asked
          // for. Anything that comes after the closing packet also counts as bad.
          if (over || packet.size() < 12 || Be32(packet, 4) != id ||
              Be16(packet, 0) != packet.size()) {
            bad = true;
            continue;
          }
          // The closing packet is 12 bytes with its status in byte 8. Data packets have 20 bytes
          // before the data, so one of 1044 bytes adds 1024, and one without data is refused.
          if (Be16(packet, 2) == 0x1003 && packet.size() == 12) {
            received.status = static_cast<char>(packet[8]);
            over = true;
          } else if (Be16(packet, 2) == 0x1002 && packet.size() > 20) {
            received.numbers.push_back(Be32(packet, 8));
            received.largest = std::max(received.largest, packet.size() - 20);
            received.sizes.push_back(packet.size() - 20);
            received.data.insert(received.data.end(), packet.begin() + 20, packet.end());
          } else {
            bad = true;
          }
        }
        return over || bad;
      },
      std::chrono::seconds(60));
  // Data gathered so far is given up unless the closing packet came and no packet was bad.
  if (!over || bad) return std::nullopt;
  return received;
}

std::optional<phone::UploadAnswer> RelayPhone::Announce(uint32_t id, uint32_t size,
                                                        const phone::Digest& fingerprint,
                                                        const std::string& path) {
  if (!Send(0x0001, id, phone::AnnounceBody(size, fingerprint, path))) return std::nullopt;
  return phone::ReadUploadAnswer(NextFrame(), id);
}

// Splits the data into frames of at most frame_data bytes, which must be above zero for the loop
// to advance: 2500 bytes at 1024 give 1024, 1024 and 452. Each body starts with 12 zero bytes.
// Empty data queues the closing frame alone.
void RelayPhone::QueueUpload(uint32_t id, const Bytes& data, bool finished, size_t frame_data) {
  for (size_t at = 0; at < data.size(); at += frame_data) {
    size_t n = std::min(frame_data, data.size() - at);
    Bytes body(12 + n, 0);
    std::copy_n(data.begin() + static_cast<ptrdiff_t>(at), n, body.begin() + 12);
    server_.QueueUpload(MakeFrame(0x0002, id, body));
  }
  server_.QueueUpload(MakeFrame(0x0003, id, Bytes{static_cast<uint8_t>(finished ? 0 : 1), 0, 0, 0}));
}

std::optional<phone::Listing> RelayPhone::ListFolder(uint32_t id, const std::string& path,
                                                     bool new_format) {
  if (!Send(0x2003, id, phone::ListBody(path, new_format))) return std::nullopt;
  // The reader gets a function instead of one frame, so it can fetch as many as it needs, each
  // with NextFrame's default timeout.
  return phone::ReadListing([this] { return NextFrame(); }, !new_format);
}
