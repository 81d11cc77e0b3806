// Pictures for the thumbnail tests: JPEGs made, and thumbnails read back, with the libjpeg-turbo
// command-line tools (cjpeg, djpeg, rdjpgcom), BMPs written field by field; never with the code
// under test.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pictures {

using Bytes = std::vector<uint8_t>;
using Rgb = std::array<uint8_t, 3>;

// A JPEG of width x height made by cjpeg from the colours given (gray keeps one channel).
Bytes MakeJpeg(const std::string& dir, int width, int height,
               const std::function<Rgb(int x, int y)>& colour, bool gray = false);

struct Decoded {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 or 3
  Bytes pixels;
  Rgb At(int x, int y) const;
};
// Decoded by djpeg in full; none when djpeg finds the data incomplete or corrupt.
std::optional<Decoded> DecodeJpeg(const std::string& dir, const Bytes& jpeg);

struct Facts {
  int width = 0;
  int height = 0;
  std::vector<std::pair<std::string, std::string>> comments;  // "key\nvalue" entries, in order
};
// The size and comment entries rdjpgcom reports.
std::optional<Facts> ReadFacts(const std::string& dir, const Bytes& jpeg);

// A BMP written field by field. rows are top first: palette indexes for 1 to 8 bits, else
// 0xRRGGBB; they are stored bottom-up unless top_down, each padded to 4 bytes.
struct BmpFields {
  uint32_t header_size = 40;
  int bits = 24;
  std::vector<std::vector<uint32_t>> rows{};
  bool top_down = false;
  std::vector<Rgb> palette{};
  uint32_t colors_used = 0;
  uint32_t compression = 0;
  uint16_t planes = 1;
  bool masks = false;                 // three BGR masks after a 40-byte header
  std::optional<int32_t> width{};    // else the rows' width
  int64_t offset_shift = 0;           // added to the pixel data offset
  size_t cut = 0;                     // bytes taken off the end
};

Bytes MakeBmp(const BmpFields& fields);

}  // namespace pictures
