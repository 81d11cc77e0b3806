// Cuts a connection's byte stream into local frames, whatever pieces the bytes arrive in. The
// header is judged before a single body byte is read, so a refused opcode costs no body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/frame.h"

class FrameReader {
 public:
  // Copies up to size bytes of the stream into out; the count (0: nothing more for now).
  using Source = std::function<size_t(uint8_t* out, size_t size)>;
  // true when a frame with this header may be read.
  using Admit = std::function<bool(const MsgHeader& header)>;

  enum class Result {
    kNeedMore,  // the stream holds no whole frame yet
    kFrame,     // Header() and Body() hold the next frame until the next call
    kRefused,   // admit said no: read nothing more from this stream
    kNoMemory,  // the body could not be held
  };

  Result Next(const Source& source, const Admit& admit);

  // Between frames: no byte of the next frame has been taken yet.
  bool AtFrameStart() const {
    return !reading_body_ && (header_read_ == 0 || header_read_ == kMsgHeaderSize);
  }
  const MsgHeader& Header() const { return header_; }
  // The body: the header's length less the header, empty for a length of 8 or less.
  std::span<const uint8_t> Body() const { return body_; }

 private:
  bool reading_body_ = false;
  uint8_t header_bytes_[kMsgHeaderSize] = {};
  size_t header_read_ = 0;
  MsgHeader header_;
  std::vector<uint8_t> body_;
  size_t body_read_ = 0;
};
