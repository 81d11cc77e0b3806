/*
 * Drives file transfers, folder listings and digest requests as a phone would, and decodes the
 * replies into plain structs. The body builders lay out fixed-size, zero-filled records, the
 * client wraps them in frames, and the Read functions check size, id or length before taking
 * fields. A download is RequestDownload followed by AllowDownload under the same id; an upload is
 * Announce, SendData, then EndUpload. SampledMd5 works out a file's digest with shell tools, as a
 * value to compare with.
 */
#include "tests/support/phone_transfer_client.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace phone {

namespace {

void PutBe32(Bytes& b, size_t at, uint32_t v) {
  // Shifts by 24, 16, 8 and 0, so 258 is stored as 00 00 01 02.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A text field: the text, NUL-padded; no terminator when it fills the field.
void PutField(Bytes& b, size_t at, size_t width, const std::string& text) {
  std::copy_n(text.begin(), std::min(width, text.size()), b.begin() + at);
}

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  // A quote can't be escaped inside single quotes, so the string is closed, an escaped quote added
  // and the string reopened: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

uint16_t Be16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) << 8 | b.at(at + 1)); }

uint32_t Be32(const Bytes& b, size_t at) {
  return uint32_t{b.at(at)} << 24 | uint32_t{b.at(at + 1)} << 16 | uint32_t{b.at(at + 2)} << 8 |
         b.at(at + 3);
}

// Bytes 05 00 00 00 give 5 here but 83886080 through Be32, which is how a listing's total shows
// its byte order.
uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t{b.at(at + 3)} << 24 | uint32_t{b.at(at + 2)} << 16 |
         uint32_t{b.at(at + 1)} << 8 | b.at(at);
}

Bytes DeviceLoginBody(const std::string& account, const std::string& password) {
  Bytes body(256, 0);
  PutField(body, 0, 32, account);
  PutField(body, 32, 32, password);
  PutField(body, 64, 64, "test phone");
  return body;
}

// Byte 0 stays zero and the path starts at byte 1. It is cut at 254 bytes, so a NUL always follows
// it.
Bytes DownloadBody(const std::string& path) {
  Bytes body(356, 0);
  PutField(body, 1, 254, path);
  return body;
}

Bytes AllowBody(uint32_t offset) {
  Bytes body(4, 0);
  PutBe32(body, 0, offset);
  return body;
}

// Size at 0, fingerprint at 8 to 23, path from 25; the bytes between them stay zero.
Bytes AnnounceBody(uint32_t size, const Digest& fingerprint, const std::string& path) {
  Bytes body(380, 0);
  PutBe32(body, 0, size);
  std::copy(fingerprint.begin(), fingerprint.end(), body.begin() + 8);
  PutField(body, 25, 254, path);
  return body;
}

Bytes ListBody(const std::string& path, bool new_format) {
  Bytes body(356, 0);
  PutField(body, 1, 254, path);
  // The flag is the character '1', not the number 1, and sits just past the path field and its
  // NUL.
  if (new_format) body[256] = '1';
  return body;
}

// Unlike the download and list bodies, the path starts at byte 0 here and may take 255 bytes.
Bytes Md5Body(const std::string& path) {
  Bytes body(320, 0);
  PutField(body, 0, 255, path);
  return body;
}

Bytes MediaRootBody(uint32_t media_type) {
  Bytes body(320, 0);
  PutBe32(body, 0, media_type);
  return body;
}

// The media type is a single byte here, while MediaRootBody writes it as four.
Bytes MediaListBody(uint8_t media_type, const std::string& path) {
  Bytes body(320, 0);
  body[0] = media_type;
  PutField(body, 1, 254, path);
  return body;
}

PhoneTransferClient::PhoneTransferClient(int port, const std::string& bind_address)
    : tcp_(port, bind_address) {}

bool PhoneTransferClient::Send(uint16_t opcode, uint32_t id, const Bytes& body) {
  return tcp_.Send(MakeFrame(opcode, id, body));
}

std::optional<Bytes> PhoneTransferClient::RecvFrame(std::chrono::milliseconds timeout) {
  return tcp_.RecvFrame(timeout);
}

