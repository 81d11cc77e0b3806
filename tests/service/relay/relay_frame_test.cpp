// The relay link's frames: registration and wrapped replies pinned byte by byte, and the reader
// fed the byte stream in every kind of piece and with malformed frames among good ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/state/globals.h"
#include "service/relay/relay_frame.h"
#include "tests/support/bytes.h"
#include "tests/support/tcp_client.h"

namespace {

// A relayed frame as a device server sends it: length, mark, opcode, the phone's id, a further
// id, the phone's local frame. length overrides the length field.
Bytes Relayed(const std::string& phone, const Bytes& inner, int length = -1) {
  // A length of -1 means computed: 134 is 6 bytes of numbers plus two 64-byte ids, so a 13-byte
  // inner frame gives 147. Zero or above goes into the field as given, while the bytes that follow
  // stay the same.
  uint16_t total = length >= 0 ? static_cast<uint16_t>(length)
                               : static_cast<uint16_t>(134 + inner.size());
  return Cat({Be16(total), Be16(412), Be16(0x1009), Field(phone, 64), Field("server-side", 64),
              inner});
}

// A 70-byte relay header alone.
Bytes Head(uint16_t length, uint16_t opcode = 0x1009) {
  // Exactly 70 bytes come out whatever the length field claims: 6 bytes of numbers and one id.
  // Head(20) therefore claims less than it carries.
  return Cat({Be16(length), Be16(412), Be16(opcode), Field("p", 64)});
}

// Keeps copies of what the callback was handed, so that whole sequences of frames can be compared
// once the reader is gone.
struct Seen {
  std::string requester;
  uint16_t opcode;
  uint32_t id;
  Bytes body;
  bool operator==(const Seen&) const = default;
};

// Feeds the pieces in order, then whatever is left in one last read. Pieces {3, 40} on a 147-byte
// stream become reads of 3, 40 and 104 bytes, and an empty list feeds the stream whole.
std::vector<Seen> Read(const Bytes& stream, const std::vector<size_t>& pieces) {
  RelayReader reader;
  std::vector<Seen> seen;
  auto on_frame = [&](RelayedRequest& r) {
    seen.push_back({r.requester_id, r.header.opcode, r.header.id, r.body});
  };
  size_t at = 0;
  for (size_t piece : pieces) {
    // Pieces that ask for more than is left are cut down, which keeps the span inside the stream.
    piece = std::min(piece, stream.size() - at);
    reader.Feed(std::span<const uint8_t>(stream.data() + at, piece), on_frame);
    at += piece;
  }
  if (at < stream.size())
    reader.Feed(std::span<const uint8_t>(stream.data() + at, stream.size() - at), on_frame);
  return seen;
}

// Parentheses matter here: braces would make a list of the two values n and 1 instead of n ones.
std::vector<size_t> Bytewise(size_t n) { return std::vector<size_t>(n, 1); }

class RelayFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDeviceId("pc-device-0001"); }
};

TEST_F(RelayFrameTest, RegistrationAndWrappedReplyArePinned) {
  // 0x0046 is the length 70, header and device id together, and 0x019C is the mark 412.
  EXPECT_EQ(BuildBareServerRequest(0x1008),
            Cat({{0x00, 0x46, 0x01, 0x9C, 0x10, 0x08}, Field("pc-device-0001", 64)}));

  Bytes inner = MakeFrame(0x1004, 0x01020304, {0xAA, 0xBB});
  auto wrapped = WrapForRequester(0x1009, "phone-7", inner);
  ASSERT_TRUE(wrapped);
  // The inner frame is an 8-byte header and 2 bytes of body, so the length is 134 + 10 = 144, or
  // 0x90. The device id comes first and the phone's id second.
  EXPECT_EQ(*wrapped, Cat({{0x00, 0x90, 0x01, 0x9C, 0x10, 0x09}, Field("pc-device-0001", 64),
                           Field("phone-7", 64), inner}));

  // A download push carries the same two ids.
  auto push = WrapForRequester(0x100B, "phone-7", Bytes(12, 0));
  ASSERT_TRUE(push);
  EXPECT_EQ(push->size(), 146u);
  EXPECT_EQ(Bytes(push->begin(), push->begin() + 6), (Bytes{0x00, 0x92, 0x01, 0x9C, 0x10, 0x0B}));

  // A phone id of 64 characters fills its field without terminator.
  std::string long_id(64, 'p');
  // The phone's id starts at byte 70, after the 6 bytes of numbers and the 64-byte device id.
  auto full = WrapForRequester(0x1009, long_id, inner);
  ASSERT_TRUE(full);
  EXPECT_EQ(Bytes(full->begin() + 70, full->begin() + 134), Field(long_id, 64));

  // The whole must fit the 16-bit length.
  EXPECT_TRUE(WrapForRequester(0x1009, "p", Bytes(65535 - 134, 0)));
  // One byte more than the case above makes 65536, which no longer fits, so no frame is returned.
  EXPECT_FALSE(WrapForRequester(0x1009, "p", Bytes(65535 - 133, 0)));
}

