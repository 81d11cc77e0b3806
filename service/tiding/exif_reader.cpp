/*
 * Reads a JPEG file section by section, keeps the frame size, the first comment and the EXIF
 * values, and stops at the start of the scan. LoadJpegMarkers hands an "Exif" block to
 * ParseExifBlock, which checks the header and byte order and lets an ExifWalker go through the
 * linked directories, all of them writing into the caller's one ExifInfo. A fault in the EXIF
 * block only leaves exif_found false: the section walk goes on, and values stored before the fault
 * stay.
 */
#include "service/tiding/exif_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

namespace {

// The scan section counts too, so it must come as the 20th section at the latest.
constexpr int kMaxSections = 20;
constexpr int kMaxPadding = 6;
// IFD0 -> EXIF -> interoperability is the deepest a camera writes; the cap and the set of
// walked directories keep a crafted block from looping or nesting without end.
constexpr int kMaxDepth = 4;

// Bytes per component of the formats 1 to 12.
constexpr uint64_t kFormatSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
// The values run from 1 in the order of kFormatSize, which they index; a new format needs its size
// there.
enum Format {
  kByte = 1, kAscii, kShort, kLong, kRational, kSByte, kUndefined, kSShort, kSLong, kSRational,
  kSingle, kDouble
};

// Returns false so that a caller can set the error and give up in one statement.
bool Fail(ExifInfo& info, const char* error) {
  info.error = error;
  return false;
}

// A number from the file as an int; 0 for what an int can't hold.
int Whole(double value) {
  // The range is tested before the cast, since converting a double outside int is undefined. NaN
  // fails both comparisons and gives 0 as well; 2.9 becomes 2.
  return value >= INT_MIN && value <= INT_MAX ? static_cast<int>(value) : 0;
}

// 0xC4, 0xC8 and 0xCC are left out of the run: they are not frame headers (0xC4 holds Huffman
// tables), and reading them as one would give a false size.
bool IsFrameMarker(int marker) {
  switch (marker) {
    case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC5: case 0xC6: case 0xC7:
    case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
      return true;
    default:
      return false;
  }
}

// The TIFF data after "Exif\0\0"; offsets in it count from its first byte.
class ExifWalker {
 public:
  ExifWalker(std::span<const uint8_t> tiff, bool motorola, ExifInfo& info)
      : tiff_(tiff), motorola_(motorola), info_(info) {}

  // The directory at offset; false, with the error set, on a fault.
  bool ParseExifIfd(uint64_t offset, int depth) {
    // A directory already walked, or nested too deep, is not followed again.
    if (depth > kMaxDepth || !walked_.insert(offset).second) return true;
    // U16 and U32 do not check bounds, so each read in this walk follows a test that its bytes
    // exist.
    if (!Fits(offset, 2)) return Fail(info_, "Illegally sized directory");
    const uint64_t count = U16(offset);
    // An entry takes 12 bytes: tag 2, format 2, component count 4, value or offset 4. Once this
    // end is known to fit, the fixed fields of every entry can be read without further tests.
    const uint64_t entries_end = offset + 2 + 12 * count;
    if (entries_end > tiff_.size()) return Fail(info_, "Illegally sized directory");
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t entry = offset + 2 + 12 * i;
      const unsigned tag = U16(entry);
      const unsigned format = U16(entry + 2);
      const uint64_t components = U32(entry + 4);
      if (format < 1 || format > 12) return Fail(info_, "Illegal format code in EXIF dir");
      // The product needs 64 bits: 0x20000001 components of 8 bytes would wrap to 8 in 32 bits and
      // pass the size test.
      const uint64_t bytes = components * kFormatSize[format];
      uint64_t value = entry + 8;
      // A value of up to 4 bytes sits in the entry itself, such as one short; a longer one, such
      // as a 20-byte date text, lies at the offset held there.
      if (bytes > 4) {
        value = U32(entry + 8);
        if (!Fits(value, bytes)) return Fail(info_, "Illegal pointer offset value in EXIF.");
      }
      // These two tags link to further directories. The linked one is walked at once, before the
      // remaining entries, and a fault in it ends the whole walk.
      if (tag == 0x8769 || tag == 0xA005) {
        const uint64_t sub = U32(entry + 8);
        if (sub >= tiff_.size()) return Fail(info_, "Illegal subdirectory link");
        if (!ParseExifIfd(sub, depth + 1)) return false;
        continue;
      }
      // An entry with no components is passed over, because Number reads a full component without
      // asking.
      if (bytes > 0) Take(tag, format, value, bytes);
    }
    // Some writers leave out the link after the last directory.
    if (!Fits(entries_end, 4)) return true;
    const uint64_t next = U32(entries_end);
    // The next directory in the chain also counts as one level deeper. A link of 0 or past the end
    // just ends the chain without an error. A tag met again in a later directory replaces the
    // earlier value.
    if (next != 0 && next < tiff_.size()) return ParseExifIfd(next, depth + 1);
    return true;
  }

