/*
 * Shrinks a picture row by row by averaging areas. The constructor works out once which source
 * pixels, with which weights, make up each output column. Each incoming row is first reduced to
 * the output width and then added, by its share of overlap, to the output row being built, which
 * goes to the sink once it is fully covered. Rows must come in order, since the position is kept
 * in counters.
 */
#include "service/thumb/box_scaler.h"

#include <algorithm>
#include <cmath>

// In units where a source pixel is dst pixels wide and an output pixel src pixels wide, every
// overlap is a whole number and each output pixel's weights add up to src.
BoxScaler::BoxScaler(int src_width, int src_height, int dst_width, int dst_height, int components,
                     RowSink sink)
    : src_width_(src_width), src_height_(src_height), dst_width_(dst_width),
      dst_height_(dst_height), components_(components), sink_(std::move(sink)),
      horizontal_(static_cast<size_t>(dst_width) * components),
      sum_(static_cast<size_t>(dst_width) * components),
      out_(static_cast<size_t>(dst_width) * components) {
  const int64_t sw = src_width, dw = dst_width;
  taps_.reserve(dst_width);
  // For 5 pixels to 2, output 0 spans units 0 to 5 and takes pixels 0 to 2 with weights 2, 2, 1;
  // output 1 spans 5 to 10 and takes pixels 2 to 4 with weights 1, 2, 2. Each set adds up to 5.
  for (int64_t j = 0; j < dw; ++j) {
    const int64_t lo = j * sw, hi = lo + sw;
    const int64_t first = lo / dw, last = (hi - 1) / dw;
    const int64_t first_weight = std::min(hi, (first + 1) * dw) - lo;
    const int64_t last_weight = hi - std::max(lo, last * dw);
    taps_.push_back({static_cast<int>(first), static_cast<int>(last - first + 1), first_weight,
                     last_weight});
  }
}

void BoxScaler::AddRow(const uint8_t* row) {
  if (in_row_ >= src_height_) return;
  const int c = components_;
  for (int j = 0; j < dst_width_; ++j) {
    const Tap& tap = taps_[j];
    for (int k = 0; k < c; ++k) {
      const uint8_t* p = row + static_cast<size_t>(tap.source) * c + k;
      double total;
      // With a single pixel, first and last are the same one and must not be added twice.
      if (tap.count == 1) {
        total = static_cast<double>(tap.first) * p[0];
      } else {
        int64_t middle = 0;
        for (int i = 1; i + 1 < tap.count; ++i) middle += p[static_cast<size_t>(i) * c];
        total = static_cast<double>(tap.first) * p[0] +
                static_cast<double>(dst_width_) * static_cast<double>(middle) +
                static_cast<double>(tap.last) * p[static_cast<size_t>(tap.count - 1) * c];
      }
      horizontal_[static_cast<size_t>(j) * c + k] = total / src_width_;
    }
  }

  const int64_t sh = src_height_, dh = dst_height_;
  const int64_t lo = in_row_ * dh, hi = lo + dh;
  ++in_row_;
  // One source row can end an output row and begin the next: for 5 rows to 2, source row 2 covers
  // units 4 to 6 and gives one unit to each.
  while (out_row_ < dst_height_) {
    const int64_t start = out_row_ * sh, end = start + sh;
    const int64_t overlap = std::min(hi, end) - std::max(lo, start);
    if (overlap > 0)
      for (size_t i = 0; i < sum_.size(); ++i) sum_[i] += static_cast<double>(overlap) * horizontal_[i];
    if (hi < end) break;
    for (size_t i = 0; i < sum_.size(); ++i) {
      const double value = std::round(sum_[i] / static_cast<double>(sh));
      out_[i] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
      sum_[i] = 0;
    }
    sink_(out_.data());
    ++out_row_;
    // The source row ended exactly with the output row, so nothing of it is left for the next.
    if (hi == end) break;
  }
}
