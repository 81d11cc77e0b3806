/*
 * Makes test pictures and reads thumbnails back, either by running the JPEG tools on files or by
 * writing every byte in memory. The tool-based functions share one path: input bytes go to a
 * uniquely named file in the caller's directory, Run starts the tool, and the output file or the
 * printed text is read back and parsed. The BMP and all-zero JPEG writers need no directory and
 * append to byte vectors through small endian helpers, little-endian for BMP and big-endian for
 * JPEG. Failures come back as empty bytes or an empty optional, so callers must check before using
 * pixels.
 */
#include "tests/service/thumb/picture_tools.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace pictures {
namespace {

// Shared by every name made in this process, so repeated calls with the same directory never reuse
// a file. The first names are tool1, tool2 and so on, whatever the extension.
int counter = 0;

std::string Unique(const std::string& dir, const std::string& ext) {
  return dir + "/tool" + std::to_string(++counter) + ext;
}

void Write(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty. MakeJpeg and MakeProgressiveJpeg ignore the tool's
// exit code, so a failed tool that left no output shows up as an empty result.
Bytes Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Exit code and what the tool wrote to standard output and error.
std::pair<int, std::string> Run(const std::vector<std::string>& argv, const std::string& dir) {
  const std::string log = Unique(dir, ".log");
  ChildProcess child(argv, {}, log);
  // When Wait yields no exit code the result is -1, which the callers that look at the code treat
  // like any other failure.
  std::optional<int> rc = child.Wait(std::chrono::seconds(60));
  return {rc.value_or(-1), child.Output()};
}

void Le16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

Bytes MakeJpeg(const std::string& dir, int width, int height,
               const std::function<Rgb(int x, int y)>& colour, bool gray) {
  std::string header = std::string(gray ? "P5" : "P6") + "\n" + std::to_string(width) + " " +
                       std::to_string(height) + "\n255\n";
  // The binary PNM header, for example "P6\n640 480\n255\n", is followed directly by the samples,
  // row by row from the top.
  Bytes pnm(header.begin(), header.end());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // For a gray picture only the first channel of the colour counts; the other two are dropped.
      Rgb c = colour(x, y);
      if (gray)
        pnm.push_back(c[0]);
      else
        pnm.insert(pnm.end(), c.begin(), c.end());
    }
  const std::string in = Unique(dir, ".pnm"), out = Unique(dir, ".jpg");
  Write(in, pnm);
  Run({"/usr/bin/cjpeg", "-quality", "95", "-outfile", out, in}, dir);
  return Read(out);
}

Rgb Decoded::At(int x, int y) const {
  // Pixels are interleaved and rows have no padding: in a colour picture 50 wide, (2, 1) starts at
  // (1 * 50 + 2) * 3 = 156. Coordinates are not checked against the size.
  const size_t at = (static_cast<size_t>(y) * width + x) * channels;
  if (channels == 1) return {pixels[at], pixels[at], pixels[at]};
  return {pixels[at], pixels[at + 1], pixels[at + 2]};
}

std::optional<Decoded> DecodeJpeg(const std::string& dir, const Bytes& jpeg) {
  const std::string in = Unique(dir, ".jpg"), out = Unique(dir, ".pnm");
  Write(in, jpeg);
  // djpeg only warns about a truncated or corrupt stream; any message counts as a fault here.
  auto [rc, messages] = Run({"/usr/bin/djpeg", "-pnm", "-outfile", out, in}, dir);
  if (rc != 0 || !messages.empty()) return std::nullopt;
  Bytes pnm = Read(out);
  // Only the start is searched, which is ample for the header: two five-digit sizes make 19 bytes.
  // The min keeps short or empty output in range.
  std::string text(pnm.begin(), pnm.begin() + std::min<size_t>(pnm.size(), 32));
  std::smatch m;
  static const std::regex header(R"(^(P[56])\n(\d+) (\d+)\n255\n)");
  if (!std::regex_search(text, m, header)) return std::nullopt;
  Decoded d;
  d.channels = m[1] == "P5" ? 1 : 3;
  d.width = std::stoi(m[2]);
  d.height = std::stoi(m[3]);
  d.pixels.assign(pnm.begin() + m[0].length(), pnm.end());
  // The byte count must match exactly, so that At can index any pixel inside the stated size.
  if (d.pixels.size() != static_cast<size_t>(d.width) * d.height * d.channels) return std::nullopt;
  return d;
}

std::optional<Facts> ReadFacts(const std::string& dir, const Bytes& jpeg) {
  const std::string in = Unique(dir, ".jpg");
  Write(in, jpeg);
  auto [rc, text] = Run({"/usr/bin/rdjpgcom", "-raw", "-verbose", in}, dir);
  if (rc != 0) return std::nullopt;
  static const std::regex size(R"(JPEG image is (\d+)w \* (\d+)h)");
  std::smatch m;
  if (!std::regex_search(text, m, size)) return std::nullopt;
  Facts facts;
  facts.width = std::stoi(m[1]);
  // Only the text before the size line is taken as comments. Lines are consumed in pairs, so a
  // last key without a value line is dropped.
  facts.height = std::stoi(m[2]);
  // Each comment is printed on its own lines: the key, then the value.
  std::istringstream lines(text.substr(0, m.position(0)));
  std::string key, value;
  while (std::getline(lines, key) && std::getline(lines, value)) facts.comments.emplace_back(key, value);
  return facts;
}

// The info header, masks and palette are built first and the pixels next, because the 14-byte file
// header in front of them needs both lengths.
Bytes MakeBmp(const BmpFields& s) {
  // The argument of value_or is evaluated even when width is set, so rows must hold at least one
  // row. A width given here changes only the header; the stored pixels still follow the rows.
  const int width = s.width.value_or(static_cast<int>(s.rows[0].size()));
  const int height = static_cast<int>(s.rows.size());
  Bytes info;
  // The 12-byte header has 16-bit sizes and no compression or colour count, and its palette
  // entries take three bytes instead of four.
  if (s.header_size == 12) {
    Le32(info, 12);
    Le16(info, static_cast<uint16_t>(width));
    Le16(info, static_cast<uint16_t>(height));
    Le16(info, s.planes);
    Le16(info, static_cast<uint16_t>(s.bits));
  } else {
    Le32(info, s.header_size);
    Le32(info, static_cast<uint32_t>(width));
    // A negative height is how a BMP says that its rows are stored top first.
    Le32(info, static_cast<uint32_t>(s.top_down ? -height : height));
    Le16(info, s.planes);
    Le16(info, static_cast<uint16_t>(s.bits));
    Le32(info, s.compression);
    Le32(info, 0);            // image size: may be 0 for plain pictures
    Le32(info, 2835);         // pixels per metre
    Le32(info, 2835);
    Le32(info, s.colors_used);
    Le32(info, 0);            // important colours
    if (s.header_size > 40) {  // V4/V5: masks first, the rest left zero
      Le32(info, 0x00FF0000);
      Le32(info, 0x0000FF00);
      Le32(info, 0x000000FF);
      info.resize(s.header_size, 0);
    }
  }
  if (s.masks) {
    Le32(info, 0x00FF0000);
    Le32(info, 0x0000FF00);
    Le32(info, 0x000000FF);
  }
  for (const Rgb& c : s.palette) {
    info.push_back(c[2]);
    info.push_back(c[1]);
    info.push_back(c[0]);
    if (s.header_size != 12) info.push_back(0);
  }
  Bytes pixels;
  for (int i = 0; i < height; ++i) {
    // Bottom-up order: of 30 rows, rows[29] is stored first and rows[0] last.
    const auto& row = s.rows[s.top_down ? i : height - 1 - i];
    Bytes stored;
    if (s.bits >= 24) {
      // Low byte first gives the blue, green, red order of BMP: 0x3366CC is stored as CC 66 33.
      for (uint32_t c : row) {
        stored.push_back(static_cast<uint8_t>(c));
        stored.push_back(static_cast<uint8_t>(c >> 8));
        stored.push_back(static_cast<uint8_t>(c >> 16));
        if (s.bits == 32) stored.push_back(0x7F);  // alpha, ignored
      }
    } else {
      int used = 0;
      for (uint32_t index : row) {
        if (used % 8 == 0) stored.push_back(0);
        // Packs indexes from the high bits down. With 4 bits, indexes 5 and 9 are shifted by 4 and
        // 0 and give 0x59. An index must fit in its bits, or it would spill into its neighbour.
        stored.back() |= static_cast<uint8_t>(index << (8 - s.bits - used % 8));
        used += s.bits;
      }
    }
    while (stored.size() % 4) stored.push_back(0);
    pixels.insert(pixels.end(), stored.begin(), stored.end());
  }
  // offset_shift changes only the number written; the pixels stay right behind the headers.
  const uint32_t offset = static_cast<uint32_t>(14 + info.size() + s.offset_shift);
  Bytes file = {'B', 'M'};
  // The size stated is that of the whole file, so after a cut the file is shorter than it claims.
  Le32(file, static_cast<uint32_t>(14 + info.size() + pixels.size()));
  Le32(file, 0);
  Le32(file, offset);
  file.insert(file.end(), info.begin(), info.end());
  file.insert(file.end(), pixels.begin(), pixels.end());
  file.resize(file.size() - s.cut);
  return file;
}

Bytes MakeProgressiveJpeg(const std::string& dir, int width, int height,
                          const std::function<Rgb(int x, int y)>& colour) {
  const std::string in = Unique(dir, ".jpg"), out = Unique(dir, ".jpg");
  Write(in, MakeJpeg(dir, width, height, colour));
  Run({"/usr/bin/jpegtran", "-progressive", "-outfile", out, in}, dir);
  return Read(out);
}

namespace {

// Entropy-coded bits, with a zero byte stuffed after each 0xFF; the last byte padded with ones.
class BitWriter {
 public:
  // Keeps a reference to the output and holds up to seven bits back, so Flush must be called
  // before anything else is appended.
  explicit BitWriter(Bytes& out) : out_(out) {}
  void Put(uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) {
      acc_ = static_cast<uint8_t>(acc_ << 1 | (value >> i & 1));
      if (++count_ == 8) {
        out_.push_back(acc_);
        if (acc_ == 0xFF) out_.push_back(0);
        acc_ = 0;
        count_ = 0;
      }
    }
  }
  // count zero bits, written a byte at a time where possible.
  void Zeros(uint64_t count) {
    while (count_ != 0 && count > 0) Put(0, 1), --count;
    // Whole zero bytes can bypass Put because the loop above has emptied the partial byte and
    // zeros need no stuffing. With 3 bits pending and a count of 20, five bits fill the byte, one
    // zero byte follows and 7 bits remain.
    out_.insert(out_.end(), count / 8, 0);
    Put(0, static_cast<int>(count % 8));
  }
  void Flush() {
    while (count_ != 0) Put(1, 1);
  }

