// The local frame reader on any bytes a peer sends, in pieces of any size, with some opcodes
// refused.
#include <algorithm>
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
  size_t arrived = 0;  // bytes the peer has sent so far
  size_t taken = 0;    // bytes the reader took
  const FrameReader::Source source = [&](uint8_t* out, size_t want) {
    const size_t n = std::min(want, arrived - taken);
    std::memcpy(out, stream + taken, n);
    taken += n;
    return n;
  };
  const FrameReader::Admit admit = [&](const MsgHeader& header) {
    return (header.opcode & 0xFF) != refused;
  };
  FrameReader reader;
  while (arrived < total) {
    arrived += std::min(step, total - arrived);
    for (;;) {
      const FrameReader::Result result = reader.Next(source, admit);
      if (result == FrameReader::Result::kRefused || result == FrameReader::Result::kNoMemory)
        return 0;  // the connection would close here
      if (result == FrameReader::Result::kNeedMore) break;
      const size_t length = reader.Header().length;
      if (reader.Body().size() != (length > kMsgHeaderSize ? length - kMsgHeaderSize : 0)) std::abort();
      if ((reader.Header().opcode & 0xFF) == refused || !reader.AtFrameStart()) std::abort();
    }
  }
  return 0;
}
