// Pictures for the thumbnail tests made, and thumbnails read back, with the libjpeg-turbo
// command-line tools (cjpeg, djpeg, rdjpgcom), never with the code under test.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jpegtools {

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

}  // namespace jpegtools
