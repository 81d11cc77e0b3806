#include "service/transport/frame_reader.h"

#include <new>

FrameReader::Result FrameReader::Next(const Source& source, const Admit& admit) {
  if (!reading_body_ && header_read_ == kMsgHeaderSize) {
    // The frame handed out last is done with.
    header_read_ = 0;
    body_.clear();
  }
  if (!reading_body_) {
    header_read_ += source(header_bytes_ + header_read_, kMsgHeaderSize - header_read_);
    if (header_read_ < kMsgHeaderSize) return Result::kNeedMore;
    header_ = DecodeMsgHeader(header_bytes_);
    if (!admit(header_)) return Result::kRefused;
    const size_t length = header_.length;
    try {
      body_.assign(length > kMsgHeaderSize ? length - kMsgHeaderSize : 0, 0);
    } catch (const std::bad_alloc&) {
      return Result::kNoMemory;
    }
    body_read_ = 0;
    reading_body_ = true;
  }
  if (body_read_ < body_.size()) {
    body_read_ += source(body_.data() + body_read_, body_.size() - body_read_);
    if (body_read_ < body_.size()) return Result::kNeedMore;
  }
  reading_body_ = false;
  return Result::kFrame;
}
