/*
 * Cuts a socket's byte stream into frames held in one growing buffer, with the unread bytes
 * between begin_ and end_. ReadFrom may move or reallocate the buffer, so a body handed out by
 * Next must be finished with before the next read.
 */
#include "service/transport/frame_reader.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

constexpr size_t kFirstReadSize = 4096;
constexpr size_t kLargestReadSize = 1024 * 1024;

}  // namespace

FrameReader::FrameReader() : read_size_(kFirstReadSize) {}

ssize_t FrameReader::ReadFrom(int fd) {
  if (begin_ == end_) begin_ = end_ = 0;
  // The frame begun in the buffer must fit whole behind its start.
  size_t frame = kMsgHeaderSize;
  if (Buffered() >= kMsgHeaderSize)
    frame = std::max<size_t>(DecodeMsgHeader(buffer_.data() + begin_).length, kMsgHeaderSize);
  // With 3000 bytes buffered of a 10000-byte frame and a read size of 4096, 7000 are wanted.
  const size_t want = std::max(read_size_, frame > Buffered() ? frame - Buffered() : 0);
  if (buffer_.size() - end_ < want && begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, Buffered());
    end_ -= begin_;
    begin_ = 0;
  }
  if (buffer_.size() - end_ < want) {
    try {
      buffer_.resize(end_ + want);
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      return -1;
    }
  }
  const size_t space = buffer_.size() - end_;
  ssize_t got;
  do {
    got = recv(fd, buffer_.data() + end_, space, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return got;
  end_ += static_cast<size_t>(got);
  // A read that filled the space suggests more is waiting, so the next one doubles, up to 1 MiB.
  if (static_cast<size_t>(got) == space) read_size_ = std::min(read_size_ * 2, kLargestReadSize);
  return got;
}

FrameReader::Result FrameReader::Next(const Admit& admit) {
  body_ = {};
  if (Buffered() < kMsgHeaderSize) return Result::kNeedMore;
  const uint8_t* start = buffer_.data() + begin_;
  header_ = DecodeMsgHeader(start);
  // Asked before the body is complete, so a frame can be refused before ReadFrom makes room for
  // its announced length. The same header is asked about again after kNeedMore.
  if (!admit(header_)) return Result::kRefused;
  const size_t frame = std::max<size_t>(header_.length, kMsgHeaderSize);
  if (Buffered() < frame) return Result::kNeedMore;
  // No body is an empty view without data, as handlers are told.
  if (frame > kMsgHeaderSize) body_ = {start + kMsgHeaderSize, frame - kMsgHeaderSize};
  begin_ += frame;
  return Result::kFrame;
}

bool FrameReader::NextIsLikeLast() const {
  if (Buffered() < kMsgHeaderSize) return false;
  const MsgHeader next = DecodeMsgHeader(buffer_.data() + begin_);
  // The following frame must be here whole, since another read could move the data of the last
  // one.
  return next.opcode == header_.opcode && next.id == header_.id &&
         Buffered() >= std::max<size_t>(next.length, kMsgHeaderSize);
}