std::optional<uint16_t> PhoneTransferClient::DeviceLogin(const std::string& account,
                                                         const std::string& password) {
  if (!Send(0x0008, 0, DeviceLoginBody(account, password))) return std::nullopt;
  auto reply = RecvFrame();
  if (!reply || reply->size() != 12 || Be16(*reply, 2) != 0x0008) return std::nullopt;
  return Be16(*reply, 8);
}

// A refusal is also a valid Offer, so callers must look at opcode: 0x1004 fills size, packets and
// digest, 0x1012 only error. Another opcode, or a size that doesn't fit the opcode, gives nullopt.
std::optional<Offer> ReadOffer(const std::optional<Bytes>& reply, uint32_t id) {
  if (!reply || reply->size() < 8 || Be32(*reply, 4) != id) return std::nullopt;
  Offer offer;
  offer.opcode = Be16(*reply, 2);
  if (offer.opcode == 0x1004 && reply->size() == 64) {
    offer.size = Be32(*reply, 8);
    offer.packets = Be32(*reply, 12);
    std::copy_n(reply->begin() + 16, 16, offer.digest.begin());
  } else if (offer.opcode == 0x1012 && reply->size() == 266) {
    offer.error = Be16(*reply, 8);
  } else {
    return std::nullopt;
  }
  return offer;
}

// Accepts two shapes as ReadOffer does: 0x1001 carries the offset, 0x1011 an error.
std::optional<UploadAnswer> ReadUploadAnswer(const std::optional<Bytes>& reply, uint32_t id) {
  if (!reply || reply->size() < 8 || Be32(*reply, 4) != id) return std::nullopt;
  UploadAnswer answer;
  answer.opcode = Be16(*reply, 2);
  if (answer.opcode == 0x1001 && reply->size() == 12)
    answer.offset = Be32(*reply, 8);
  else if (answer.opcode == 0x1011 && reply->size() == 266)
    answer.error = Be16(*reply, 8);
  else
    return std::nullopt;
  return answer;
}

// Reads frames until the lines gathered reach the total stated in the latest one, so a total of 0
// ends after one frame. Counts, both readings of the total and the marks are kept per frame for
// the test to inspect.
std::optional<Listing> ReadListing(const std::function<std::optional<Bytes>()>& next_frame,
                                   bool total_little_endian) {
  Listing listing;
  uint32_t total = 0;
  do {
    auto frame = next_frame();
    // Twenty bytes are the 8-byte header, line count, total and 4-byte mark; the text follows.
    if (!frame || frame->size() < 20 || Be16(*frame, 0) != frame->size()) return std::nullopt;
    listing.opcode = Be16(*frame, 2);
    if (frame->size() == 368 || frame->size() == 332) {
      // A frame with lines can happen to have one of these sizes too, so only an all-zero body
      // counts as the empty-folder answer.
      if (std::all_of(frame->begin() + 8, frame->end(), [](uint8_t b) { return b == 0; })) {
        listing.empty_size = frame->size();
        return listing;
      }
    }
    uint32_t count = Be32(*frame, 8);
    listing.lines_per_packet.push_back(count);
    listing.totals.push_back(Be32(*frame, 12));
    listing.totals_le.push_back(Le32(*frame, 12));
    listing.marks.emplace_back(frame->begin() + 16, frame->begin() + 20);
    std::string text(frame->begin() + 20, frame->end());
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find("\r\n", at);
      // Lines may not span frames; a tail without its line end fails the whole listing. With
      // "a\r\nb\r\n", at goes 0, 3, 6 and two lines result.
      if (end == std::string::npos) return std::nullopt;
      listing.lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    total = total_little_endian ? listing.totals_le.back() : listing.totals.back();
  } while (listing.lines.size() < total);
  return listing;
}

std::optional<Offer> PhoneTransferClient::RequestDownload(uint32_t id, const std::string& path) {
  if (!Send(0x0004, id, DownloadBody(path))) return std::nullopt;
  return ReadOffer(RecvFrame(), id);
}