  unsigned U16(uint64_t at) const {
    const uint8_t* p = tiff_.data() + at;
    return motorola_ ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
  }
  uint32_t U32(uint64_t at) const {
    const uint8_t* p = tiff_.data() + at;
    // The bytes are widened to uint32_t first: as an int, a top byte of 0x80 or more shifted by 24
    // would not fit.
    return motorola_ ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                     : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
  }

 private:
  bool Fits(uint64_t at, uint64_t size) const {
    // Written as a subtraction so that at + size cannot wrap; the first test keeps the subtraction
    // from going below zero. With 100 bytes, 4 bytes at 96 fit and 4 at 97 do not.
    return at <= tiff_.size() && size <= tiff_.size() - at;
  }

  // Text up to the first NUL, at most limit characters.
  std::string Text(uint64_t at, uint64_t bytes, size_t limit) const {
    const char* p = reinterpret_cast<const char*>(tiff_.data() + at);
    // The value's own size bounds the search too, so a text without a NUL ends with its value and
    // does not run into the bytes behind it.
    size_t n = strnlen(p, std::min<uint64_t>(bytes, limit));
    return std::string(p, n);
  }

  // The first component as a number; callers have checked that it is present.
  double Number(unsigned format, uint64_t at) const {
    switch (format) {
      case kByte: case kUndefined: return tiff_[at];
      case kSByte: return static_cast<int8_t>(tiff_[at]);
      case kShort: return U16(at);
      case kSShort: return static_cast<int16_t>(U16(at));
      case kLong: return U32(at);
      case kSLong: return static_cast<int32_t>(U32(at));
      case kRational: case kSRational: {
        double num = format == kRational ? double(U32(at)) : double(int32_t(U32(at)));
        double den = format == kRational ? double(U32(at + 4)) : double(int32_t(U32(at + 4)));
        // A zero denominator gives 0 instead of infinity or NaN. An exposure of 1/125 comes out as
        // 0.008.
        return den == 0 ? 0 : num / den;
      }
      case kSingle: {
        // U32 has already put the bytes in order; copying the bits then gives the float without
        // breaking the aliasing rules.
        uint32_t bits = U32(at);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
      }
      case kDouble: {
        // The file's byte order also decides which 4-byte half is the upper one.
        uint64_t bits = motorola_ ? (uint64_t{U32(at)} << 32 | U32(at + 4))
                                  : (uint64_t{U32(at + 4)} << 32 | U32(at));
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
      default: return 0;
    }
  }

  // Needs bytes above 0 and the whole value inside the data. The format is not matched against the
  // tag: a number tag stored as text falls to Number's default and becomes 0.
  void Take(unsigned tag, unsigned format, uint64_t at, uint64_t bytes) {
    switch (tag) {
      // Copied by length and not through Text, so a NUL among the 4 bytes does not cut it short.
      case 0x9000: info_.version = std::string(reinterpret_cast<const char*>(&tiff_[at]),
                                               std::min<uint64_t>(bytes, 4)); break;
      case 0x010F: info_.make = Text(at, bytes, 31); break;
      case 0x0110: info_.model = Text(at, bytes, 39); break;
      case 0x9003: info_.date_time = Text(at, bytes, 19); break;
      case 0x0112: info_.orientation = Whole(Number(format, at)); break;
      case 0x011A: info_.x_resolution = Number(format, at); break;
      case 0x011B: info_.y_resolution = Number(format, at); break;
      case 0x829A: info_.exposure_time = Number(format, at); break;
      case 0x829D: info_.aperture = Number(format, at); break;
      case 0x920A: info_.focal_length = Number(format, at); break;
      case 0x9209: info_.flash = Whole(Number(format, at)); break;
      case 0x9207: info_.metering_mode = Whole(Number(format, at)); break;
      case 0x8827: info_.iso = Whole(Number(format, at)); break;
      case 0xA403: info_.white_balance = Whole(Number(format, at)); break;
      // The first 8 bytes name the character code.
      case 0x9286:
        if (bytes > 8) info_.user_comment = Text(at + 8, bytes - 8, 255);
        break;
      default: break;
    }
  }

  std::span<const uint8_t> tiff_;
  bool motorola_;
  ExifInfo& info_;
  // Shared by the whole recursion, so a directory reached by two different links is read once.
  std::unordered_set<uint64_t> walked_;
};

}  // namespace

