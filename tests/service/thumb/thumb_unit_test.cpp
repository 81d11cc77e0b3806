// The thumbnail layer in process: scaling, the DCT scale, JPEG and BMP pictures to thumbnails of
// the exact size with their comments (read back with djpeg and rdjpgcom), the faults that must
// end with no thumbnail, and the chunks a thumbnail goes out in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>

#include "common/wire.h"
#include "service/thumb/bmp_reader.h"
#include "service/thumb/box_scaler.h"
#include "service/thumb/jpeg_codec.h"
#include "service/thumb/thumb_request.h"
#include "service/thumb/thumb_workers.h"
#include "service/thumb/thumbnail.h"
#include "service/transfer/link_stream.h"
#include "service/transfer/transfer_times.h"
#include "service/transport/link.h"
#include "tests/service/thumb/picture_tools.h"
#include "tests/support/temp_dir.h"

using pictures::Bytes;
using pictures::BmpFields;
using pictures::MakeBmp;
using pictures::Rgb;

using namespace std::chrono_literals;

namespace {

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Within the loss of two JPEG encodings.
void ExpectNear(const Rgb& got, const Rgb& want, int tolerance, const std::string& where) {
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(got[k], want[k], tolerance) << where << " channel " << k;
}

Rgb Quadrant(int x, int y, int width, int height) {
  static const Rgb colours[4] = {{220, 30, 30}, {30, 200, 40}, {40, 50, 210}, {230, 230, 60}};
  return colours[(x >= width / 2) + 2 * (y >= height / 2)];
}

// ---- scaling ----

TEST(BoxScaler, EachOutputPixelIsTheMeanOfTheAreaItCovers) {
  struct Case {
    int src_w, src_h, dst_w, dst_h;
    Bytes source;  // gray, rows top first
    Bytes expected;
  };
  const Case cases[] = {
      {4, 1, 2, 1, {0, 100, 200, 250}, {50, 225}},
      // Partial pixels weigh by their share: [0, 1.5) and [1.5, 3).
      {3, 1, 2, 1, {0, 90, 180}, {30, 150}},
      {1, 3, 1, 2, {0, 90, 180}, {30, 150}},
      {2, 2, 1, 1, {10, 20, 30, 41}, {25}},
      {3, 3, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {5, 1, 3, 1, {0, 30, 60, 90, 120}, {12, 60, 108}},
  };
  for (const Case& c : cases) {
    Bytes out;
    BoxScaler scaler(c.src_w, c.src_h, c.dst_w, c.dst_h, 1,
                     [&](const uint8_t* row) { out.insert(out.end(), row, row + c.dst_w); });
    for (int y = 0; y < c.src_h; ++y) scaler.AddRow(c.source.data() + y * c.src_w);
    EXPECT_EQ(out, c.expected) << c.src_w << "x" << c.src_h << " to " << c.dst_w << "x" << c.dst_h;
    EXPECT_EQ(scaler.RowsOut(), c.dst_h);
  }
}

TEST(JpegScale, LargestReductionThatStillCoversTheSizeAskedFor) {
  struct Case {
    int own_w, own_h, w, h, denominator;
  };
  const Case cases[] = {
      {4000, 3000, 160, 120, 8}, {4000, 3000, 500, 375, 8},  {4000, 3000, 501, 100, 4},
      {4000, 3000, 100, 376, 4}, {4000, 3000, 1000, 750, 4}, {4000, 3000, 1001, 750, 2},
      {4000, 3000, 2001, 10, 1}, {4000, 3000, 4000, 3000, 1}, {9, 9, 2, 2, 8},
      {9, 9, 3, 2, 4},  // 9/8 rounds up to 2, too small for 3
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseScaleDenominator(c.own_w, c.own_h, c.w, c.h), c.denominator)
        << c.own_w << "x" << c.own_h << " for " << c.w << "x" << c.h;
}

// ---- JPEG pictures ----

class JpegThumbTest : public ::testing::Test {
 protected:
  void TearDown() override { g_TransferTimes = TransferTimes{}; }
  Bytes Picture(int width, int height, bool gray = false) {
    return pictures::MakeJpeg(dir_.Path(), width, height,
                               [&](int x, int y) { return Quadrant(x, y, width, height); }, gray);
  }
  TempDir dir_;
  const PictureFacts facts_{"/pictures/a b.jpg", 1700000000};
};

TEST_F(JpegThumbTest, ThumbnailHasExactlyTheClampedSizeAndTheComments) {
  const Bytes picture = Picture(640, 480);
  struct Case {
    int w, h, want_w, want_h;
  };
  const Case cases[] = {
      {160, 120, 160, 120}, {333, 77, 333, 77},   {80, 400, 80, 400},  {0, 0, 1, 1},
      {0, 50, 1, 50},       {1000, 50, 640, 50},  {65535, 65535, 640, 480},
      {640, 480, 640, 480}, {81, 61, 81, 61},  // just above 1/8: decoded at 1/4
  };
  for (const Case& c : cases) {
    auto thumb = JpegThumbnail(picture, c.w, c.h, facts_);
    ASSERT_TRUE(thumb) << c.w << "x" << c.h;
    auto decoded = pictures::DecodeJpeg(dir_.Path(), *thumb);
    ASSERT_TRUE(decoded) << c.w << "x" << c.h;
    EXPECT_EQ(decoded->width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(decoded->height, c.want_h) << c.w << "x" << c.h;
  }
  auto facts = pictures::ReadFacts(dir_.Path(), *JpegThumbnail(picture, 160, 120, facts_));
  ASSERT_TRUE(facts);
  using Entry = std::pair<std::string, std::string>;
  EXPECT_EQ(facts->comments, (std::vector<Entry>{{"Thumb::URI", "file:///pictures/a b.jpg"},
                                                 {"Thumb::MTime", "1700000000"},
                                                 {"Thumb::Image::Width", "640"},
                                                 {"Thumb::Image::Height", "480"},
                                                 {"Thumb::Mimetype", "image/jpeg"}}));
}

TEST_F(JpegThumbTest, ScaledPictureKeepsItsColoursInPlace) {
  struct Case {
    int w, h;
    bool gray;
  };
  for (const Case& c : {Case{64, 48, false}, Case{333, 77, false}, Case{40, 30, true}}) {
    auto thumb = JpegThumbnail(Picture(640, 480, c.gray), c.w, c.h, facts_);
    ASSERT_TRUE(thumb);
    auto decoded = pictures::DecodeJpeg(dir_.Path(), *thumb);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->channels, c.gray ? 1 : 3);
    // The middle of each quadrant; borders mix by design.
    for (int qy = 0; qy < 2; ++qy)
      for (int qx = 0; qx < 2; ++qx) {
        const int x = c.w / 4 + qx * c.w / 2, y = c.h / 4 + qy * c.h / 2;
        Rgb want = Quadrant(qx * 320, qy * 240, 640, 480);
        if (c.gray) want = {want[0], want[0], want[0]};  // the gray picture holds the red channel
        ExpectNear(decoded->At(x, y), want, 12, std::to_string(c.w) + " at " + std::to_string(x) +
                                                    "," + std::to_string(y));
      }
  }
}

TEST_F(JpegThumbTest, CorruptOrTruncatedPicturesGiveNoThumbnail) {
  const Bytes picture = Picture(320, 240);
  auto cut = [&](size_t size) { return Bytes(picture.begin(), picture.begin() + size); };
  Bytes flipped = picture;
  for (size_t i = picture.size() / 2; i < picture.size() / 2 + 64; ++i) flipped[i] ^= 0xA5;
  Bytes no_sof = picture;
  for (size_t i = 2; i + 1 < no_sof.size(); ++i)
    if (no_sof[i] == 0xFF && no_sof[i + 1] == 0xC0) no_sof[i + 1] = 0xCF;  // an unknown frame kind
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"not a JPEG", Bytes(1000, 0x42)},
      {"start marker only", cut(2)},
      {"headers only", cut(picture.size() / 8)},
      {"cut in the middle", cut(picture.size() / 2)},
      {"end marker missing", cut(picture.size() - 2)},
      {"scan data damaged", flipped},
      {"unknown frame kind", no_sof},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(JpegThumbnail(c.bytes, 40, 30, facts_)) << c.name;
    const std::string path = dir_ / "bad.jpg";
    WriteBytes(path, c.bytes);
    EXPECT_FALSE(ThunmbNailIt(path, 30, 40)) << c.name << " from a file";
  }
  // The whole picture still gives one.
  EXPECT_TRUE(JpegThumbnail(picture, 40, 30, facts_));
}

