/*
 * Turns folder entries into text lines and sends them as packets, a batch at a time.
 * ListingLines::Add gathers the lines in one buffer, MakeListingStream moves that buffer into a
 * ListingStream, and repeated Fill calls drain it. The position in next_ is the only state that
 * changes between batches.
 */
#include "service/browse/listing.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>

#include "common/frame.h"
#include "common/wire.h"
#include "service/transfer/output_blocks.h"
#include "service/transfer/phone_path.h"

namespace {

constexpr size_t kPacketHeader = 20;
// A batch fills most of one output block; its last packet (at most a frame) may pass the budget.
constexpr size_t kBatchBytes = kOutputBlockSize - kMaxFrameSize;

void AppendNumber(std::string& text, uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

class ListingStream : public LinkStream {
 public:
  ListingStream(ListingLines lines, const ListingFormat& format)
      : lines_(std::move(lines)), format_(format) {}

  bool Fill(StreamOutput& out, size_t budget) override {
    budget = std::min(budget, kBatchBytes);
    // Whole packets up to the budget (the last one may pass it), written in place.
    size_t bytes = 0;
    // The measuring pass moves only this copy, so a refused Reserve leaves next_ where it was and
    // no line is skipped.
    size_t end = next_;
    while (end < lines_.size() && bytes < budget) {
      // Must cut packets exactly as PutPacket does, since Reserve gets the size computed here: ten
      // lines give packets of 4, 4 and 2.
      const size_t stop = std::min(end + kLinesPerPacket, lines_.size());
      bytes += kPacketHeader;
      for (; end < stop; ++end) bytes += lines_.Line(end).size();
    }
    // Nothing left, an empty listing or a zero budget: no packet is written at all.
    if (bytes == 0) return false;
    uint8_t* at = out.Reserve(bytes);
    if (!at) return false;
    while (next_ < end) at = PutPacket(at);
    if (!out.Commit(bytes)) return false;
    return next_ < lines_.size();
  }

 private:
  // Writes the next packet at the given address and returns the address just past it, where the
  // following one starts.
  uint8_t* PutPacket(uint8_t* packet) {
    const size_t lines = std::min(kLinesPerPacket, lines_.size() - next_);
    uint8_t* text = packet + kPacketHeader;
    for (size_t i = 0; i < lines; ++i) {
      const std::string_view line = lines_.Line(next_ + i);
      std::memcpy(text, line.data(), line.size());
      text += line.size();
    }
    next_ += lines;
    // The length includes the header: 100 bytes of text give 120.
    PutU16(packet, static_cast<uint16_t>(text - packet));
    PutU16(packet + 2, format_.opcode);
    PutU32(packet + 4, format_.id);
    PutU32(packet + 8, static_cast<uint32_t>(lines));
    const auto total = static_cast<uint32_t>(lines_.size());
    if (format_.total_little_endian)
      PutU32LE(packet + 12, total);
    else
      PutU32(packet + 12, total);
    std::copy(format_.mark.begin(), format_.mark.end(), packet + 16);
    return text;
  }

  ListingLines lines_;
  ListingFormat format_;
  size_t next_ = 0;
};

}  // namespace

void ListingLines::Add(int type, uint64_t size, std::string_view time, const std::string& name) {
  const size_t at = text_.size();
  text_ += time;
  text_ += '\t';
  AppendNumber(text_, static_cast<uint64_t>(type));
  text_ += '\t';
  AppendNumber(text_, size);
  text_ += '\t';
  text_ += ToPhoneText(name);
  text_ += "\r\n";
  // Spans are 32-bit: a text beyond 4 GiB is refused like memory that ran out.
  if (text_.size() > std::numeric_limits<uint32_t>::max()) {
    // Cuts the unfinished line off again; no span points to it yet, so the earlier lines stay
    // readable.
    text_.resize(at);
    throw std::bad_alloc();
  }
  (type == 0 ? folders_ : files_)
      .push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(text_.size() - at)});
}

std::string_view ListingLines::Line(size_t i) const {
  const Span& span = i < folders_.size() ? folders_[i] : files_[i - folders_.size()];
  // The view points into text_, so a later Add may invalidate it.
  return std::string_view(text_).substr(span.at, span.size);
}

std::unique_ptr<LinkStream> MakeListingStream(ListingLines lines, const ListingFormat& format) {
  return std::make_unique<ListingStream>(std::move(lines), format);
}
