// The GUI request codec against byte vectors written by hand from the protocol tables.
#include <gtest/gtest.h>

#include <functional>

#include "common/gui_protocol.h"
#include "tests/support/bytes.h"

namespace {

// Gives the characters alone, with no terminator or padding, for texts that end where the body
// ends.
Bytes Str(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Copies an encoder's result into Bytes, so results of different container types fit one table and
// compare with ==.
template <typename Container>
Bytes B(const Container& bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

// A 256-byte device login record: account, password text, device name, second text, and bytes
// that are passed on unread.
Bytes LoginRecord() {
  // The four texts take 32 + 32 + 64 + 64 = 192 bytes, so 64 more make up the 256. The size has to
  // be exact, because the push case below lays a fixed-size span over this record.
  Bytes tail(64);
  // The values run from 0xC0 to 0xFF without a repeat or a zero, so a lost or shifted byte shows
  // in a comparison.
  for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<uint8_t>(0xC0 + i);
  return Cat({Field("phone@x.org", 32), Field("hash", 32), Field("Phone \xE5\xB0\x8F", 64),
              Field("model X", 64), tail});
}

}  // namespace

TEST(GuiProtocol, EncodersWriteTheRecordsFieldByField) {
  const std::string hash = "6Hqv2G1nPZ1OuAp0Ab.c/9";  // 22 characters, as the GUI sends it
  // Exactly fills a 32-byte account field. The LogOnInfo reply keeps 31 characters and a zero,
  // while the login frame keeps all 32 and has no terminator.
  const std::string account32(32, 'a');
  // Longer than a 260-byte path field, so 259 characters and a zero are expected.
  const std::string long_dir(300, 'd');
  struct Case {
    const char* name;
    // Filled in while the table is built, so the encoders have all run before the first
    // comparison.
    Bytes encoded;
    // Numbers are big-endian: 4127 is 0x101F. Frame lengths count the whole frame: 71 = 8 header +
    // 32 account + 31 password bytes, 0x0108 = 264 = 8 + 256 for the push, and 12 = 8 + 4 for its
    // answer. A transfer log row is 2 + 2 + 4 + 30 + 260 + 2 = 300 bytes.
    Bytes expected;
  } cases[] = {
      {"text field", B(EncodeShowText("02-FC-00-00-00-01")), Field("02-FC-00-00-00-01", 32)},
      {"text field keeps its terminator", B(EncodeShowText(std::string(40, 'p'))),
       Cat({Bytes(31, 'p'), Zeros(1)})},
      {"code", B(EncodeCodeReply(4127)), Bytes({0x00, 0x00, 0x10, 0x1F})},
      {"code -1", B(EncodeCodeReply(0xFFFFFFFF)), Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
      {"LogOnInfo reply cuts to 31", B(EncodeLogOnInfo({account32, hash})),
       Cat({Bytes(31, 'a'), Zeros(1), Field(hash, 32)})},
      {"login frame: 71 bytes, the last password byte left out",
       B(EncodeLogOnFrame({"user@example.com", hash})),
       Cat({Bytes({0, 71, 0x50, 0x02, 0, 0, 0, 0}), Field("user@example.com", 32),
            Field(hash, 31)})},
      {"login frame: a full account has no terminator",
       B(EncodeLogOnFrame({account32, std::string(32, 'h')})),
       Cat({Bytes({0, 71, 0x50, 0x02, 0, 0, 0, 0}), Bytes(32, 'a'), Bytes(31, 'h')})},
      {"DefShareInfo",
       B(EncodeDefShareInfo({"/data", "/data/pic", long_dir, "", "/data/doc", "/data/in"})),
       Cat({Field("/data", 260), Field("/data/pic", 260), Cat({Bytes(259, 'd'), Zeros(1)}),
            Zeros(260), Field("/data/doc", 260), Field("/data/in", 260)})},
      {"TransLogRow", B(EncodeTransLogRow({1, 2, 70000, "2024-01-02 03:04:05", "/a/b.jpg"})),
       Cat({Be16(1), Be16(2), Be32(70000), Field("2024-01-02 03:04:05", 30), Field("/a/b.jpg", 260),
            Zeros(2)})},
      {"TransLogRow with a full name", B(EncodeTransLogRow({0, 0, 0, "", std::string(400, 'f')})),
       Cat({Zeros(8), Zeros(30), Bytes(259, 'f'), Zeros(3)})},
      {"transfer counters", B(EncodeTransCounters({3, 0x1234})), Bytes({0, 3, 0x12, 0x34})},
      {"exec", EncodeExecRequest({7, "/opt/vardel/bin/Vardel"}),
       Cat({Be32(7), Str("/opt/vardel/bin/Vardel")})},
      {"version record", B(EncodeVersionRecord({2, 412, "device-0001", std::string(70, 'h')})),
       Cat({Be16(2), Be16(412), Field("device-0001", 64), Bytes(63, 'h'), Zeros(1)})},
      {"device-login push",
       B(EncodeAskDeviceLogin(0xA1A2A3A4,
                              std::span<const uint8_t, kDeviceLoginInfoSize>(LoginRecord()))),
       Cat({Bytes({0x01, 0x08, 0x50, 0x0D, 0xA1, 0xA2, 0xA3, 0xA4}), LoginRecord()})},
      {"device-login answer", B(EncodeDeviceLoginAnswer(0x01020304, kAnswerRefused)),
       Bytes({0, 12, 0x50, 0x0D, 1, 2, 3, 4, 0, 0, 0, 1})},
      {"folder list", Str(BuildFolderList({"/a", "/b c"}).text), Str("/a\r\n/b c\r\n")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.encoded, c.expected) << c.name;
}

// Tries each decoder on a body of exactly the record's size and then on one a byte shorter.
TEST(GuiProtocol, ABodyShorterThanItsRecordIsNoBody) {
  struct Case {
    const char* name;
    size_t size;  // the record's size: one byte less is no body
    // Reduces a decoder to whether it found a body. The transfer log decoder returns a list rather
    // than an optional, so there an empty list means none.
    std::function<bool(std::span<const uint8_t>)> decodes;
  } cases[] = {
      {"text field", 32, [](auto b) { return DecodeShowText(b).has_value(); }},
      {"code", 4, [](auto b) { return DecodeCodeReply(b).has_value(); }},
      {"LogOnInfo", 64, [](auto b) { return DecodeLogOnInfo(b).has_value(); }},
      {"DefShareInfo", 1560, [](auto b) { return DecodeDefShareInfo(b).has_value(); }},
      {"transfer counters", 4, [](auto b) { return DecodeTransCounters(b).has_value(); }},
      {"exec", 4, [](auto b) { return DecodeExecRequest(b).has_value(); }},
      {"DeviceLoginInfo", 256, [](auto b) { return DecodeDeviceLoginInfo(b).has_value(); }},
      {"transfer log", 300, [](auto b) { return !DecodeTransLog(b).empty(); }},
  };
  for (const Case& c : cases) {
    // Zeros are valid content: texts come out empty and numbers 0, and a zero-filled log row still
    // counts as a row. Only the size can make a decoder refuse.
    Bytes body(c.size, 0);
    EXPECT_TRUE(c.decodes(body)) << c.name;
    body.pop_back();
    EXPECT_FALSE(c.decodes(body)) << c.name;
  }
  // A body with no bytes at all is refused as well.
  EXPECT_FALSE(DecodeCodeReply({}));
}

TEST(GuiProtocol, DecodersReadEachFieldWithinItsBound) {
  // Texts that fill their fields have no terminator; the next field does not run into them.
  auto logon = DecodeLogOnInfo(Cat({Bytes(32, 'u'), Field("hash", 32), Bytes({'x'})}));
  // Stops the test here on failure, since the lines below dereference the optional.
  ASSERT_TRUE(logon);
  EXPECT_EQ(logon->user, std::string(32, 'u'));
  // The body has 65 bytes, one more than the record; the extra 'x' is ignored.
  EXPECT_EQ(logon->psw, "hash");

  auto dirs = DecodeDefShareInfo(Cat({Bytes(260, 'd'), Field("/pic", 260), Field("/music", 260),
                                      Field("/video", 260), Field("/doc", 260), Zeros(260)}));
  ASSERT_TRUE(dirs);
  // The first directory fills its 260 bytes, one more than the encoder would write, and is still
  // read whole. An all-zero field gives an empty text.
  EXPECT_EQ(*dirs, (DefShareInfo{std::string(260, 'd'), "/pic", "/music", "/video", "/doc", ""}));

  // The bound is the field's 32 bytes, not the 31 characters the encoder keeps; the 33rd byte is
  // left unread.
  EXPECT_EQ(DecodeShowText(Bytes(33, 's')), std::string(32, 's'));
  // A code near the top of the range stays unsigned, and the fifth byte is ignored.
  EXPECT_EQ(DecodeCodeReply(Bytes({0xFF, 0xFF, 0xFF, 0xFE, 9})), 0xFFFFFFFEu);
  auto counters = DecodeTransCounters(Bytes({0, 3, 0x12, 0x34}));
  ASSERT_TRUE(counters);
  EXPECT_EQ(counters->sessions, 3);
  EXPECT_EQ(counters->downloads, 0x1234);

  // Whole rows only; the file name reaches into the row's two last bytes when they are not zero.
  Bytes log = Cat({Be16(1), Be16(2), Be32(70000), Field("2024-01-02 03:04:05", 30),
                   Field("/a/b.jpg", 262), Be16(0xFFFF), Be16(7), Be32(0xFFFFFFFF), Bytes(30, 't'),
                   Bytes(262, 'f'), Bytes(299, 0)});
  // Two rows of 2 + 2 + 4 + 30 + 262 = 300 bytes are followed by 299 more, one short of a third
  // row, which is dropped.
  std::vector<TransLogItem> rows = DecodeTransLog(log);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, 1);
  EXPECT_EQ(rows[0].status, 2);
  EXPECT_EQ(rows[0].size, 70000u);
  EXPECT_EQ(rows[0].time, "2024-01-02 03:04:05");
  EXPECT_EQ(rows[0].file, "/a/b.jpg");
  EXPECT_EQ(rows[1].type, 0xFFFF);
  EXPECT_EQ(rows[1].size, 0xFFFFFFFFu);
  // The second row has no zero after its texts, so only the field bounds keep the time from
  // running on into the name.
  EXPECT_EQ(rows[1].time, std::string(30, 't'));
  EXPECT_EQ(rows[1].file, std::string(262, 'f'));

  auto exec = DecodeExecRequest(Cat({Be32(3), Str("/bin/Vardel"), Zeros(1), Str("-x")}));
  ASSERT_TRUE(exec);
  EXPECT_EQ(exec->session, 3u);
  // The command ends at the first zero byte, so "-x" after it is not part of it.
  EXPECT_EQ(exec->command, "/bin/Vardel");
  // A session number with nothing after it is a valid request with an empty command, not a
  // failure.
  EXPECT_EQ(DecodeExecRequest(Be32(9))->command, "");

  auto info = DecodeDeviceLoginInfo(LoginRecord());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->account, "phone@x.org");
  EXPECT_EQ(info->password, "hash");
  // The multi-byte character comes back byte for byte, without the field's padding.
  EXPECT_EQ(info->device_name, "Phone \xE5\xB0\x8F");
  EXPECT_EQ(info->second_text, "model X");
}

TEST(GuiProtocol, ThePushAndItsAnswerAreTakenOnlyWholeAndOfTheirType) {
  // The header holds the length 0x0108 = 264, the type 0x500D and the id 42, followed by the
  // 256-byte record.
  const Bytes push = Cat({Bytes({0x01, 0x08, 0x50, 0x0D, 0, 0, 0, 42}), LoginRecord()});
  auto asked = DecodeAskDeviceLogin(push);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->id, 42u);
  EXPECT_EQ(asked->info.device_name, "Phone \xE5\xB0\x8F");
  // One byte is missing while the header still says 264.
  EXPECT_FALSE(DecodeAskDeviceLogin(Bytes(push.begin(), push.end() - 1)));
  Bytes other = push;
  // Changes the type to 0x500C and nothing else, so the type alone causes the refusal.
  other[3] = 0x0C;
  EXPECT_FALSE(DecodeAskDeviceLogin(other));

  struct Case {
    const char* name;
    Bytes frame;
    // An answer of 0 means allowed and must stay distinct from no answer. The decoder hands back
    // no id, and a frame with another id is still accepted, so matching ids is up to the caller.
    // The length in the header and the bytes that arrived must both be 12.
    std::optional<uint32_t> answer;
  } cases[] = {
      {"allowed", Bytes({0, 12, 0x50, 0x0D, 0, 0, 0, 42, 0, 0, 0, 0}), 0},
      {"refused, another id", Bytes({0, 12, 0x50, 0x0D, 9, 9, 9, 9, 0, 0, 0, 1}), 1},
      {"another type", Bytes({0, 12, 0x50, 0x01, 0, 0, 0, 42, 0, 0, 0, 0}), std::nullopt},
      {"another length", Bytes({0, 13, 0x50, 0x0D, 0, 0, 0, 42, 0, 0, 0, 0}), std::nullopt},
      {"short", Bytes({0, 12, 0x50, 0x0D, 0, 0, 0, 42, 0, 0, 0}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeDeviceLoginAnswer(c.frame), c.answer) << c.name;
}

TEST(GuiProtocol, FolderListsKeepWholePathsAndSplitAtEveryLineBreak) {
  // The limit counts the line breaks and may be reached exactly: 4 bytes for "/a" and 5 for "/bb"
  // make 9, which leaves no room for "/c".
  FolderList all = BuildFolderList({"/a", "/bb", "/c"}, 9);
  EXPECT_EQ(all.text, "/a\r\n/bb\r\n");
  EXPECT_EQ(all.count, 2u);
  EXPECT_EQ(all.dropped, 1u);
  // Once a path is left out, the later ones are too, even when they would fit.
  FolderList cut = BuildFolderList({"/a", "/long", "/b"}, 8);
  // "/a" takes 4 of the 8 bytes and "/long" would need 7 more. "/b" would bring the text to
  // exactly 8, yet it counts as dropped too.
  EXPECT_EQ(cut.text, "/a\r\n");
  EXPECT_EQ(cut.count, 1u);
  EXPECT_EQ(cut.dropped, 2u);

  // Only CR LF separates lines, so a lone LF stays inside its path. A break at the very end adds
  // no empty line, but a blank line in the middle is kept.
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"/a\r\n/b\r\n", {"/a", "/b"}},
      {"/a\r\n/b", {"/a", "/b"}},
      {"/a\r\n\r\n/b\r\n", {"/a", "", "/b"}},
      {"/a\n/b", {"/a\n/b"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitFolderList(c.text), c.lines) << c.text;
}