TEST_F(JpegThumbTest, PicturesAboveThePixelLimitAreRefused) {
  // A small file whose frame header claims 30000 x 30000 pixels (900 MP).
  Bytes bomb = Picture(64, 48);
  size_t sof = 0;
  for (size_t i = 2; i + 8 < bomb.size(); ++i)
    if (bomb[i] == 0xFF && bomb[i + 1] == 0xC0) {
      sof = i;
      break;
    }
  ASSERT_NE(sof, 0u);
  PutU16(bomb.data() + sof + 5, 30000);  // height
  PutU16(bomb.data() + sof + 7, 30000);  // width
  EXPECT_FALSE(JpegThumbnail(bomb, 160, 120, facts_));

  const Bytes picture = Picture(64, 48);
  g_TransferTimes.thumb_max_pixels = 64 * 48 - 1;
  EXPECT_FALSE(JpegThumbnail(picture, 16, 12, facts_));
  g_TransferTimes.thumb_max_pixels = 64 * 48;
  EXPECT_TRUE(JpegThumbnail(picture, 16, 12, facts_));
}

// A small file must not make the decoder take much memory or time: a progressive picture keeps
// all its coefficients (2 bytes per sample), and each of its scans goes over them again.
TEST_F(JpegThumbTest, WhatAPictureNeedsWholeMustFitTheDecoderMemory) {
  // 1024 x 1024 x 3 samples: 6 MiB of coefficients, 400 KB on disk.
  const Bytes progressive = pictures::MakeZeroJpeg({1024, 1024, 3, true});
  const Bytes baseline = pictures::MakeZeroJpeg({1024, 1024, 3, false});
  // 10000 x 10000: 600 MB of coefficients, 586 KB on disk.
  const Bytes bomb = pictures::MakeZeroJpeg({10000, 10000, 3, true});
  const Bytes photo = pictures::MakeProgressiveJpeg(  // 12 megapixels, 4:2:0
      dir_.Path(), 4000, 3000, [](int x, int y) { return Quadrant(x, y, 4000, 3000); });
  struct Case {
    const char* name;
    const Bytes& picture;
    size_t memory;
    bool made;
  };
  const size_t ours = TransferTimes{}.thumb_decode_memory;
  const Case cases[] = {
      {"progressive within the limit", progressive, 7u << 20, true},
      {"progressive beyond the limit", progressive, 6u << 20, false},
      {"baseline streams through a few rows", baseline, 1u << 20, true},
      {"10000 x 10000 progressive", bomb, ours, false},
      {"12-megapixel progressive photo", photo, ours, true},
  };
  for (const Case& c : cases) {
    g_TransferTimes.thumb_decode_memory = c.memory;
    EXPECT_EQ(JpegThumbnail(c.picture, 160, 120, facts_).has_value(), c.made) << c.name;
  }
}

