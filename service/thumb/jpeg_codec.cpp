/*
 * Decodes a JPEG from memory or a file and encodes a small one with descriptive comments, using
 * libjpeg. The decoder asks libjpeg for a cheap coarse reduction, and the box scaler brings its
 * rows to the exact size while the encoder compresses them as they come. Failures inside libjpeg
 * travel as an exception to the nearest wrapper, which answers with none or false. The encoder can
 * also be used alone: start it, write exactly the promised number of rows, then finish.
 */
#include "service/thumb/jpeg_codec.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <new>
#include <stop_token>

#include <jerror.h>
#include <jpeglib.h>

#include "service/state/globals.h"
#include "service/thumb/box_scaler.h"
#include "service/transfer/transfer_times.h"

namespace {

// libjpeg's default error_exit ends the process; ours unwinds to the call instead. Warnings
// (a corrupt or truncated stream that libjpeg would paper over with grey) end the call too.
struct JpegFault {};

void ThrowOnError(j_common_ptr) { throw JpegFault{}; }

void ThrowOnWarning(j_common_ptr info, int level) {
  // libjpeg gives warnings the level -1 and trace messages 0 or more; the latter are dropped.
  if (level < 0) throw JpegFault{};
  (void)info;
}

void QuietErrors(jpeg_error_mgr& errors) {
  // This fills in the whole table with defaults, so the replacements must come after it. The empty
  // output_message keeps libjpeg from printing to stderr.
  jpeg_std_error(&errors);
  errors.error_exit = ThrowOnError;
  errors.emit_message = ThrowOnWarning;
  errors.output_message = [](j_common_ptr) {};
}

// Called at least once per scan while a multi-scan picture is read, and once per row after.
// Each scan of a progressive picture goes over all its coefficients again, and a small file can
// hold thousands of scans: past the limit the picture is given up, as it is when the request's
// link has closed or the service stops.
struct Progress {
  // pub must stay the first member: libjpeg holds a pointer to it, and CheckProgress casts that
  // back to the whole Progress.
  jpeg_progress_mgr pub{};
  std::stop_token stop;
};

void CheckProgress(j_common_ptr info) {
  const auto* progress = reinterpret_cast<const Progress*>(info->progress);
  if (progress->stop.stop_requested() || g_StopFlag) throw JpegFault{};
  // The encoder's structure has no input_scan_number, so the kind is tested before the cast.
  if (info->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > g_TransferTimes.thumb_max_scans)
    throw JpegFault{};
}

// libjpeg keeps pointers to errors and progress inside this object, so it must stay where it was
// built. The error handler is set before jpeg_create_decompress, which may already report errors;
// the memory limit and progress hook come after it, because it creates info.mem and clears the
// other fields.
struct Decompressor {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  Progress progress;
  bool created = false;
  explicit Decompressor(std::stop_token stop) {
    QuietErrors(errors);
    info.err = &errors;
    jpeg_create_decompress(&info);
    created = true;
    // What a picture keeps whole (the coefficients of a progressive or multi-scan picture) must
    // fit here; there is no backing store, so a larger one fails at the start of decoding,
    // before any of it is allocated.
    info.mem->max_memory_to_use = static_cast<long>(g_TransferTimes.thumb_decode_memory);
    progress.stop = std::move(stop);
    progress.pub.progress_monitor = CheckProgress;
    info.progress = &progress.pub;
  }
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

// Rounds up, as libjpeg does for scaled sizes: 101 pixels at 1/8 become 13.
int ScaledSide(int side, int denominator) { return (side + denominator - 1) / denominator; }

std::optional<std::vector<uint8_t>> Decode(const std::function<void(j_decompress_ptr)>& source,
                                           int width, int height, const PictureFacts& facts,
                                           std::stop_token stop) {
  try {
    Decompressor d(std::move(stop));
    // The source is attached once the decompressor exists and before the header is read from it.
    source(&d.info);
    jpeg_read_header(&d.info, TRUE);
    const int own_width = static_cast<int>(d.info.image_width);
    const int own_height = static_cast<int>(d.info.image_height);
    // The size is known from the header alone, so an oversized picture is refused before
    // jpeg_start_decompress allocates for it.
    if (static_cast<uint64_t>(own_width) * static_cast<uint64_t>(own_height) >
        g_TransferTimes.thumb_max_pixels)
      return std::nullopt;
    width = ClampSide(width, own_width);
    height = ClampSide(height, own_height);

    d.info.scale_num = 1;
    d.info.scale_denom = ChooseScaleDenominator(own_width, own_height, width, height);
    // Grey pictures stay at one component, which saves work in the scaler and gives a grey
    // thumbnail; the rest are requested as RGB.
    d.info.out_color_space = d.info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_calc_output_dimensions(&d.info);
    // The denominator was chosen from our own estimate. If libjpeg's actual output is smaller than
    // the thumbnail, full size is used instead, as the scaler cannot enlarge.
    if (static_cast<int>(d.info.output_width) < width ||
        static_cast<int>(d.info.output_height) < height) {
      d.info.scale_denom = 1;
      jpeg_calc_output_dimensions(&d.info);
    }
    jpeg_start_decompress(&d.info);
    const int components = d.info.output_components;
    if (components != 1 && components != 3) return std::nullopt;

    ThumbEncoder encoder;
    if (!encoder.Start(width, height, components, ThumbComments(facts, own_width, own_height)))
      return std::nullopt;
    bool written = true;
    BoxScaler scaler(static_cast<int>(d.info.output_width), static_cast<int>(d.info.output_height),
                     width, height, components,
                     [&](const uint8_t* row) { written = written && encoder.WriteRow(row); });
    std::vector<uint8_t> row(static_cast<size_t>(d.info.output_width) * components);
    while (d.info.output_scanline < d.info.output_height) {
      JSAMPROW rows[1] = {row.data()};
      if (jpeg_read_scanlines(&d.info, rows, 1) != 1) return std::nullopt;
      scaler.AddRow(row.data());
    }
    // This reads on to the end of the image, so a warning raised there still gives the picture up.
    jpeg_finish_decompress(&d.info);
    if (!written || scaler.RowsOut() != height) return std::nullopt;
    return encoder.Finish();
  } catch (const JpegFault&) {
    // By now unwinding has destroyed the encoder and the decompressor, and with them libjpeg's
    // memory.
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

// A request for 300 of a 200-pixel side gives 200; zero or a negative request gives 1.
int ClampSide(int requested, int own) { return std::max(1, std::min(requested, own)); }

// Tries the strongest reduction first. For 1000 x 600 to 300 x 200, 1/8 gives 125 and 1/4 gives
// 250 columns, both too few; 1/2 gives 500 x 300, so the result is 2.
int ChooseScaleDenominator(int own_width, int own_height, int width, int height) {
  for (int denominator : {8, 4, 2})
    if (ScaledSide(own_width, denominator) >= width && ScaledSide(own_height, denominator) >= height)
      return denominator;
  return 1;
}

// Each string is a key, a line break and a value, and becomes one JPEG comment marker. The width
// and height are those of the source picture, not of the thumbnail.
std::vector<std::string> ThumbComments(const PictureFacts& facts, int own_width, int own_height) {
  return {
      "Thumb::URI\nfile://" + facts.path,
      "Thumb::MTime\n" + std::to_string(facts.mtime),
      "Thumb::Image::Width\n" + std::to_string(own_width),
      "Thumb::Image::Height\n" + std::to_string(own_height),
      "Thumb::Mimetype\nimage/jpeg",
  };
}

// The encoded thumbnail goes straight into its vector, which grows up to the size limit: a
// thumbnail larger than that is given up rather than held.
struct VectorDestination {
  // pub must stay first, since Of casts libjpeg's pointer to it back to the whole structure.
  jpeg_destination_mgr pub{};
  std::vector<uint8_t> bytes;

  static VectorDestination& Of(j_compress_ptr info) {
    return *reinterpret_cast<VectorDestination*>(info->dest);
  }
  static void Init(j_compress_ptr info) {
    VectorDestination& d = Of(info);
    d.bytes.resize(std::min<size_t>(64 * 1024, g_TransferTimes.thumb_max_bytes));
    d.pub.next_output_byte = d.bytes.data();
    d.pub.free_in_buffer = d.bytes.size();
  }
  static boolean Grow(j_compress_ptr info) {
    VectorDestination& d = Of(info);
    // libjpeg calls this when the buffer is full, so the whole vector counts as used. It doubles,
    // from 64 KiB to 128 KiB and so on, until the limit cuts it short.
    const size_t used = d.bytes.size();
    const size_t limit = g_TransferTimes.thumb_max_bytes;
    if (used >= limit) throw JpegFault{};
    d.bytes.resize(std::min(limit, used * 2));
    // Resizing may move the bytes, so the write pointer is worked out afresh.
    d.pub.next_output_byte = d.bytes.data() + used;
    d.pub.free_in_buffer = d.bytes.size() - used;
    // FALSE would tell libjpeg to suspend the output instead of carrying on.
    return TRUE;
  }
  static void Term(j_compress_ptr info) {
    VectorDestination& d = Of(info);
    // Cuts off the unwritten tail, leaving exactly the encoded bytes.
    d.bytes.resize(d.bytes.size() - d.pub.free_in_buffer);
  }
};

// info points into errors and destination, so the three live together on the heap at a fixed
// address. The destination is attached after jpeg_create_compress, which clears info.
struct ThumbEncoder::State {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  VectorDestination destination;
  bool started = false;
  bool failed = false;
  State() {
    QuietErrors(errors);
    info.err = &errors;
    jpeg_create_compress(&info);
    destination.pub.init_destination = VectorDestination::Init;
    destination.pub.empty_output_buffer = VectorDestination::Grow;
    destination.pub.term_destination = VectorDestination::Term;
    info.dest = &destination.pub;
  }
  ~State() { jpeg_destroy_compress(&info); }
};

ThumbEncoder::ThumbEncoder() : state_(std::make_unique<State>()) {}
// Defined here because destroying the state needs its complete type.
ThumbEncoder::~ThumbEncoder() = default;

bool ThumbEncoder::Start(int width, int height, int components,
                         const std::vector<std::string>& comments) {
  State& s = *state_;
  if (s.started || (components != 1 && components != 3) || width < 1 || height < 1) return false;
  try {
    s.info.image_width = static_cast<JDIMENSION>(width);
    s.info.image_height = static_cast<JDIMENSION>(height);
    s.info.input_components = components;
    s.info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, and they would overwrite a quality set earlier, so
    // this order matters.
    jpeg_set_defaults(&s.info);
    jpeg_set_quality(&s.info, kThumbQuality, TRUE);
    jpeg_start_compress(&s.info, TRUE);
    // Comment markers must come after jpeg_start_compress and before the first row.
    for (const std::string& comment : comments)
      jpeg_write_marker(&s.info, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                        static_cast<unsigned>(comment.size()));
    s.started = true;
    return true;
  } catch (const JpegFault&) {
    s.failed = true;
    return false;
  } catch (const std::bad_alloc&) {
    s.failed = true;
    return false;
  }
}

bool ThumbEncoder::WriteRow(const uint8_t* row) {
  State& s = *state_;
  if (!s.started || s.failed || s.info.next_scanline >= s.info.image_height) return false;
  try {
    // libjpeg's row type is not const, but the encoder just reads the samples.
    JSAMPROW rows[1] = {const_cast<JSAMPLE*>(row)};
    return jpeg_write_scanlines(&s.info, rows, 1) == 1;
  } catch (const JpegFault&) {
    s.failed = true;
    return false;
  } catch (const std::bad_alloc&) {
    s.failed = true;
    return false;
  }
}

std::optional<std::vector<uint8_t>> ThumbEncoder::Finish() {
  State& s = *state_;
  // Too few rows give none; jpeg_finish_compress would treat them as an error anyway.
  if (!s.started || s.failed || s.info.next_scanline != s.info.image_height) return std::nullopt;
  try {
    // Flushes the remaining data and calls Term, so the vector has its final length before it is
    // moved out.
    jpeg_finish_compress(&s.info);
  } catch (const JpegFault&) {
    s.failed = true;
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    s.failed = true;
    return std::nullopt;
  }
  // From here on, WriteRow and a second Finish are refused, as the bytes have left.
  s.started = false;
  return std::move(s.destination.bytes);
}

std::optional<std::vector<uint8_t>> JpegThumbnail(std::span<const uint8_t> jpeg, int width,
                                                  int height, const PictureFacts& facts,
                                                  std::stop_token stop) {
  if (jpeg.empty()) return std::nullopt;
  // jpeg_mem_src reads the caller's bytes in place; they need to last until Decode returns.
  return Decode([&](j_decompress_ptr info) { jpeg_mem_src(info, jpeg.data(), jpeg.size()); },
                width, height, facts, std::move(stop));
}

std::optional<std::vector<uint8_t>> JpegThumbnail(FILE* file, int width, int height,
                                                  const PictureFacts& facts, std::stop_token stop) {
  if (!file) return std::nullopt;
  // Reading starts at the file's current position, and the file is left open for the caller to
  // close.
  return Decode([&](j_decompress_ptr info) { jpeg_stdio_src(info, file); }, width, height, facts,
                std::move(stop));
}