bool ParseExifBlock(std::span<const uint8_t> block, ExifInfo& info) {
  static const uint8_t kHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (block.size() < 6 || std::memcmp(block.data(), kHeader, 6) != 0)
    return Fail(info, "Incorrect Exif header");
  std::span<const uint8_t> tiff = block.subspan(6);
  if (tiff.size() < 2) return Fail(info, "Invalid Exif alignment marker.");
  bool motorola;
  if (tiff[0] == 'I' && tiff[1] == 'I')
    motorola = false;
  else if (tiff[0] == 'M' && tiff[1] == 'M')
    motorola = true;
  else
    return Fail(info, "Invalid Exif alignment marker.");
  // Made before the remaining header checks because they need its byte-order reads; the
  // constructor itself reads nothing.
  ExifWalker walker(tiff, motorola, info);
  // The size is tested first, which covers both reads here: the number 42 at byte 2 and the first
  // directory's offset at bytes 4 to 7.
  if (tiff.size() < 8 || walker.U16(2) != 42) return Fail(info, "Invalid Exif start (1)");
  const uint32_t first = walker.U32(4);
  // An offset below 8 would put the directory inside the 8-byte TIFF header.
  if (first < 8 || first > 16) return Fail(info, "Suspicious offset of first IFD value");
  return walker.ParseExifIfd(first, 0);
}

bool LoadJpegMarkers(ExifInfo& info, FILE* file) {
  info = ExifInfo{};
  // A file that is empty or does not start with FF D8 fails here with no error text set.
  if (getc(file) != 0xFF || getc(file) != 0xD8) return false;
  for (int sections = 0;; ++sections) {
    if (sections >= kMaxSections) return Fail(info, "Too many sections in jpg file");
    int marker = 0;
    for (int padding = 0;;) {
      marker = getc(file);
      if (marker == EOF) return Fail(info, "Premature end of file?");
      if (marker != 0xFF) break;
      // The FF that introduces the marker is counted as well: six in a row pass, the seventh
      // fails.
      if (++padding > kMaxPadding) {
        std::printf("too many padding unsigned chars\n");
        return Fail(info, "too many padding unsigned chars");
      }
    }
    const int high = getc(file);
    const int low = getc(file);
    if (high == EOF || low == EOF) return Fail(info, "Premature end of file?");
    const size_t length = static_cast<size_t>(high << 8 | low);
    // The length includes its own two bytes, so 2 means an empty section and less would make the
    // subtraction below wrap. Bytes 00 10 mean 16, which leaves 14 bytes of data.
    if (length < 2) return Fail(info, "invalid marker");
    std::vector<uint8_t> data;
    try {
      data.resize(length - 2);
    } catch (const std::bad_alloc&) {
      return Fail(info, "Could not allocate memory");
    }
    if (!data.empty() && std::fread(data.data(), 1, data.size(), file) != data.size())
      return Fail(info, "Premature end of file?");

    if (IsFrameMarker(marker)) {
      // Precision, then height and width.
      if (data.size() >= 5) {
        // For data 08 0B D0 0F C0 the height is 0x0BD0 = 3024 and the width 0x0FC0 = 4032.
        info.height = data[1] << 8 | data[2];
        info.width = data[3] << 8 | data[4];
      }
    } else if (marker == 0xD9) {
      std::printf("No image in jpeg!\n");
      return Fail(info, "No image in jpeg!");
    } else if (marker == 0xDA) {
      // Image data follows, which has no section lengths to walk by. Reaching it is success even
      // when no EXIF block was found or one had a fault.
      return true;
    } else if (marker == 0xE1) {
      // APP1 sections also carry other data such as XMP, so one without this name is skipped
      // without touching exif_found or the error.
      if (data.size() >= 4 && std::memcmp(data.data(), "Exif", 4) == 0)
        info.exif_found = ParseExifBlock(data, info);
    } else if (marker == 0xFE) {
      if (info.comment.empty() && !data.empty())
        info.comment.assign(reinterpret_cast<const char*>(data.data()),
                            strnlen(reinterpret_cast<const char*>(data.data()), data.size()));
    }
  }
}