TEST_F(JpegThumbTest, PicturesWithMoreScansThanTheLimitAreRefused) {
  const pictures::ZeroJpeg some{64, 64, 1, true, 2, true};
  ASSERT_EQ(pictures::ScanCount(some), 192);
  const pictures::ZeroJpeg many{64, 64, 1, true, 10, true};
  ASSERT_EQ(pictures::ScanCount(many), 704);
  const Bytes ordinary = pictures::MakeProgressiveJpeg(
      dir_.Path(), 320, 240, [](int x, int y) { return Quadrant(x, y, 320, 240); });
  struct Case {
    const char* name;
    Bytes picture;
    int limit;
    bool made;
  };
  const int ours = TransferTimes{}.thumb_max_scans;
  const Case cases[] = {
      {"192 scans, limit 192", pictures::MakeZeroJpeg(some), 192, true},
      {"192 scans, limit 191", pictures::MakeZeroJpeg(some), 191, false},
      {"704 scans", pictures::MakeZeroJpeg(many), ours, false},
      {"ordinary progressive picture", ordinary, ours, true},
      {"baseline picture", Picture(64, 48), 1, true},
  };
  for (const Case& c : cases) {
    g_TransferTimes.thumb_max_scans = c.limit;
    EXPECT_EQ(JpegThumbnail(c.picture, 32, 24, facts_).has_value(), c.made) << c.name;
  }
}

