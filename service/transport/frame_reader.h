// Cuts a connection's byte stream into local frames, whatever pieces the bytes arrive in. Bytes
// are read from the socket in large reads into one buffer and each whole frame is handed out in
// place, so an upload's data goes from that buffer straight to its file. The header is judged
// as soon as it is there, so a refused opcode is never waited for.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/frame.h"

class FrameReader {
 public:
  // true when a frame with this header may be read.
  using Admit = std::function<bool(const MsgHeader& header)>;

  enum class Result {
    kNeedMore,  // the buffer holds no whole frame yet
    kFrame,     // Header() and Body() hold the next frame until the next Next or ReadFrom
    kRefused,   // admit said no: read nothing more from this stream
  };

  FrameReader();

  // One read from the socket into the buffer: the bytes read, 0 at the end of the stream, -1
  // on an error (errno; EAGAIN when nothing waits, ENOMEM when the buffer could not grow).
  ssize_t ReadFrom(int fd);
  Result Next(const Admit& admit);

  const MsgHeader& Header() const { return header_; }
  // The body: the header's length less the header, empty for a length of 8 or less.
  std::span<const uint8_t> Body() const { return body_; }
  size_t Buffered() const { return end_ - begin_; }
  // Whether the next frame, whole in the buffer already, has the opcode and id of the frame
  // handed out last.
  bool NextIsLikeLast() const;

 private:
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;  // the first byte not handed out
  size_t end_ = 0;    // the end of what was read
  size_t read_size_;  // grows while reads fill it, so a busy stream is read in large pieces
  MsgHeader header_;
  std::span<const uint8_t> body_;
};