 private:
  Bytes& out_;
  uint8_t acc_ = 0;
  int count_ = 0;
};

void Be16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

}  // namespace

int ScanCount(const ZeroJpeg& p) {
  if (!p.progressive) return 1;
  // Ten refinements with AC give 11 * 64 = 704 scans for one component and 11 * 190 = 2090 for
  // three.
  return (1 + p.refinements) * (1 + (p.ac ? 63 * p.components : 0));
}

Bytes MakeZeroJpeg(const ZeroJpeg& p) {
  Bytes o = {0xFF, 0xD8};
  // The length written covers its own two bytes but not the marker: the table of 64 entries takes
  // 2 + 1 + 64 = 67.
  auto marker = [&](uint8_t type, size_t length) {
    o.push_back(0xFF);
    o.push_back(type);
    Be16(o, static_cast<int>(length));
  };
  marker(0xDB, 67);  // one quantisation table of ones
  o.push_back(0);
  o.insert(o.end(), 64, 1);
  marker(p.progressive ? 0xC2 : 0xC0, 8 + 3 * p.components);
  o.push_back(8);
  Be16(o, p.height);
  Be16(o, p.width);
  o.push_back(static_cast<uint8_t>(p.components));
  for (int c = 0; c < p.components; ++c) o.insert(o.end(), {uint8_t(c + 1), 0x11, 0});
  // DC table 0: the one symbol 0 (no difference), code "0".
  marker(0xC4, 3 + 16 + 1);
  o.insert(o.end(), {0x00, 1});
  o.insert(o.end(), 15, 0);
  o.push_back(0);
  // AC table 0. Baseline: end of block, code "0". Progressive: the runs of empty blocks,
  // EOB0 to EOB14, each a 4-bit code in that order.
  if (!p.progressive) {
    marker(0xC4, 3 + 16 + 1);
    o.insert(o.end(), {0x10, 1});
    o.insert(o.end(), 15, 0);
    o.push_back(0x00);
  } else {
    marker(0xC4, 3 + 16 + 15);
    o.push_back(0x10);
    // The 16 counts are the numbers of codes of 1 to 16 bits, so index 3 puts all fifteen codes at
    // 4 bits.
    for (int i = 0; i < 16; ++i) o.push_back(i == 3 ? 15 : 0);
    for (int r = 0; r < 15; ++r) o.push_back(static_cast<uint8_t>(r << 4));
  }
  // Sizes are rounded up to whole blocks: 9 pixels need two. All components are sampled 1x1, so
  // each has this same number of blocks.
  const uint64_t blocks = static_cast<uint64_t>((p.width + 7) / 8) * ((p.height + 7) / 8);
  auto scan = [&](std::vector<int> components, int ss, int se, int ah, int al) {
    marker(0xDA, 6 + 2 * components.size());
    o.push_back(static_cast<uint8_t>(components.size()));
    for (int c : components) o.insert(o.end(), {uint8_t(c + 1), 0x00});
    o.insert(o.end(), {uint8_t(ss), uint8_t(se), uint8_t(ah << 4 | al)});
  };
  std::vector<int> all;
  for (int c = 0; c < p.components; ++c) all.push_back(c);
  if (!p.progressive) {
    scan(all, 0, 63, 0, 0);
    BitWriter bits(o);
    bits.Zeros(blocks * p.components * 2);  // each block: DC "0", EOB "0"
    bits.Flush();
  } else {
    const int top = p.refinements;
    // DC: one bit per block in the first scan (the symbol) and in each refinement (the bit).
    for (int ah = 0; ah <= top; ++ah) {
      // With two refinements the (ah, al) pairs run (0, 2), (2, 1), (1, 0): each scan must start
      // at the bit where the one before it stopped.
      scan(all, 0, 0, ah == 0 ? 0 : top - ah + 1, ah == 0 ? top : top - ah);
      BitWriter bits(o);
      bits.Zeros(blocks * p.components);
      bits.Flush();
    }
    // AC: every block of the component in runs of at most 32767 empty blocks.
    auto runs = [&] {
      BitWriter bits(o);
      for (uint64_t left = blocks; left > 0;) {
        const uint64_t run = std::min<uint64_t>(left, 32767);
        int r = 0;
        while ((2ull << r) <= run) ++r;
        // r is the largest power of two within the run, and r extra bits hold the rest. 65536
        // blocks split into 32767, 32767 and 2: the first two give r = 14 with 16383 in 14 bits,
        // the last r = 1 with a single 0 bit.
        bits.Put(static_cast<uint32_t>(r), 4);
        if (r > 0) bits.Put(static_cast<uint32_t>(run - (1ull << r)), r);
        left -= run;
      }
      bits.Flush();
    };
    for (int c = 0; p.ac && c < p.components; ++c)
      for (int k = 1; k < 64; ++k) {
        // An AC scan of a progressive JPEG may hold only one component, hence the loop over
        // components outside.
        scan({c}, k, k, 0, top);
        runs();
        for (int al = top - 1; al >= 0; --al) {
          scan({c}, k, k, al + 1, al);
          // Refinements can reuse the same runs because no coefficient is ever nonzero, so no
          // correction bits are due.
          runs();
        }
      }
  }
  o.insert(o.end(), {0xFF, 0xD9});
  return o;
}

}  // namespace pictures
