// Our reader of Windows BMP pictures: palette pictures of 1, 4 and 8 bits, 24 and 32 bits
// (32 bits plain or with the usual BGR masks; the fourth byte is ignored), bottom-up or top-down.
// Every header field the pixels depend on is checked against the file before a pixel is read;
// compressed and other layouts are refused.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "service/thumb/jpeg_codec.h"

// Where a picture's bytes come from: its size, and a reader of the bytes at an offset (false
// when they are not all there).
struct ByteSource {
  uint64_t size = 0;
  std::function<bool(uint64_t offset, std::span<uint8_t> out)> read;
};
ByteSource MemorySource(std::span<const uint8_t> bytes);
// An open file read with pread; the size is taken at the start.
ByteSource FileSource(int fd);

struct BmpLayout {
  int width = 0;
  int height = 0;  // rows, top-down or not
  bool top_down = false;
  int bits = 0;    // 1, 4, 8, 24 or 32
  uint64_t data_offset = 0;
  uint64_t stride = 0;  // bytes per stored row, padded to 4
  std::vector<std::array<uint8_t, 3>> palette;  // RGB
};

// The layout of a BMP picture, or none when it is not one we read (or lies about its size).
std::optional<BmpLayout> ReadBmpLayout(const ByteSource& source);

// Reads row y (0 is the top) as RGB into rgb (width * 3 bytes); raw is scratch space. False
// when the row cannot be read or a palette index is out of the palette.
bool ReadBmpRow(const ByteSource& source, const BmpLayout& layout, int y,
                std::vector<uint8_t>& raw, uint8_t* rgb);

// A thumbnail of exactly width x height (after ClampSide) of a BMP picture; none when its rows
// need more memory than a decoder may take, or once stop is requested.
std::optional<std::vector<uint8_t>> BmpThumbnail(const ByteSource& source, int width, int height,
                                                 const PictureFacts& facts,
                                                 std::stop_token stop = {});
