/*
 * Turns an uncompressed BMP into a JPEG thumbnail, reading the picture through a small source that
 * hides whether the bytes are in memory or in a file. The headers and palette are first checked
 * and condensed into a layout, on which the row reader then relies for its offsets and sizes. Rows
 * are fetched one at a time from the top, converted to RGB, averaged down by the scaler and handed
 * to the encoder. A failure at any stage gives no thumbnail rather than a partial one.
 */
#include "service/thumb/bmp_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/wire.h"
#include "service/state/globals.h"
#include "service/thumb/box_scaler.h"
#include "service/transfer/transfer_times.h"

namespace {

constexpr uint64_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;  // OS/2: 16-bit sizes, 3-byte palette entries
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

bool ReadAt(const ByteSource& source, uint64_t offset, std::span<uint8_t> out) {
  // Comparing with size - offset, after offset is known to fit, avoids the wrap-around that offset
  // + out.size() could have with a huge offset from a header.
  if (offset > source.size || out.size() > source.size - offset) return false;
  return source.read(offset, out);
}

}  // namespace

// The source keeps a view of the bytes, not a copy, so they must outlive it.
ByteSource MemorySource(std::span<const uint8_t> bytes) {
  return {bytes.size(), [bytes](uint64_t offset, std::span<uint8_t> out) {
            if (offset > bytes.size() || out.size() > bytes.size() - offset) return false;
            std::memcpy(out.data(), bytes.data() + offset, out.size());
            return true;
          }};
}

ByteSource FileSource(int fd) {
  struct stat st;
  // The size is taken from st_size, which is meaningful for a regular file; anything else gives a
  // source without a reader, which ReadBmpLayout refuses.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // The descriptor is neither duplicated nor closed here, so the caller keeps it open while the
  // source is in use. pread leaves the file position alone.
  return {static_cast<uint64_t>(st.st_size), [fd](uint64_t offset, std::span<uint8_t> out) {
            size_t done = 0;
            while (done < out.size()) {
              ssize_t n = pread(fd, out.data() + done, out.size() - done,
                                static_cast<off_t>(offset + done));
              // Zero means the file ended early, for instance because it shrank after fstat; that
              // and an error both fail the whole read. A short read just continues with the rest.
              if (n <= 0) return false;
              done += static_cast<size_t>(n);
            }
            return true;
          }};
}

std::optional<BmpLayout> ReadBmpLayout(const ByteSource& source) {
  if (!source.read) return std::nullopt;
  // The 14-byte file header plus the first 4 bytes of the next header, which hold that header's
  // own length.
  uint8_t file_header[kFileHeaderSize + 4];
  if (!ReadAt(source, 0, file_header)) return std::nullopt;
  if (file_header[0] != 'B' || file_header[1] != 'M') return std::nullopt;
  const uint64_t data_offset = GetU32LE(file_header + 10);
  const uint32_t header_size = GetU32LE(file_header + 14);
  if (header_size != kCoreHeaderSize && header_size < 40) return std::nullopt;
  if (header_size > 4096) return std::nullopt;

  // Room for the masks, which follow a 40-byte header and sit inside longer ones.
  std::vector<uint8_t> header(std::max<size_t>(header_size, 52));
  // In both layouts the masks start 40 bytes into the header, so reading the 12 bytes that follow
  // a 40-byte header into the same buffer lets one offset serve both.
  const bool masks_follow = header_size == 40;
  if (!ReadAt(source, kFileHeaderSize, std::span(header).first(header_size))) return std::nullopt;

  BmpLayout layout;
  int64_t width, height;
  uint32_t planes, bits, compression = kBiRgb, colors_used = 0;
  size_t entry_size = 4;
  if (header_size == kCoreHeaderSize) {
    width = GetU16LE(header.data() + 4);
    height = GetU16LE(header.data() + 6);
    planes = GetU16LE(header.data() + 8);
    bits = GetU16LE(header.data() + 10);
    entry_size = 3;
  } else {
    // Both sides are signed here: a negative height marks a top-down picture, while a negative
    // width is refused below.
    width = static_cast<int32_t>(GetU32LE(header.data() + 4));
    height = static_cast<int32_t>(GetU32LE(header.data() + 8));
    planes = GetU16LE(header.data() + 12);
    bits = GetU16LE(header.data() + 14);
    compression = GetU32LE(header.data() + 16);
    colors_used = GetU32LE(header.data() + 32);
  }
  if (planes != 1) return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;
  if (compression == kBiBitfields) {
    // Only the plain layout under another name: blue, green, red bytes in that order.
    if (bits != 32) return std::nullopt;
    const uint8_t* masks = header.data() + 40;
    if (!masks_follow && header_size < 52) return std::nullopt;
    if (masks_follow && !ReadAt(source, kFileHeaderSize + 40, std::span(header).subspan(40, 12)))
      return std::nullopt;
    if (GetU32LE(masks) != 0x00FF0000 || GetU32LE(masks + 4) != 0x0000FF00 || GetU32LE(masks + 8) != 0x000000FF)
      return std::nullopt;
  } else if (compression != kBiRgb) {
    return std::nullopt;
  }
  if (width <= 0 || height == 0) return std::nullopt;
  layout.top_down = height < 0;
  // height is 64 bits wide, so even -2147483648 can be negated without overflow.
  if (height < 0) height = -height;
  // Each side is at most 2^31, so the product fits in 64 bits. The limit also keeps a tiny file
  // from claiming an enormous picture.
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) >
      g_TransferTimes.thumb_max_pixels)
    return std::nullopt;
  layout.width = static_cast<int>(width);
  layout.height = static_cast<int>(height);
  layout.bits = static_cast<int>(bits);

  uint64_t palette_end = kFileHeaderSize + header_size +
                         (compression == kBiBitfields && masks_follow ? 12 : 0);
  if (bits <= 8) {
    const uint32_t most = 1u << bits;
    // The count comes from the file; refusing more than 2^bits entries keeps the table at 256 * 4
    // = 1024 bytes or less. Zero stands for the full palette.
    if (colors_used > most) return std::nullopt;
    const uint32_t entries = colors_used == 0 ? most : colors_used;
    std::vector<uint8_t> table(entries * entry_size);
    if (!ReadAt(source, palette_end, table)) return std::nullopt;
    palette_end += table.size();
    for (uint32_t i = 0; i < entries; ++i) {
      const uint8_t* e = table.data() + i * entry_size;
      // Entries are stored blue, green, red, and are turned round to RGB here; the fourth byte of
      // a 4-byte entry is skipped.
      layout.palette.push_back({e[2], e[1], e[0]});
    }
  }
  // Pixel data may start after a gap, but not inside the headers, masks or palette.
  if (data_offset < palette_end) return std::nullopt;
  layout.data_offset = data_offset;
  // Rounds the row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // words, so 16 bytes.
  layout.stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  const uint64_t data_size = layout.stride * static_cast<uint64_t>(height);
  if (data_offset > source.size || data_size > source.size - data_offset) return std::nullopt;
  return layout;
}