TEST_F(JpegThumbTest, ThumbnailLargerThanItsLimitIsGivenUp) {
  const Bytes picture = Picture(640, 480);
  auto full = JpegThumbnail(picture, 640, 480, facts_);
  ASSERT_TRUE(full);
  g_TransferTimes.thumb_max_bytes = full->size() + 1;
  EXPECT_EQ(JpegThumbnail(picture, 640, 480, facts_), full);
  g_TransferTimes.thumb_max_bytes = full->size() - 1;
  EXPECT_FALSE(JpegThumbnail(picture, 640, 480, facts_));
}

TEST_F(JpegThumbTest, RequestedStopEndsTheWork) {
  const Bytes picture = Picture(64, 48);
  std::stop_source stop;
  EXPECT_TRUE(JpegThumbnail(picture, 16, 12, facts_, stop.get_token()));
  stop.request_stop();
  EXPECT_FALSE(JpegThumbnail(picture, 16, 12, facts_, stop.get_token()));
  EXPECT_FALSE(BmpThumbnail(MemorySource(MakeBmp({.rows = {{0xFF0000, 0x00FF00}}})), 1, 1, facts_,
                            stop.get_token()));
}

// ---- BMP pictures ----

std::optional<std::vector<Rgb>> ReadAllRows(const Bytes& bmp) {
  ByteSource source = MemorySource(bmp);
  auto layout = ReadBmpLayout(source);
  if (!layout) return std::nullopt;
  std::vector<Rgb> out;
  Bytes raw, row(layout->width * 3);
  for (int y = 0; y < layout->height; ++y) {
    if (!ReadBmpRow(source, *layout, y, raw, row.data())) return std::nullopt;
    for (int x = 0; x < layout->width; ++x) out.push_back({row[x * 3], row[x * 3 + 1], row[x * 3 + 2]});
  }
  return out;
}

const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255},
    kBlack{0, 0, 0}, kOdd{10, 20, 30};
const std::vector<Rgb> kSix = {kRed, kGreen, kBlue, kWhite, kBlack, kOdd};

TEST(BmpReader, HandWrittenTwoByTwoPicture) {
  // 24 bits, bottom-up, rows padded from 6 to 8 bytes.
  const Bytes bmp = {
      'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,          // file header
      40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,        // size, width, height, planes, bits
      0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,         // compression, image size, ppm
      0, 0, 0, 0, 0, 0, 0, 0,                                  // colours
      0, 0, 255, 0, 255, 0, 0, 0,                              // bottom row: red, green
      255, 0, 0, 255, 255, 255, 0, 0,                          // top row: blue, white
  };
  EXPECT_EQ(ReadAllRows(bmp), (std::vector<Rgb>{kBlue, kWhite, kRed, kGreen}));
}

