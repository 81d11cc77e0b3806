/*
 * Runs small shared helpers against known answers: digests, file and path handling, text, local
 * time, character sets and socket time-outs. Tests that need files make them in a TempDir of their
 * own, so they do not rely on each other's files. The local time test changes TZ, which belongs to
 * the whole process, and puts it back at its end. Several helpers report failure only by returning
 * their input or a fixed value, so the checks spell out what a caller sees then.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>

#include "common/charset.h"
#include "common/file_util.h"
#include "common/md5.h"
#include "common/socket_timeouts.h"
#include "common/str_util.h"
#include "common/unique_fd.h"
#include "tests/support/temp_dir.h"

// The longer inputs reach a second 64-byte block in different ways: 62 characters fit in one block
// but need at least 9 more bytes of padding and length, 71 in all, while 80 characters overrun the
// first block by themselves.
TEST(Md5, Rfc1321Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto [input, digest] : cases) EXPECT_EQ(Md5Hex(input), digest) << input;
}

TEST(Md5, FeedingInPiecesGivesTheSameDigest) {
  std::string text(1000, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
  Md5State state;
  // 13 does not divide the 64-byte block, so pieces often straddle a block boundary. The last
  // piece is shorter: 76 * 13 = 988 leaves 12 bytes.
  for (size_t at = 0; at < text.size(); at += 13) state.Update(text.data() + at, std::min<size_t>(13, text.size() - at));
  EXPECT_EQ(MD5HexDigest(state), Md5Hex(text));
  EXPECT_EQ(MD5HexDigest(state), Md5Hex(text));  // finished once
}

// Files up to 51200 bytes are hashed whole; larger ones by their first and last 25600 bytes.
TEST(Md5, FileFingerprintSamplesLargeFiles) {
  TempDir dir;
  // The i / 251 term keeps the bytes from simply repeating every 256, so a sample taken at a wrong
  // offset gives another digest.
  auto pattern = [](size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
    return s;
  };
  // Exactly 2 * 25600 bytes, the largest size that is still hashed whole.
  std::string whole = pattern(51200);
  WriteFile(dir / "whole", whole);
  Md5State a = MD5File(dir / "whole");
  EXPECT_EQ(MD5HexDigest(a), Md5Hex(whole));

  std::string big = pattern(51201);
  WriteFile(dir / "big", big);
  Md5State b = MD5File(dir / "big");
  // One byte over the limit, the two samples cover 0 to 25599 and 25601 to 51200, so only byte
  // 25600 is left out.
  EXPECT_EQ(MD5HexDigest(b), Md5Hex(big.substr(0, 25600) + big.substr(51201 - 25600)));

  std::string middle_changed = pattern(200000), other = middle_changed;
  // In a file of 200000 bytes the samples end at 25599 and start again at 174400, so this change
  // lies between them.
  other[100000] ^= 1;
  WriteFile(dir / "m1", middle_changed);
  WriteFile(dir / "m2", other);
  Md5State m1 = MD5File(dir / "m1"), m2 = MD5File(dir / "m2");
  // Equal fingerprints of large files therefore do not prove equal contents.
  EXPECT_EQ(MD5HexDigest(m1), MD5HexDigest(m2));

  Md5State missing = MD5File(dir / "missing");
  // A missing file gives the digest of empty input, so the digest cannot tell it from an empty
  // file.
  EXPECT_EQ(MD5HexDigest(missing), Md5Hex(""));
}

TEST(FileUtil, MakeUniquePathLooksForTheDotInTheLastNameOnly) {
  TempDir dir;
  // The directory name has a dot of its own, to catch a search for the extension that runs over
  // the whole path.
  std::filesystem::create_directories(dir / "up.d");
  WriteFile(dir / "up.d/a.jpg", "");
  EXPECT_EQ(MakeUniquePath(dir / "up.d/free.jpg"), dir / "up.d/free.jpg");
  // The number goes after the full name and the extension is repeated behind it, so the file keeps
  // its type.
  EXPECT_EQ(MakeUniquePath(dir / "up.d/a.jpg"), dir / "up.d/a.jpg.(0).jpg");
  WriteFile(dir / "up.d/a.jpg.(0).jpg", "");
  // Numbers are tried upwards from 0 until a free name is found.
  EXPECT_EQ(MakeUniquePath(dir / "up.d/a.jpg"), dir / "up.d/a.jpg.(1).jpg");
  WriteFile(dir / "up.d/noext", "");
  // Without an extension nothing follows the number. Had the dot in "up.d" counted, "/noext" would
  // have been repeated as part of an extension.
  EXPECT_EQ(MakeUniquePath(dir / "up.d/noext"), dir / "up.d/noext.(0)");
}

TEST(FileUtil, RenameNeverReplacesAnExistingTarget) {
  TempDir dir;
  WriteFile(dir / "from", "new");
  WriteFile(dir / "to", "old");
  // A refusal has to leave both files as they were, which the next two lines check.
  EXPECT_EQ(RenameFileIfExists(dir / "from", dir / "to"), -1);
  EXPECT_EQ(ReadFile(dir / "to"), "old");
  EXPECT_EQ(ReadFile(dir / "from"), "new");
  EXPECT_EQ(RenameFileIfExists(dir / "from", dir / "free"), 0);
  EXPECT_EQ(ReadFile(dir / "free"), "new");
  EXPECT_EQ(RenameFileIfExists(dir / "absent", dir / "x"), -1);
}

TEST(FileUtil, CopyReportsAFailedWrite) {
  TempDir dir;
  WriteFile(dir / "src", std::string(100000, 'z'));
  EXPECT_EQ(CopyFileByStream(dir / "src", dir / "dst"), 0);
  EXPECT_EQ(ReadFile(dir / "dst"), std::string(100000, 'z'));
  // Opening /dev/full works, but writing to it fails with "no space left", so only a copy that
  // checks its writes returns -1.
  EXPECT_EQ(CopyFileByStream(dir / "src", "/dev/full"), -1);
  EXPECT_EQ(CopyFileByStream(dir / "absent", dir / "dst2"), -1);
}

TEST(FileUtil, ParentPathAndDirs) {
  // A slash at the end does not count as a level, so both spellings give the same parent.
  EXPECT_EQ(GetParentPath(std::string("/a/b/")), "/a");
  EXPECT_EQ(GetParentPath(std::string("/a/b")), "/a");
  EXPECT_EQ(GetParentPath(std::string("noslash")), "noslash");
  // The pointer form hands a null back, so the result needs a check before use.
  EXPECT_EQ(GetParentPath(nullptr), nullptr);
  TempDir dir;
  EXPECT_EQ(MakeDirs(dir / "x/y/z"), 0);
  // 0 means the directory exists, so the result must not be read as a truth value.
  EXPECT_EQ(CheckDirExists(dir / "x/y/z"), 0);
  // A path without any slash is refused.
  EXPECT_EQ(MakeDirs("single"), -1);
}

TEST(StrUtil, WebHostBecomesAnAddress) {
  const struct {
    const char* setting;
    const char* address;
  } cases[] = {{"", ""},
               {"  ", ""},
               {"web.example:8080", "http://web.example:8080"},
               {"https://web.example/", "https://web.example"},
               {" http://127.0.0.1:9 ", "http://127.0.0.1:9"}};
  for (const auto& c : cases) EXPECT_EQ(WebHostAddress(c.setting), c.address) << c.setting;
}

TEST(StrUtil, TextHelpers) {
  // A separator at the end yields a last empty part, so callers that want lines must expect it.
  EXPECT_EQ(SplitString("a\r\nb\r\n", "\r\n"), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(SplitString("abc", ","), (std::vector<std::string>{"abc"}));
  // Empty input gives no parts at all, not one empty part.
  EXPECT_TRUE(SplitString("", ",").empty());
  EXPECT_EQ(TrimString(" \t\r\nx y \x0b\x0c"), "x y");
  EXPECT_EQ(TrimString("   "), "");
  EXPECT_EQ(TrimLeft("\xe4\xb8\xad "), "\xe4\xb8\xad ");  // a byte >= 0x80 stops the scan
  EXPECT_EQ(ReplaceAll("aXbX", "X", "XX"), "aXXbXX");   // one pass, no re-scan
  // Matches are taken from the left without overlap: the first two characters become "b" and the
  // third is left over.
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  // 3000 characters plus "-7" make 3002, so long results are not cut to a fixed buffer.
  EXPECT_EQ(FormatString("%s-%d", std::string(3000, 'q').c_str(), 7).size(), 3002u);
}

TEST(StrUtil, CheckSqlCharsRefusesEachOfItsCharacters) {
  // The character under test comes last, so the check has to read the text to its end.
  for (char c : std::string("';\"=*%$^&<>{}[]`")) EXPECT_EQ(CheckSqlChars(std::string("ab") + c), -1) << c;
  EXPECT_EQ(CheckSqlChars("user@example.com"), 0);
  EXPECT_EQ(CheckSqlChars(""), 0);
}

TEST(StrUtil, ParseTimeString) {
  time_t t = ParseTimeString("2013-05-06 07:08:09");
  EXPECT_EQ(TimeToString(t), "2013-05-06 07:08:09");
  // A date alone means midnight, local time.
  EXPECT_EQ(TimeToString(ParseTimeString("2013-05-06")), "2013-05-06 00:00:00");
  // 0 stands for text that cannot be parsed, and it is also the time value of the epoch itself, so
  // the two look alike.
  EXPECT_EQ(ParseTimeString("2013-05"), 0);
}

// Runs of times give what TimeToString gives: through daylight-saving changes both ways, in
// zones with half-hour and odd offsets, the same time twice, and years strftime writes in
// another width.
TEST(StrUtil, LocalTimeTextGivesWhatTimeToStringGives) {
  const char* const zones[] = {
      "UTC0",
      "EST5EDT,M3.2.0,M11.1.0",
      "<+0545>-5:45",
      "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",  // a half-hour change
      "Europe/Berlin",  // from the zone files when installed: offsets with seconds before 1893
  };
  // Two of these pairs straddle a change in the width of the year, in UTC: -30610224000 starts the
  // year 1000 and 253402300800 the year 10000.
  std::vector<time_t> times = {0, -1, -30610224001, -30610224000, 253402300799, 253402300800,
                               -2422054408, -2422054409, 1700000000, 1700000000};
  // 2024 every 20 minutes, which meets every change on its second, each with its neighbours.
  for (time_t t = 1704067200; t < 1735689600; t += 1200)
    for (time_t near : {t - 1, t, t + 1, t}) times.push_back(near);
  // Copied into a string, because the pointer from getenv may not survive the setenv calls below.
  const std::optional<std::string> saved =
      getenv("TZ") ? std::optional<std::string>(getenv("TZ")) : std::nullopt;
  for (const char* zone : zones) {
    setenv("TZ", zone, 1);
    // Needed after each change of TZ, since localtime_r is not required to read the variable again
    // by itself.
    tzset();
    // Made anew for each zone, so nothing it may have kept from the zone before is used.
    LocalTimeText text;
    // Counts each mismatch but prints only the first four, so a wrong zone does not flood the log
    // with thousands of lines.
    size_t wrong = 0;
    for (time_t t : times)
      if (text.Of(t) != TimeToString(t) && ++wrong < 5)
        ADD_FAILURE() << zone << " " << t << ": " << text.Of(t) << " != " << TimeToString(t);
    EXPECT_EQ(wrong, 0u) << zone;
  }
  // An unset TZ and an empty one mean different things, so the unset state is restored as such.
  if (saved)
    setenv("TZ", saved->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(Charset, RoundTripsThroughGb2312AndBig5) {
  const std::pair<const char*, std::string> cases[] = {
      {"gb2312", "\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95"},  // simplified
      {"big5", "\xe4\xb8\xad\xe6\x96\x87\xe6\xb8\xac\xe8\xa9\xa6"},    // traditional
  };
  for (const auto& [code, utf8] : cases) {
    std::string native = ConvertCharset("utf-8", code, utf8);
    // A failed conversion returns its input, and the round trip below would then pass without
    // converting anything. This check rules that out.
    EXPECT_NE(native, utf8) << code;
    // Four characters of two bytes each, from 12 bytes of UTF-8.
    EXPECT_EQ(native.size(), 8u) << code;
    EXPECT_EQ(ConvertCharset(code, "utf-8", native), utf8) << code;
  }
}

TEST(Charset, IgnoreDropsWhatCannotBeConvertedAndStillSucceeds) {
  // An emoji has no GB2312 form.
  std::string text = "a\xf0\x9f\x98\x80" "b";
  // Only the character without a counterpart is dropped; the text after it is still converted.
  EXPECT_EQ(ConvertCharset("utf-8", "gb2312//IGNORE", text), "ab");
  EXPECT_EQ(ConvertCharset("utf-8", "gb2312", text), text);       // failure: unchanged
  // An unknown code set also returns the text as it was, so callers get no sign of the failure.
  EXPECT_EQ(ConvertCharset("utf-8", "no-such-code-set", "x"), "x");
}

TEST(SocketTimeouts, ZeroOrLessIsTheShortestTimeOutNotNone) {
  using std::chrono::milliseconds;
  // The kernel rounds up to its clock tick, so a time-out reads back at least as long as set.
  auto read_back = [](int fd, int option) {
    // Reads the value from the kernel. A zero timeval there would mean waiting without limit.
    timeval value{};
    socklen_t length = sizeof value;
    EXPECT_EQ(getsockopt(fd, SOL_SOCKET, option, &value, &length), 0);
    return milliseconds(value.tv_sec * 1000 + value.tv_usec / 1000);
  };
  // In the second case both 0 and -5 are expected to become 1 millisecond.
  struct Case {
    milliseconds send, recv;
  } cases[] = {{milliseconds(500), milliseconds(10000)}, {milliseconds(0), milliseconds(-5)}};
  for (const Case& c : cases) {
    UniqueFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(sock);
    ASSERT_EQ(SetSocketTimeouts(sock.Get(), c.send, c.recv), 0);
    milliseconds send = read_back(sock.Get(), SO_SNDTIMEO);
    milliseconds recv = read_back(sock.Get(), SO_RCVTIMEO);
    EXPECT_GE(send, std::max(c.send, milliseconds(1)));
    // The 20 milliseconds leave room for the rounding; with a 10 ms tick, for example, 1 ms reads
    // back as at least 10.
    EXPECT_LT(send, std::max(c.send, milliseconds(1)) + milliseconds(20));
    EXPECT_GE(recv, std::max(c.recv, milliseconds(1)));
    EXPECT_LT(recv, std::max(c.recv, milliseconds(1)) + milliseconds(20));
  }
  // A bad descriptor is reported to the caller as -1.
  EXPECT_EQ(SetSocketTimeouts(-1, milliseconds(1), milliseconds(1)), -1);
}
