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

// A progressive JPEG made by cjpeg and jpegtran (the usual script: 10 scans in colour).
Bytes MakeProgressiveJpeg(const std::string& dir, int width, int height,
                          const std::function<Rgb(int x, int y)>& colour);

// A JPEG written field by field whose coefficients are all zero (a flat grey picture), so the
// file stays small however large a picture it claims to be: a few bits per 8x8 block, long runs
// of empty blocks in one symbol. Baseline: one scan. Progressive: a first DC scan of all
// components and `refinements` successive-approximation scans after it; with ac, for each
// component and each of the 63 AC coefficients a first scan and as many refinements:
// (1 + refinements) * (1 + 63 * components) scans in all (refinements at most 13).
struct ZeroJpeg {
  int width = 8;
  int height = 8;
  int components = 1;  // 1 or 3, each sampled 1x1
  bool progressive = false;
  int refinements = 0;
  bool ac = false;
};
Bytes MakeZeroJpeg(const ZeroJpeg& picture);
int ScanCount(const ZeroJpeg& picture);

}  // namespace pictures