bool ReadBmpRow(const ByteSource& source, const BmpLayout& layout, int y,
                std::vector<uint8_t>& raw, uint8_t* rgb) {
  if (y < 0 || y >= layout.height) return false;
  // A bottom-up picture stores its last row first: with 10 rows, row 0 is stored row 9.
  const uint64_t stored = layout.top_down ? y : layout.height - 1 - y;
  raw.resize(layout.stride);
  if (!ReadAt(source, layout.data_offset + stored * layout.stride, raw)) return false;
  const int w = layout.width;
  switch (layout.bits) {
    case 24:
    case 32: {
      const int step = layout.bits / 8;
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = raw.data() + static_cast<size_t>(x) * step;
        rgb[x * 3] = p[2];
        rgb[x * 3 + 1] = p[1];
        rgb[x * 3 + 2] = p[0];
      }
      return true;
    }
    default: {
      const int bits = layout.bits;
      const int per_byte = 8 / bits;
      const unsigned mask = (1u << bits) - 1;
      for (int x = 0; x < w; ++x) {
        const uint8_t byte = raw[x / per_byte];
        // With 4 bits, two pixels share a byte: pixel 3 is in raw[1] with shift 8 - 4 * 2 = 0, the
        // low half, and pixel 2 has shift 4, the high half.
        const int shift = 8 - bits * (x % per_byte + 1);  // leftmost pixel in the high bits
        const unsigned index = (byte >> shift) & mask;
        // A palette may have fewer than 2^bits entries, so an index that fits its bits can still
        // lie past the end.
        if (index >= layout.palette.size()) return false;
        std::copy(layout.palette[index].begin(), layout.palette[index].end(), rgb + x * 3);
      }
      return true;
    }
  }
}

std::optional<std::vector<uint8_t>> BmpThumbnail(const ByteSource& source, int width, int height,
                                                 const PictureFacts& facts, std::stop_token stop) {
  std::optional<BmpLayout> layout = ReadBmpLayout(source);
  if (!layout) return std::nullopt;
  // A narrow strip of few rows may still be very wide: its row buffers count as the decoder's
  // memory.
  if (layout->stride + static_cast<uint64_t>(layout->width) * 3 >
      g_TransferTimes.thumb_decode_memory)
    return std::nullopt;
  // Clamping to the picture's own size meets the scaler's rule that the output is no larger than
  // the source.
  width = ClampSide(width, layout->width);
  height = ClampSide(height, layout->height);
  ThumbEncoder encoder;
  if (!encoder.Start(width, height, 3, ThumbComments(facts, layout->width, layout->height)))
    return std::nullopt;
  bool written = true;
  // The sink runs inside AddRow and cannot return a failure, so written remembers the first one
  // and keeps later rows from the encoder.
  BoxScaler scaler(layout->width, layout->height, width, height, 3,
                   [&](const uint8_t* row) { written = written && encoder.WriteRow(row); });
  std::vector<uint8_t> raw;
  std::vector<uint8_t> rgb(static_cast<size_t>(layout->width) * 3);
  for (int y = 0; y < layout->height; ++y) {
    if (stop.stop_requested() || g_StopFlag) return std::nullopt;
    if (!ReadBmpRow(source, *layout, y, raw, rgb.data())) return std::nullopt;
    scaler.AddRow(rgb.data());
  }
  // The encoder is finished after every promised row has reached it.
  if (!written || scaler.RowsOut() != height) return std::nullopt;
  return encoder.Finish();
}
