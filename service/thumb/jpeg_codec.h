// Our thin layer over libjpeg-turbo: a JPEG picture decoded at a reduced DCT scale and scaled to
// the thumbnail size, and the thumbnail encoder that BMP pictures use too. Everything stays in
// memory. A fault inside libjpeg (a corrupt or truncated picture included) ends the call with no
// result; it never ends the process and never leaves part of a thumbnail.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

inline constexpr int kThumbQuality = 75;

// What the thumbnail's comments tell about its picture.
struct PictureFacts {
  std::string path;   // local path, for "Thumb::URI"
  int64_t mtime = 0;  // seconds, for "Thumb::MTime"
};

// The thumbnail's size: the size asked for, each side clamped to 1 and to the picture's own.
int ClampSide(int requested, int own);

// The comment entries of a thumbnail, in the order they are written.
std::vector<std::string> ThumbComments(const PictureFacts& facts, int own_width, int own_height);

// Encodes rows (gray or RGB) at kThumbQuality with the thumbnail comments.
class ThumbEncoder {
 public:
  ThumbEncoder();
  ~ThumbEncoder();
  ThumbEncoder(const ThumbEncoder&) = delete;
  ThumbEncoder& operator=(const ThumbEncoder&) = delete;

  // components: 1 (gray) or 3 (RGB). False on a fault.
  bool Start(int width, int height, int components, const std::vector<std::string>& comments);
  bool WriteRow(const uint8_t* row);
  // The whole JPEG once every row was written; none on a fault.
  std::optional<std::vector<uint8_t>> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A thumbnail of exactly width x height (after ClampSide) of a JPEG picture, from memory or an
// open file. None when the picture cannot be read, is larger than the pixel limit, needs more
// decoder memory or scans than allowed (g_TransferTimes), or is corrupt; none as well once stop
// is requested.
std::optional<std::vector<uint8_t>> JpegThumbnail(std::span<const uint8_t> jpeg, int width,
                                                  int height, const PictureFacts& facts,
                                                  std::stop_token stop = {});
std::optional<std::vector<uint8_t>> JpegThumbnail(FILE* file, int width, int height,
                                                  const PictureFacts& facts,
                                                  std::stop_token stop = {});

// The DCT scale (denominator 1, 2, 4 or 8) a picture of own size is decoded at for a thumbnail
// of the given size: the largest reduction whose output still covers it.
int ChooseScaleDenominator(int own_width, int own_height, int width, int height);
