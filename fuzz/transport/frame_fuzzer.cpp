// The local frame reader on any bytes a peer sends, in pieces of any size, with some opcodes
// refused: every frame handed out is the next piece of the stream, whole.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "service/transport/frame_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte sets how the bytes arrive (pieces of 1 to 256); an opcode whose low byte
  // equals the second is refused.
  const size_t step = static_cast<size_t>(data[0]) + 1;
  const uint8_t refused = data[1];
  const uint8_t* stream = data + 2;
  const size_t total = size - 2;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) std::abort();
  const FrameReader::Admit admit = [&](const MsgHeader& header) {
    return (header.opcode & 0xFF) != refused;
  };
  FrameReader reader;
  size_t sent = 0;
  size_t handed = 0;  // stream bytes handed out as frames
  bool done = false;
  bool like_last = false;  // the last frame said the next one, like it, is there whole
  MsgHeader last{};
  while (sent < total && !done) {
    const size_t piece = std::min(step, total - sent);
    if (write(pair[0], stream + sent, piece) != static_cast<ssize_t>(piece)) std::abort();
    sent += piece;
    while (reader.ReadFrom(pair[1]) > 0) {
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) std::abort();
    for (;;) {
      const FrameReader::Result result = reader.Next(admit);
      if (result == FrameReader::Result::kRefused) {
        if (like_last) std::abort();  // the same opcode was admitted just before
        done = true;  // the connection would close here
        break;
      }
      if (result == FrameReader::Result::kNeedMore) {
        if (like_last) std::abort();
        break;
      }
      if (like_last && (reader.Header().opcode != last.opcode || reader.Header().id != last.id))
        std::abort();
      last = reader.Header();
      like_last = reader.NextIsLikeLast();
      const size_t length = std::max<size_t>(reader.Header().length, kMsgHeaderSize);
      if ((reader.Header().opcode & 0xFF) == refused) std::abort();
      if (reader.Body().size() != length - kMsgHeaderSize) std::abort();
      if (handed + length > sent) std::abort();
      if (!std::equal(reader.Body().begin(), reader.Body().end(), stream + handed + kMsgHeaderSize))
        std::abort();
      handed += length;
    }
  }
  close(pair[0]);
  close(pair[1]);
  return 0;
}
