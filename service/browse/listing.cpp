#include "service/browse/listing.h"

#include <algorithm>

#include "common/wire.h"
#include "service/transfer/phone_path.h"

namespace {

constexpr size_t kPacketHeader = 20;
constexpr size_t kBatchBytes = 64 * 1024;

class ListingStream : public LinkStream {
 public:
  ListingStream(std::vector<FolderEntry> entries, const ListingFormat& format)
      : entries_(std::move(entries)), format_(format) {}

  bool Fill(StreamOutput& out, size_t budget) override {
    budget = std::min(budget, kBatchBytes);
    batch_.clear();
    while (next_ < entries_.size() && batch_.size() < budget) AppendPacket();
    if (!batch_.empty() && !out.Write(batch_)) return false;
    return next_ < entries_.size();
  }

 private:
  void AppendPacket() {
    const size_t lines = std::min(kLinesPerPacket, entries_.size() - next_);
    std::string text;
    for (size_t i = 0; i < lines; ++i) text += ListingLine(entries_[next_ + i]);
    next_ += lines;
    const size_t at = batch_.size();
    batch_.resize(at + kPacketHeader + text.size());
    uint8_t* packet = batch_.data() + at;
    PutU16(packet, static_cast<uint16_t>(kPacketHeader + text.size()));
    PutU16(packet + 2, format_.opcode);
    PutU32(packet + 4, format_.id);
    PutU32(packet + 8, static_cast<uint32_t>(lines));
    const auto total = static_cast<uint32_t>(entries_.size());
    if (format_.total_little_endian)
      PutU32LE(packet + 12, total);
    else
      PutU32(packet + 12, total);
    std::copy(format_.mark.begin(), format_.mark.end(), packet + 16);
    std::copy(text.begin(), text.end(), packet + kPacketHeader);
  }

  std::vector<FolderEntry> entries_;
  ListingFormat format_;
  size_t next_ = 0;
  std::vector<uint8_t> batch_;
};

}  // namespace

std::string ListingLine(const FolderEntry& entry) {
  return entry.time + "\t" + std::to_string(entry.type) + "\t" +
         std::to_string(static_cast<unsigned long long>(entry.size)) + "\t" +
         ToPhoneText(entry.name) + "\r\n";
}

std::unique_ptr<LinkStream> MakeListingStream(std::vector<FolderEntry> entries,
                                              const ListingFormat& format) {
  return std::make_unique<ListingStream>(std::move(entries), format);
}
