// The first four bytes of a fuzz input ask for the thumbnail's size; the rest is the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "service/transfer/transfer_times.h"

struct FuzzInput {
  int width = 0;
  int height = 0;
  std::span<const uint8_t> picture;
};

inline FuzzInput SplitFuzzInput(const uint8_t* data, size_t size) {
  FuzzInput in;
  if (size < 4) return in;
  in.width = data[0] << 8 | data[1];
  in.height = data[2] << 8 | data[3];
  in.picture = {data + 4, size - 4};
  return in;
}

// Large pictures only make the fuzzer slow; the limit's own test is elsewhere.
inline void LimitFuzzPictures() { g_TransferTimes.thumb_max_pixels = 4u << 20; }

// Starts and ends with the JPEG markers.
inline bool IsWholeJpeg(const std::vector<uint8_t>& jpeg) {
  return jpeg.size() >= 4 && jpeg[0] == 0xFF && jpeg[1] == 0xD8 && jpeg[jpeg.size() - 2] == 0xFF &&
         jpeg.back() == 0xD9;
}