TEST(BmpReader, EveryLayoutWeReadGivesThePicture) {
  const std::vector<std::vector<uint32_t>> six_rgb = {{0xFF0000, 0x00FF00, 0x0000FF},
                                                      {0xFFFFFF, 0x000000, 0x0A141E}};
  const std::vector<std::vector<uint32_t>> six_index = {{0, 1, 2}, {3, 4, 5}};
  struct Case {
    const char* name;
    BmpFields fields;
    std::vector<Rgb> expected;
  };
  const std::vector<Case> cases = {
      {"24 bits", {.bits = 24, .rows = six_rgb}, kSix},
      {"24 bits top-down", {.bits = 24, .rows = six_rgb, .top_down = true}, kSix},
      {"32 bits", {.bits = 32, .rows = six_rgb}, kSix},
      {"32 bits with masks", {.bits = 32, .rows = six_rgb, .compression = 3, .masks = true}, kSix},
      {"32 bits, V5 header with masks", {.header_size = 124, .bits = 32, .rows = six_rgb, .compression = 3}, kSix},
      {"24 bits, V4 header", {.header_size = 108, .bits = 24, .rows = six_rgb}, kSix},
      {"8 bits", {.bits = 8, .rows = six_index, .palette = kSix, .colors_used = 6}, kSix},
      {"8 bits top-down", {.bits = 8, .rows = six_index, .top_down = true, .palette = kSix, .colors_used = 6}, kSix},
      {"4 bits", {.bits = 4, .rows = six_index, .palette = kSix, .colors_used = 6}, kSix},
      {"1 bit", {.bits = 1, .rows = {{1, 0, 1}, {0, 1, 1}}, .palette = {kOdd, kWhite}},
       {kWhite, kOdd, kWhite, kOdd, kWhite, kWhite}},
      {"1 bit, 9 wide", {.bits = 1, .rows = {{1, 0, 0, 0, 0, 0, 0, 0, 1}}, .palette = {kBlack, kRed}},
       {kRed, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kRed}},
      {"OS/2 header, 24 bits", {.header_size = 12, .bits = 24, .rows = six_rgb}, kSix},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAllRows(MakeBmp(c.fields)), c.expected) << c.name;
  }
  // A full OS/2 palette of 256 three-byte entries.
  BmpFields os2{.header_size = 12, .bits = 8, .rows = six_index, .palette = kSix};
  os2.palette.resize(256, kBlack);
  EXPECT_EQ(ReadAllRows(MakeBmp(os2)), kSix);
  // Pixel data that starts after a gap.
  Bytes gap = MakeBmp({.bits = 24, .rows = six_rgb});
  gap.insert(gap.begin() + 54, 10, 0xEE);
  gap[10] += 10;
  EXPECT_EQ(ReadAllRows(gap), kSix);
}

TEST(BmpReader, PicturesThatLieOrThatWeDoNotReadAreRefused) {
  const std::vector<std::vector<uint32_t>> rgb = {{0xFF0000, 0x00FF00, 0x0000FF},
                                                  {0xFFFFFF, 0x000000, 0x0A141E}};
  const std::vector<std::vector<uint32_t>> index = {{0, 1, 2}, {3, 4, 5}};
  struct Case {
    const char* name;
    Bytes bmp;
  };
  Bytes magic = MakeBmp({.rows = rgb});
  magic[1] = 'A';
  Bytes zero_height = MakeBmp({.rows = rgb});
  std::memset(zero_height.data() + 22, 0, 4);
  Bytes odd_header = MakeBmp({.rows = rgb});
  odd_header[14] = 39;
  const std::vector<Case> cases = {
      {"not BM", magic},
      {"header size 39", odd_header},
      {"two planes", MakeBmp({.rows = rgb, .planes = 2})},
      {"16 bits", MakeBmp({.bits = 16, .rows = rgb})},
      {"run-length compressed", MakeBmp({.bits = 8, .rows = index, .palette = kSix, .colors_used = 6, .compression = 1})},
      {"masks of another layout", [&] {
         Bytes b = MakeBmp({.bits = 32, .rows = rgb, .compression = 3, .masks = true});
         b[54] = 0x00, b[55] = 0xF8;  // red mask 0xF800
         return b;
       }()},
      {"masks on 24 bits", MakeBmp({.bits = 24, .rows = rgb, .compression = 3, .masks = true})},
      {"zero width", MakeBmp({.rows = rgb, .width = 0})},
      {"zero height", zero_height},
      {"negative width", MakeBmp({.rows = rgb, .width = -3})},
      {"pixel data one byte short", MakeBmp({.rows = rgb, .cut = 1})},
      {"palette index past the palette", MakeBmp({.bits = 8, .rows = {{0, 1, 2}, {3, 4, 6}}, .palette = kSix, .colors_used = 6})},
      {"more colours than the bits allow", MakeBmp({.bits = 1, .rows = {{0, 1, 1}}, .palette = {kRed, kGreen, kBlue}, .colors_used = 3})},
      {"palette runs into the pixels", MakeBmp({.bits = 8, .rows = index, .palette = kSix, .colors_used = 6, .offset_shift = -4})},
      {"pixel offset past the end", MakeBmp({.rows = rgb, .offset_shift = 1000})},
      {"width larger than the rows", MakeBmp({.rows = rgb, .width = 1000})},
      {"file header only", Bytes(magic.begin(), magic.begin() + 14)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ReadAllRows(c.bmp)) << c.name;
    EXPECT_FALSE(BmpThumbnail(MemorySource(c.bmp), 2, 2, {})) << c.name;
  }
}

