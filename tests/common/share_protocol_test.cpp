// The share request codec against byte vectors written by hand from the protocol tables.
#include <gtest/gtest.h>

#include <functional>

#include "common/share_protocol.h"
#include "tests/support/bytes.h"

namespace {

// Adds no terminator, which suits the 10-character key: it fills its field completely.
Bytes Str(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Brings results of different container types to Bytes for the one table below.
template <typename Container>
Bytes B(const Container& bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

// Numbers are held as text here and become binary in the encoded row. The last two texts, a date
// and an account, do not appear in that row.
const ShareFileInfo kRow{"/data/photos", "1",          "70000",      "holiday",
                         "friend@x.org", "ABCDEFGHIJ", "2024-01-02", "me@x.org"};

}  // namespace

TEST(ShareProtocol, EncodersWriteTheRecordsFieldByField) {
  // One character too long for a 32-byte slot. The request still announces one friend, but the
  // slot is sent as zeros rather than with a shortened account that might name someone else.
  const std::string long_account(33, 'a');
  // The size field keeps only the low 16 bits: 70000 - 65536 = 4464, followed by two zero bytes.
  // The whole row is 2 + 10 + 2 + 2 + 256 + 64 + 32 + 12 = 380 bytes.
  const Bytes row_bytes =
      Cat({Be16(1), Str("ABCDEFGHIJ"), Be16(70000 & 0xFFFF), Zeros(2), Field("/data/photos", 256),
           Field("holiday", 64), Field("friend@x.org", 32), Zeros(12)});
  struct Case {
    const char* name;
    // Optional because the request encoders can refuse their input; results that are plain bytes
    // convert to it.
    std::optional<Bytes> encoded;
    // In the requests the friend count comes before the slots, which follow the fixed part at 32
    // bytes each. In the share list reply the third number is the length of the text, 8 for two
    // paths of two characters with their line breaks.
    Bytes expected;
  } cases[] = {
      {"share request",
       EncodeShareRequest({1, 0x12345678, "/data/x", "holiday", {"a@x.org", std::string(32, 'b')}}),
       Cat({Be16(1), Be16(2), Be32(0x12345678), Field("/data/x", 256), Field("holiday", 64),
            Zeros(100), Field("a@x.org", 32), Bytes(32, 'b')})},
      {"share request: description cut, an account too long for its slot sent as zeros",
       EncodeShareRequest({0, 1, std::string(255, 'p'), std::string(70, 'd'), {long_account}}),
       Cat({Be16(0), Be16(1), Be32(1), Bytes(255, 'p'), Zeros(1), Bytes(63, 'd'), Zeros(1),
            Zeros(100), Zeros(32)})},
      {"cancel request", EncodeCancelRequest({"/data/x", 1, {"a@x.org", "b@x.org"}}),
       Cat({Field("/data/x", 256), Be16(1), Be16(2), Zeros(256), Field("a@x.org", 32),
            Field("b@x.org", 32)})},
      {"cancel request without friends", EncodeCancelRequest({"/data/x", 0, {}}),
       Cat({Field("/data/x", 256), Be16(0), Be16(0), Zeros(256)})},
      {"share reply", B(EncodeShareReply({0, "ABCDEFGHIJ"})),
       Cat({Be16(0), Str("ABCDEFGHIJ"), Zeros(24)})},
      {"share reply refused", B(EncodeShareReply({0xFFFF, ""})), Cat({Be16(0xFFFF), Zeros(34)})},
      {"cancel reply", B(EncodeCancelReply(0xFFFF)), Cat({Be16(0xFFFF), Zeros(56)})},
      {"share list reply", EncodeShareListReply(2, "/a\r\n/b\r\n"),
       Cat({Be16(2), Be16(2), Be16(8), Zeros(10), Str("/a\r\n/b\r\n")})},
      {"ShareFileInfo", B(EncodeShareFileInfo(kRow)), row_bytes},
      {"ShareFileInfo with full fields",
       B(EncodeShareFileInfo(
           {std::string(300, 'p'), "0", "", "", std::string(32, 't'), "0123456789AB", "", ""})),
       Cat({Be16(0), Str("0123456789"), Zeros(4), Bytes(256, 'p'), Zeros(64), Bytes(32, 't'),
            Zeros(12)})},
      {"all-shares reply", B(EncodeAllSharesReply(3, kRow)),
       Cat({Be16(1), Be16(3), Zeros(10), row_bytes})},
  };
  for (const Case& c : cases) {
    // An encoder that refused has no bytes to compare, so this must come before the dereference.
    ASSERT_TRUE(c.encoded) << c.name;
    EXPECT_EQ(*c.encoded, c.expected) << c.name;
  }
  // A path that does not fit its field is not cut.
  EXPECT_FALSE(EncodeShareRequest({0, 1, std::string(256, 'p'), "", {}}));
  // With its terminator, a path of 255 characters just fits, as in the second share request above.
  // At 256 there is no room for the zero and the whole request is refused, whereas a description
  // that is too long is shortened.
  EXPECT_FALSE(EncodeCancelRequest({std::string(256, 'p'), 0, {}}));
}

// Zero-filled bodies announce no friends, so the fixed part alone is a complete request and the
// size is all that decides.
TEST(ShareProtocol, ABodyShorterThanItsFixedPartIsNoBody) {
  struct Case {
    const char* name;
    // For the two requests this is the part before the friend slots: 2 + 2 + 4 + 256 + 64 + 100 =
    // 428 and 256 + 2 + 2 + 256 = 516.
    size_t size;
    std::function<bool(std::span<const uint8_t>)> decodes;
  } cases[] = {
      {"share request", 428, [](auto b) { return DecodeShareRequest(b).has_value(); }},
      {"cancel request", 516, [](auto b) { return DecodeCancelRequest(b).has_value(); }},
      {"share list request", 104, [](auto b) { return DecodeShareListRequest(b).has_value(); }},
      {"all-shares request", 70, [](auto b) { return DecodeAllSharesRequest(b).has_value(); }},
      {"share reply", 36, [](auto b) { return DecodeShareReply(b).has_value(); }},
      {"cancel reply", 58, [](auto b) { return DecodeCancelReply(b).has_value(); }},
  };
  for (const Case& c : cases) {
    Bytes body(c.size, 0);
    EXPECT_TRUE(c.decodes(body)) << c.name;
    body.pop_back();
    EXPECT_FALSE(c.decodes(body)) << c.name;
  }
}

TEST(ShareProtocol, RequestsAreReadWithTheFriendSlotsThatArrivedWhole) {
  // Three friends announced, two and a half slots sent.
  auto share = DecodeShareRequest(
      Cat({Be16(1), Be16(3), Be32(0x12345678), Bytes(256, 'p'), Field("holiday", 64), Zeros(100),
           Bytes(32, 'a'), Field("b@x.org", 32), Field("c@x.org", 16)}));
  // The body is 428 + 32 + 32 + 16 = 508 bytes. The 80 after the fixed part hold two whole slots,
  // and the half slot is dropped without failing the request.
  ASSERT_TRUE(share);
  EXPECT_EQ(share->mode, 1);
  EXPECT_EQ(share->time, 0x12345678u);
  // A path that fills its field is read to the bound, although the encoder would refuse to send
  // one that long.
  EXPECT_EQ(share->path, std::string(256, 'p'));
  EXPECT_EQ(share->description, "holiday");
  EXPECT_EQ(share->friends, (std::vector<std::string>{std::string(32, 'a'), "b@x.org"}));

  // More slots than announced: only the announced ones.
  auto cancel = DecodeCancelRequest(Cat({Field("/data/x", 256), Be16(0), Be16(1), Zeros(256),
                                         Field("a@x.org", 32), Field("b@x.org", 32)}));
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->path, "/data/x");
  EXPECT_EQ(cancel->mode, 0);
  // The number of friends is the smaller of the count announced and the slots that arrived.
  EXPECT_EQ(cancel->friends, std::vector<std::string>{"a@x.org"});

  auto list = DecodeShareListRequest(Cat({Be16(1), Field("friend@x.org", 102)}));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->mode, 1);
  EXPECT_EQ(list->key_or_friend, "friend@x.org");
  // A text that fills all 102 bytes is read whole without a terminator.
  EXPECT_EQ(DecodeShareListRequest(Cat({Be16(0), Bytes(102, 'k')}))->key_or_friend,
            std::string(102, 'k'));

  // Only the first two bytes matter; the 0xFF filling shows that the other 68 are not looked at.
  EXPECT_EQ(DecodeAllSharesRequest(Cat({Be16(2), Bytes(68, 0xFF)})), 2);

  auto reply = DecodeShareReply(Cat({Be16(0), Str("ABCDEFGHIJ"), Bytes(24, 'z')}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result, 0);
  // No zero follows the key, so its fixed length of 10 has to keep the 'z' bytes out.
  EXPECT_EQ(reply->key, "ABCDEFGHIJ");
  EXPECT_EQ(DecodeCancelReply(Cat({Be16(0x1001), Zeros(56)})), 0x1001);
}
