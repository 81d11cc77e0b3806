// The JPEG section reader and the EXIF directory walk, on hand-written byte vectors.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "service/tiding/exif_reader.h"
#include "tests/support/bytes.h"

namespace {

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

const std::string kDate = "2013:05:17 10:20:30";

// An APP1 block: "Exif\0\0", then TIFF data of 84 bytes. Offsets below count from the TIFF
// start: 8 IFD0 {0x010F make at 38, 0x8769 -> 44}, next 0 at 34; 38 "Canon\0";
// 44 EXIF directory {0x9003 date at 64}, next 0 at 58; 64 the date, NUL-ended.
const Bytes kLittle = Cat({Text("Exif"), Zeros(2),
                           {'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00},
                           {0x02, 0x00},
                           {0x0F, 0x01, 0x02, 0x00, 0x06, 0x00, 0x00, 0x00, 0x26, 0x00, 0x00, 0x00},
                           {0x69, 0x87, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00},
                           Zeros(4),
                           Text("Canon"), Zeros(1),
                           {0x01, 0x00},
                           {0x03, 0x90, 0x02, 0x00, 0x14, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00},
                           Zeros(4), Zeros(2),
                           Text(kDate), Zeros(1)});
const Bytes kBig = Cat({Text("Exif"), Zeros(2),
                        {'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08},
                        {0x00, 0x02},
                        {0x01, 0x0F, 0x00, 0x02, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x26},
                        {0x87, 0x69, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2C},
                        Zeros(4),
                        Text("Canon"), Zeros(1),
                        {0x00, 0x01},
                        {0x90, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x40},
                        Zeros(4), Zeros(2),
                        Text(kDate), Zeros(1)});

// A position in the little-endian block by its TIFF offset.
constexpr size_t T(size_t tiff_offset) { return 6 + tiff_offset; }

struct Patch {
  size_t at;
  Bytes bytes;
};

struct BlockCase {
  const char* name;
  std::vector<Patch> patches;  // on kLittle
  bool ok;
  std::string error;
  std::string date;
};

TEST(ExifBlockTest, BothByteOrdersGiveTheSameRecord) {
  for (const Bytes* block : {&kLittle, &kBig}) {
    ASSERT_EQ(block->size(), 90u);
    ExifInfo info;
    EXPECT_TRUE(ParseExifBlock(*block, info)) << info.error;
    EXPECT_EQ(info.date_time, kDate);
    EXPECT_EQ(info.make, "Canon");
    EXPECT_EQ(info.error, "");
  }
}

TEST(ExifBlockTest, FaultsAndLoops) {
  const BlockCase kCases[] = {
      {"header_without_zeros", {{5, {1}}}, false, "Incorrect Exif header", ""},
      {"mixed_byte_order", {{T(1), {'M'}}}, false, "Invalid Exif alignment marker.", ""},
      {"not_42", {{T(2), Le16(43)}}, false, "Invalid Exif start (1)", ""},
      {"first_ifd_at_7", {{T(4), Le32(7)}}, false, "Suspicious offset of first IFD value", ""},
      {"first_ifd_at_17", {{T(4), Le32(17)}}, false, "Suspicious offset of first IFD value", ""},
      {"format_0", {{T(12), Le16(0)}}, false, "Illegal format code in EXIF dir", ""},
      {"format_13", {{T(12), Le16(13)}}, false, "Illegal format code in EXIF dir", ""},
      // The date's 20 bytes would end one byte past the block.
      {"value_past_end", {{T(54), Le32(65)}}, false, "Illegal pointer offset value in EXIF.", ""},
      // In 32-bit arithmetic these sums wrap around into the block.
      {"value_offset_wraps", {{T(54), Le32(0xFFFFFFF0)}}, false,
       "Illegal pointer offset value in EXIF.", ""},
      {"value_count_wraps", {{T(12), Le16(5)}, {T(14), Le32(0x20000001)}}, false,
       "Illegal pointer offset value in EXIF.", ""},
      {"subdirectory_past_end", {{T(30), Le32(84)}}, false, "Illegal subdirectory link", ""},
      {"entries_past_end", {{T(8), Le16(0xFFFF)}}, false, "Illegally sized directory", ""},
      {"exif_directory_at_the_end", {{T(30), Le32(83)}}, false, "Illegally sized directory", ""},
      // Loops end at a directory already walked; what was read stays.
      {"next_is_itself", {{T(34), Le32(8)}}, true, "", kDate},
      {"exif_next_is_ifd0", {{T(58), Le32(8)}}, true, "", kDate},
      {"exif_next_is_itself", {{T(58), Le32(44)}}, true, "", kDate},
      {"subdirectory_is_its_parent", {{T(30), Le32(8)}}, true, "", ""},
      {"next_past_end_not_followed", {{T(34), Le32(1000)}}, true, "", kDate},
      // A text without its NUL is cut to 19 characters.
      {"unterminated_date", {{T(83), Text("Z")}}, true, "", kDate},
  };
  for (const BlockCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes block = kLittle;
    for (const Patch& p : c.patches) std::copy(p.bytes.begin(), p.bytes.end(), block.begin() + p.at);
    ExifInfo info;
    EXPECT_EQ(ParseExifBlock(block, info), c.ok);
    EXPECT_EQ(info.error, c.error);
    EXPECT_EQ(info.date_time, c.date);
  }
}

// The make entry turned into an ISO value of 4294967295/1; the EXIF directory now has no
// entries.
TEST(ExifBlockTest, NumbersAnIntCannotHoldGiveZero) {
  Bytes block = kLittle;
  const Patch kPatches[] = {{T(10), Le16(0x8827)}, {T(12), Le16(5)}, {T(14), Le32(1)},
                            {T(38), Cat({Le32(0xFFFFFFFF), Le32(1)})}};
  for (const Patch& p : kPatches) std::copy(p.bytes.begin(), p.bytes.end(), block.begin() + p.at);
  ExifInfo info;
  EXPECT_TRUE(ParseExifBlock(block, info)) << info.error;
  EXPECT_EQ(info.iso, 0);
}

// Every cut of a good block: each one misses part of the date, so none may give it.
TEST(ExifBlockTest, TruncatedBlocksFail) {
  for (const Bytes* block : {&kLittle, &kBig}) {
    for (size_t size = 0; size < block->size(); ++size) {
      SCOPED_TRACE(size);
      Bytes cut(block->begin(), block->begin() + size);
      ExifInfo info;
      EXPECT_FALSE(ParseExifBlock(cut, info));
      EXPECT_NE(info.error, "");
      EXPECT_EQ(info.date_time, "");
    }
  }
}

// JPEG files ------------------------------------------------------------------------------

Bytes Section(uint8_t marker, const Bytes& data) {
  return Cat({{0xFF, marker}, Be16(static_cast<uint16_t>(data.size() + 2)), data});
}

const Bytes kSoi = {0xFF, 0xD8};
// 8-bit samples, 16 rows, 32 columns, one component.
const Bytes kFrame = Section(0xC0, {0x08, 0x00, 0x10, 0x00, 0x20, 0x01, 0x01, 0x11, 0x00});
const Bytes kScan = Cat({Section(0xDA, {0x01, 0x01, 0x00, 0x00, 0x3F, 0x00}),
                         {0x01, 0x02, 0x03, 0xFF, 0xD9}});
const Bytes kJfif = Section(0xE0, Cat({Text("JFIF"), {0, 1, 1, 0, 0, 1, 0, 1, 0, 0}}));

struct JpegCase {
  const char* name;
  Bytes file;
  bool ok;
  bool exif;
  std::string error;
};

ExifInfo Load(const Bytes& file, bool& ok) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::tmpfile(), std::fclose);
  EXPECT_EQ(std::fwrite(file.data(), 1, file.size(), f.get()), file.size());
  std::rewind(f.get());
  ExifInfo info;
  info.date_time = "left over";
  ok = LoadJpegMarkers(info, f.get());
  return info;
}

TEST(JpegSectionsTest, ReadsUpToTheScan) {
  Bytes comments;
  for (int i = 0; i < 18; ++i) comments = Cat({comments, Section(0xFE, Text("c" + std::to_string(i)))});
  const JpegCase kCases[] = {
      {"exif_frame_scan", Cat({kSoi, kJfif, Section(0xE1, kLittle), kFrame, kScan}), true, true, ""},
      {"no_exif", Cat({kSoi, kJfif, kFrame, kScan}), true, false, ""},
      {"exif_with_a_fault", Cat({kSoi, Section(0xE1, Bytes(kLittle.begin(), kLittle.end() - 1)), kScan}),
       true, false, "Illegal pointer offset value in EXIF."},
      {"app1_not_exif", Cat({kSoi, Section(0xE1, Text("http://ns.adobe.com/xap/1.0/")), kScan}),
       true, false, ""},
      {"empty", {}, false, false, ""},
      {"not_a_jpeg", Cat({{0x89, 'P', 'N', 'G'}, kScan}), false, false, ""},
      {"ends_after_soi", kSoi, false, false, "Premature end of file?"},
      {"ends_in_length", Cat({kSoi, {0xFF, 0xE0, 0x00}}), false, false, "Premature end of file?"},
      {"short_section", Cat({kSoi, {0xFF, 0xE1, 0x01, 0x00}, Text("Exif")}), false, false,
       "Premature end of file?"},
      {"length_below_2", Cat({kSoi, {0xFF, 0xE0, 0x00, 0x01}, kScan}), false, false,
       "invalid marker"},
      {"image_end_first", Cat({kSoi, {0xFF, 0xD9, 0x00, 0x02}}), false, false, "No image in jpeg!"},
      {"six_padding_bytes", Cat({kSoi, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kScan}), true, false, ""},
      {"seven_padding_bytes", Cat({kSoi, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kScan}), false,
       false, "too many padding unsigned chars"},
      // 20 sections with the scan are read; a 21st is refused.
      {"twenty_sections", Cat({kSoi, comments, kFrame, kScan}), true, false, ""},
      {"twenty_one_sections", Cat({kSoi, comments, kJfif, kFrame, kScan}), false, false,
       "Too many sections in jpg file"},
  };
  for (const JpegCase& c : kCases) {
    SCOPED_TRACE(c.name);
    bool ok = false;
    ExifInfo info = Load(c.file, ok);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(info.exif_found, c.exif);
    EXPECT_EQ(info.error, c.error);
    EXPECT_EQ(info.date_time, c.exif ? kDate : "");
  }
}

TEST(JpegSectionsTest, FrameSizeAndFirstComment) {
  bool ok = false;
  ExifInfo info = Load(Cat({kSoi, Section(0xFE, Text("first")), Section(0xFE, Text("second")),
                            kFrame, kScan}),
                       ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(info.width, 32);
  EXPECT_EQ(info.height, 16);
  EXPECT_EQ(info.comment, "first");
}

}  // namespace