// Collects 0x1002 data frames until 0x1003 brings the closing status. A foreign id, another opcode
// or a silent connection gives nullopt, and the data gathered so far is dropped.
std::optional<Received> PhoneTransferClient::AllowDownload(uint32_t id, uint32_t offset) {
  if (!Send(0x0005, id, AllowBody(offset))) return std::nullopt;
  Received received;
  for (;;) {
    auto frame = RecvFrame();
    if (!frame) return std::nullopt;
    uint16_t opcode = Be16(*frame, 2);
    if (Be32(*frame, 4) != id) return std::nullopt;
    if (opcode == 0x1003) {
      if (frame->size() != 12) return std::nullopt;
      received.status = static_cast<char>((*frame)[8]);
      return received;
    }
    if (opcode != 0x1002 || frame->size() < 20) return std::nullopt;
    received.numbers.push_back(Be32(*frame, 8));
    // Data starts after the 8-byte header and 12 further bytes, the first four of which are the
    // packet number.
    received.largest = std::max(received.largest, frame->size() - 20);
    received.sizes.push_back(frame->size() - 20);
    received.data.insert(received.data.end(), frame->begin() + 20, frame->end());
  }
}

std::optional<UploadAnswer> PhoneTransferClient::Announce(uint32_t id, uint32_t size,
                                                          const Digest& fingerprint,
                                                          const std::string& path) {
  if (!Send(0x0001, id, AnnounceBody(size, fingerprint, path))) return std::nullopt;
  return ReadUploadAnswer(RecvFrame(), id);
}

// Cuts data into frames of at most frame_data bytes, which must be above zero or the loop would
// not advance. Ten bytes with frame_data 4 go out as 4, 4 and 2, each behind 12 zero bytes.
bool PhoneTransferClient::SendData(uint32_t id, const Bytes& data, size_t frame_data) {
  Bytes stream;
  for (size_t at = 0; at < data.size(); at += frame_data) {
    size_t n = std::min(frame_data, data.size() - at);
    Bytes body(12 + n, 0);
    std::copy_n(data.begin() + static_cast<ptrdiff_t>(at), n, body.begin() + 12);
    Bytes frame = MakeFrame(0x0002, id, body);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  // Sent in one go, so the frames reach the stream back to back.
  return tcp_.Send(stream);
}

bool PhoneTransferClient::EndUpload(uint32_t id, bool finished) {
  // The flag is inverted on the wire: 0 means finished, 1 not finished.
  return Send(0x0003, id, Bytes{static_cast<uint8_t>(finished ? 0 : 1), 0, 0, 0});
}

std::optional<Listing> PhoneTransferClient::ReadListing(bool total_little_endian) {
  // The qualifier is needed because the member of the same name hides the free function.
  return phone::ReadListing([this] { return RecvFrame(); }, total_little_endian);
}

std::optional<Listing> PhoneTransferClient::ListFolder(uint32_t id, const std::string& path,
                                                       bool new_format) {
  if (!Send(0x2003, id, ListBody(path, new_format))) return std::nullopt;
  // The old format's total is read as little-endian, the new one's as big-endian.
  return ReadListing(!new_format);
}

std::optional<Md5Answer> PhoneTransferClient::RequestMd5(uint32_t id, const std::string& path) {
  if (!Send(0x0103, id, Md5Body(path))) return std::nullopt;
  auto reply = RecvFrame();
  if (!reply || reply->size() != 88) return std::nullopt;
  Md5Answer answer;
  // The opcode isn't checked here but handed back, together with the failed byte, for the test to
  // judge.
  answer.opcode = Be16(*reply, 2);
  answer.size = reply->size();
  std::copy_n(reply->begin() + 8, 16, answer.digest.begin());
  answer.failed = (*reply)[24];
  return answer;
}

// Files up to 51200 bytes are hashed whole, larger ones by their first and last 25600 bytes. For
// 60000 bytes that is 0 to 25599 and 34400 to 59999. Throws when the file or the digest can't be
// had.
Digest SampledMd5(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("no file " + path);
  std::string q = ShellQuote(path);
  std::string cmd = st.st_size <= 51200
                        ? "md5sum < " + q
                        : "( head -c 25600 " + q + "; tail -c 25600 " + q + " ) | md5sum";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) throw std::runtime_error("md5sum failed");
  char hex[33] = {};
  size_t n = fread(hex, 1, 32, pipe);
  pclose(pipe);
  // popen succeeds even if the command then fails, so a short read is what reveals it.
  if (n != 32) throw std::runtime_error("md5sum gave no digest");
  Digest digest{};
  for (size_t i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  return digest;
}

}  // namespace phone
