// Area averaging (a box filter) from a picture's rows to exactly the size asked for: each output
// pixel is the mean of the source area it covers, partial pixels weighted by their share. Rows
// stream through, so only one source row and one output row are held.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class BoxScaler {
 public:
  using RowSink = std::function<void(const uint8_t* row)>;

  // Sizes are at least 1; the output is no larger than the source.
  BoxScaler(int src_width, int src_height, int dst_width, int dst_height, int components,
            RowSink sink);

  // Takes the next source row, top first (src_width * components bytes); gives every output
  // row it completes to the sink.
  void AddRow(const uint8_t* row);
  // Output rows given so far.
  int RowsOut() const { return out_row_; }

 private:
  struct Tap {
    int source;      // first source pixel
    int count;       // pixels covered
    int64_t first;   // weight of the first pixel
    int64_t last;    // weight of the last one (the same pixel when count is 1)
  };

  int src_width_, src_height_, dst_width_, dst_height_, components_;
  RowSink sink_;
  std::vector<Tap> taps_;
  std::vector<double> horizontal_;  // the current source row at output width
  std::vector<double> sum_;         // the output row being built
  std::vector<uint8_t> out_;
  int in_row_ = 0;
  int out_row_ = 0;
};
