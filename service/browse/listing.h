// Folder listings as a phone reads them: one text line per entry, sent in packets of up to four
// lines that each carry the total number of lines.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/transfer/link_stream.h"

inline constexpr size_t kLinesPerPacket = 4;

struct ListingFormat {
  uint16_t opcode = 0;
  uint32_t id = 0;
  std::array<uint8_t, 4> mark{};  // bytes 16-19 of every packet
  bool total_little_endian = false;
};

// A listing kept as the text of its lines ("time\ttype\tsize\tname\r\n", the name in UTF-8,
// unchanged for "en"), one buffer for all: a long folder takes a few bytes per entry beyond
// its text. Folder lines come first, then file lines, each group in the order added.
class ListingLines {
 public:
  // name in the default encoding; type 0 folder, 1 file.
  void Add(int type, uint64_t size, std::string_view time, const std::string& name);
  size_t size() const { return folders_.size() + files_.size(); }
  bool empty() const { return size() == 0; }
  // Line i in listing order, with its "\r\n".
  std::string_view Line(size_t i) const;

 private:
  struct Span {
    uint32_t at;
    uint32_t size;
  };
  std::string text_;  // in the order added
  std::vector<Span> folders_;
  std::vector<Span> files_;
};

// The packets of a listing, built a batch at a time as the link takes them.
std::unique_ptr<LinkStream> MakeListingStream(ListingLines lines, const ListingFormat& format);

inline size_t PacketCount(size_t lines) { return (lines + kLinesPerPacket - 1) / kLinesPerPacket; }
