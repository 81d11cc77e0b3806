// Folder listings as a phone reads them: one text line per entry, sent in packets of up to four
// lines that each carry the total number of lines.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/db/shared_path.h"
#include "service/transfer/link_stream.h"

inline constexpr size_t kLinesPerPacket = 4;

struct ListingFormat {
  uint16_t opcode = 0;
  uint32_t id = 0;
  std::array<uint8_t, 4> mark{};  // bytes 16-19 of every packet
  bool total_little_endian = false;
};

// "time\ttype\tsize\tname\r\n", the name in UTF-8 (unchanged for "en").
std::string ListingLine(const FolderEntry& entry);

// The packets of a listing, built a batch at a time as the link takes them.
std::unique_ptr<LinkStream> MakeListingStream(std::vector<FolderEntry> entries,
                                              const ListingFormat& format);

inline size_t PacketCount(size_t lines) { return (lines + kLinesPerPacket - 1) / kLinesPerPacket; }