TEST(BmpReader, PixelLimitHoldsForBmpToo) {
  const Bytes bmp = MakeBmp({.rows = {{0xFF0000, 0x00FF00, 0x0000FF}, {0, 0, 0}}});
  g_TransferTimes.thumb_max_pixels = 5;
  EXPECT_FALSE(ReadAllRows(bmp));
  g_TransferTimes.thumb_max_pixels = 6;
  EXPECT_TRUE(ReadAllRows(bmp));
  g_TransferTimes = TransferTimes{};
}

// ---- picture files ----

TEST(BmpReader, RowsLargerThanTheDecoderMemoryAreRefused) {
  // A strip one pixel high may still be very wide: 400 pixels, 1200 bytes stored and read.
  const Bytes strip = MakeBmp({.rows = {std::vector<uint32_t>(400, 0x102030)}});
  const PictureFacts facts{"/strip.bmp", 0};
  g_TransferTimes.thumb_decode_memory = 2399;
  EXPECT_FALSE(BmpThumbnail(MemorySource(strip), 40, 1, facts));
  g_TransferTimes.thumb_decode_memory = 2400;
  EXPECT_TRUE(BmpThumbnail(MemorySource(strip), 40, 1, facts));
  g_TransferTimes = TransferTimes{};
}

TEST(ThumbnailFile, BmpByNameOnlyForBmpInOneLetterCase) {
  TempDir dir;
  // 40 x 20: left half red, right half blue, bottom-up.
  std::vector<std::vector<uint32_t>> rows(20, std::vector<uint32_t>(40));
  for (auto& row : rows)
    for (int x = 0; x < 40; ++x) row[x] = x < 20 ? 0xFF0000 : 0x0000FF;
  const Bytes bmp = MakeBmp({.rows = rows});
  struct Case {
    const char* name;
    bool thumbnail;
  };
  for (const Case& c : {Case{"pic.bmp", true}, Case{"pic.BMP", true}, Case{"pic.Bmp", false},
                        Case{"pic.bmp.jpg", false}, Case{"bmp", false}}) {
    const std::string path = dir / c.name;
    WriteBytes(path, bmp);
    auto thumb = ThunmbNailIt(path, 10, 8);
    ASSERT_EQ(thumb.has_value(), c.thumbnail) << c.name;
    if (!thumb) continue;
    auto decoded = pictures::DecodeJpeg(dir.Path(), *thumb);
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(decoded->width, 8);
    EXPECT_EQ(decoded->height, 10);
    ExpectNear(decoded->At(1, 5), kRed, 16, c.name);
    ExpectNear(decoded->At(6, 5), kBlue, 16, c.name);
    // The comments name the picture itself, with its own size and time.
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    auto facts = pictures::ReadFacts(dir.Path(), *thumb);
    ASSERT_TRUE(facts);
    using Entry = std::pair<std::string, std::string>;
    EXPECT_EQ(facts->comments, (std::vector<Entry>{{"Thumb::URI", "file://" + path},
                                                   {"Thumb::MTime", std::to_string(st.st_mtime)},
                                                   {"Thumb::Image::Width", "40"},
                                                   {"Thumb::Image::Height", "20"},
                                                   {"Thumb::Mimetype", "image/jpeg"}}));
    std::remove(path.c_str());
  }
}

TEST(ThumbnailFile, WhatIsNoPictureFileGivesNone) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);  // must not block the link
  std::filesystem::create_directories(dir / "folder.jpg");
  for (const char* name : {"missing.jpg", "pipe.jpg", "folder.jpg"})
    EXPECT_FALSE(ThunmbNailIt(dir / name, 10, 10)) << name;
}

// ---- workers ----

