/*
 * Pins down the byte layout of message headers and frames and the handling of fixed-size fields,
 * so that a change to the wire format shows up here.
 */
#include <gtest/gtest.h>

#include "common/frame.h"
#include "common/wire.h"

TEST(Frame, HeaderBytesAreBigEndian) {
  uint8_t bytes[8];
  EncodeMsgHeader({0x0123, 0x5002, 0x89ABCDEF}, bytes);
  const uint8_t expected[8] = {0x01, 0x23, 0x50, 0x02, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(0, memcmp(bytes, expected, 8));
  MsgHeader back = DecodeMsgHeader(expected);
  EXPECT_EQ(back.length, 0x0123);
  EXPECT_EQ(back.opcode, 0x5002);
  EXPECT_EQ(back.id, 0x89ABCDEFu);
}

TEST(Frame, BuildFrameCountsTheHeaderAndRefusesOversizedBodies) {
  std::vector<uint8_t> body = {1, 2, 3};
  auto frame = BuildFrame(0x1013, 7, body);
  ASSERT_TRUE(frame);
  // The length field counts the 8 header bytes as well: 8 + 3 = 11.
  EXPECT_EQ(*frame, (std::vector<uint8_t>{0, 11, 0x10, 0x13, 0, 0, 0, 7, 1, 2, 3}));
  // The length has 16 bits. A body of 65527 bytes gives 65535 and just fits; one byte more would
  // need 65536 and is refused.
  EXPECT_TRUE(BuildFrame(1, 0, std::vector<uint8_t>(0xFFFF - 8)));
  EXPECT_FALSE(BuildFrame(1, 0, std::vector<uint8_t>(0xFFFF - 7)));
}

TEST(Wire, TextFieldsArePaddedAndReadWithABound) {
  uint8_t field[4];
  // Four bytes hold three letters and the terminating zero by default.
  PutText(field, 4, "abcdef");
  EXPECT_EQ(GetText(field, 4), "abc");
  PutText(field, 4, "abcdef", false);
  EXPECT_EQ(GetText(field, 4), "abcd");  // no terminator: the bound ends the text
  // The field still holds "abcd", so the zeros checked next prove that the rest is cleared.
  PutText(field, 4, "a");
  EXPECT_EQ(field[1], 0);
  EXPECT_EQ(field[3], 0);
}

TEST(Wire, ZeroPaddedTakesWhatCameAndNoMore) {
  const std::vector<uint8_t> body = {1, 2, 3};
  EXPECT_EQ(ZeroPadded<5>(body), (std::array<uint8_t, 5>{1, 2, 3, 0, 0}));
  // A body longer than the array is cut, not refused.
  EXPECT_EQ(ZeroPadded<2>(body), (std::array<uint8_t, 2>{1, 2}));
}