TEST_F(RelayFrameTest, ReaderTakesFramesInAnyPiecesAndDropsMalformedOnes) {
  const Bytes body{1, 2, 3, 4, 5};
  const Bytes good = Relayed("phone-a", MakeFrame(0x2003, 7, body));
  const Seen good_seen{"phone-a", 0x2003, 7, body};
  const Bytes next = Relayed("phone-b", MakeFrame(0x0004, 9, {9}));
  const Seen next_seen{"phone-b", 0x0004, 9, {9}};

  Bytes inner_longer = MakeFrame(0x2003, 7, body);
  // Lengths are big-endian, so index 1 is the low byte: 13 becomes 14 here and 12 in the shorter
  // copy below.
  inner_longer[1] += 1;  // says one byte more than came
  Bytes inner_shorter = MakeFrame(0x2003, 7, body);
  inner_shorter[1] -= 1;
  Bytes inner_empty = MakeFrame(0x0011, 3, {0xEE, 0xEE});
  // This one is still delivered, with an empty body, unlike a length above what came, which drops
  // the frame.
  inner_empty[1] = 0;  // a length below its own header

  struct Case {
    const char* what;
    Bytes stream;
    std::vector<size_t> pieces;
    std::vector<Seen> expected;
  };
  // Malformed input is followed by a good frame, so the expected list shows both that the bad one
  // is dropped and that the reader finds where the next one starts.
  const Case cases[] = {
      {"one piece", good, {}, {good_seen}},
      {"header split across reads", good, {3, 40}, {good_seen}},
      {"header split after its opcode", good, {8, 1}, {good_seen}},
      {"byte by byte", good, Bytewise(good.size()), {good_seen}},
      {"two frames in one read", Cat({good, next}), {}, {good_seen, next_seen}},
      {"inner header only", Relayed("p", MakeFrame(0x0011, 3)), {}, {{"p", 0x0011, 3, {}}}},
      {"141 bytes: no whole inner header",
       Cat({Relayed("p", Bytes(7, 0), 141), next}), {}, {next_seen}},
      {"bare 70-byte header", Cat({Head(70), next}), {}, {next_seen}},
      {"inner length above what came", Cat({Relayed("p", inner_longer), next}), {}, {next_seen}},
      {"inner length below what came: the rest is padding",
       Cat({Relayed("p", inner_shorter), next}), {}, {{"p", 0x2003, 7, {1, 2, 3, 4}}, next_seen}},
      {"a padded frame in pieces",
       Cat({Relayed("phone-a", Cat({MakeFrame(0x2003, 7, body), Zeros(9)})), next}), {100, 3},
       {good_seen, next_seen}},
      {"inner length 0: no body", Relayed("p", inner_empty), {}, {{"p", 0x0011, 3, {}}}},
      {"length below the header", Cat({Head(20), next}), {}, {next_seen}},
      {"16 bytes of garbage first", Cat({Bytes(16, 0xEE), good}), {}, {good_seen}},
      {"garbage in its own read", Cat({Bytes(16, 0xEE), good}), {16}, {good_seen}},
      {"a registration header", Cat({Head(70, 0x1008), good}), {}, {good_seen}},
      {"a 64-character phone id", Relayed(std::string(64, 'q'), MakeFrame(0x0005, 1, {0, 0, 0, 0})),
       {}, {{std::string(64, 'q'), 0x0005, 1, {0, 0, 0, 0}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.stream, c.pieces), c.expected) << c.what;
}

TEST_F(RelayFrameTest, ResetForgetsAPartlyReadFrame) {
  const Bytes good = Relayed("phone-a", MakeFrame(0x2003, 7, {1}));
  RelayReader reader;
  int frames = 0;
  auto count = [&](RelayedRequest&) { ++frames; };
  // The cut at byte 100 falls inside the second id, after the relay header has been read whole.
  reader.Feed(std::span<const uint8_t>(good.data(), 100), count);
  reader.Reset();
  // Were the 100 bytes still held, the 143-byte frame would be completed with the first 43 bytes
  // of this feed, and the rest would no longer line up.
  reader.Feed(good, count);
  EXPECT_EQ(frames, 1);
}

}  // namespace