std::string ThreadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(ThumbWorkers, WorkRunsOnAWorkerWhileTheCallerWaits) {
  std::string name, nested;
  ASSERT_TRUE(RunThumbWork([&] {
    name = ThreadName();
    // Work asked for on a worker runs there at once: it never waits for a free worker.
    RunThumbWork([&] { nested = ThreadName(); });
  }));
  EXPECT_EQ(name, "vd-thumb");
  EXPECT_EQ(nested, "vd-thumb");
  EXPECT_THROW(RunThumbWork([] { throw std::runtime_error("fault"); }), std::runtime_error);
}

TEST(ThumbWorkers, NoMoreWorkRunsAtOnceThanThereAreWorkers) {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0, most = 0, done = 0;
  bool open = false;
  const int tasks = 6;
  for (int i = 0; i < tasks; ++i)
    ASSERT_TRUE(PostThumbWork([&] {
      std::unique_lock lock(mutex);
      most = std::max(most, ++running);
      changed.notify_all();
      changed.wait(lock, [&] { return open; });
      --running;
      ++done;
      changed.notify_all();
    }));
  // The workers are started with the first task.
  int workers = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    workers += name == "vd-thumb";
  }
  const int expected = static_cast<int>(TransferTimes{}.thumb_workers);
  EXPECT_EQ(workers, expected);
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, 60s, [&] { return running >= expected; }));
  open = true;
  changed.notify_all();
  ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return done == tasks; }));
  EXPECT_EQ(most, expected);
}

// ---- chunks ----

class ChunkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLinkSender(LinkKind::kUdt, [this](const Link&, std::span<const uint8_t> bytes) {
      if (fail_at_ == static_cast<int>(frames_.size())) {
        fail_at_ = -1;
        return -7;
      }
      frames_.emplace_back(bytes.begin(), bytes.end());
      return 0;
    });
    link_.kind = LinkKind::kUdt;
    link_.id = NewLinkId();
  }
  void TearDown() override { SetLinkSender(LinkKind::kUdt, {}); }

  Link link_;
  std::vector<Bytes> frames_;
  int fail_at_ = -1;
};

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

Bytes Status(uint32_t id, uint16_t status) {
  return {0, 12, 0x30, 0x02, uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id),
          uint8_t(status >> 8), uint8_t(status), 0, 0};
}

TEST_F(ChunkTest, ThumbnailGoesOutInChunksOfAThousandThenStatusZero) {
  struct Case {
    size_t size;
    std::vector<size_t> chunks;
  };
  const Case cases[] = {{2500, {1000, 1000, 500}}, {2000, {1000, 1000}}, {1, {1}}, {1000, {1000}}};
  for (const Case& c : cases) {
    frames_.clear();
    const Bytes thumb = Pattern(c.size);
    const uint32_t id = 0x01020304;
    StartLinkStream(link_, MakeThumbStream(id, thumb));
    ASSERT_EQ(frames_.size(), c.chunks.size() + 1) << c.size;
    size_t offset = 0;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      const Bytes& f = frames_[i];
      const size_t n = c.chunks[i];
      ASSERT_EQ(f.size(), 16 + n);
      Bytes header = {uint8_t((16 + n) >> 8), uint8_t(16 + n), 0x30, 0x01, 1, 2, 3, 4,
                      uint8_t(c.size >> 24), uint8_t(c.size >> 16), uint8_t(c.size >> 8), uint8_t(c.size),
                      uint8_t(offset >> 24), uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset)};
      EXPECT_EQ(Bytes(f.begin(), f.begin() + 16), header) << c.size << " chunk " << i;
      EXPECT_EQ(Bytes(f.begin() + 16, f.end()), Bytes(thumb.begin() + offset, thumb.begin() + offset + n));
      offset += n;
    }
    EXPECT_EQ(frames_.back(), Status(id, 0)) << c.size;
  }
}

TEST_F(ChunkTest, FailedChunkEndsWithStatusOne) {
  fail_at_ = 1;
  StartLinkStream(link_, MakeThumbStream(9, Pattern(2500)));
  ASSERT_EQ(frames_.size(), 2u);
  EXPECT_EQ(frames_[0].size(), 1016u);
  EXPECT_EQ(frames_[1], Status(9, 1));
}

}  // namespace
