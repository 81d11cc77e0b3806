// Browsing by a phone on the LAN: share list, folder listings, media roots and lists,
// fingerprints.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/support/transfer_service_tree.h"

namespace fs = std::filesystem;
using phone::Bytes;

namespace {

// Gives each test a running service and one connected phone. A failed assertion in SetUp keeps the
// test body from running, so the tests use phone_ without checking it.
class BrowseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start()) << service_.Log();
    phone_ = service_.Phone();
    ASSERT_NE(phone_, nullptr) << service_.Log();
  }

  // Declared before the phone, so it is destroyed after it and the client goes away while the
  // service object still exists.
  TransferServiceTree service_;
  std::unique_ptr<phone::PhoneTransferClient> phone_;
};

TEST_F(BrowseTest, ShareListNamesEverySharedFolder) {
  fs::create_directories(service_.Root() + "/second");
  // The row is added while the service runs and the phone is connected, so the reply must reflect
  // the table as it is now and not as it was at the start.
  service_.Tree().Sql("INSERT INTO vd_share (path) VALUES ('" + service_.Root() + "/second');");
  ASSERT_TRUE(phone_->Send(0x2002, 3, {}));
  auto reply = phone_->RecvFrame();
  ASSERT_TRUE(reply);
  std::string text = service_.Share() + "\r\n" + service_.Root() + "/second\r\n";
  // The header takes 20 bytes: the length of the whole frame in bytes 0 and 1, the opcode in 2 and
  // 3, the request's id ending in byte 7 and the folder count ending in byte 9, high bytes first.
  // A text of 280 bytes makes 300, or 0x012C, so the frame begins with 01 2C.
  Bytes expected(20, 0);
  expected[0] = static_cast<uint8_t>((20 + text.size()) >> 8);
  expected[1] = static_cast<uint8_t>(20 + text.size());
  expected[2] = 0x20;
  expected[3] = 0x02;
  expected[7] = 3;
  expected[9] = 2;  // two folders
  expected.insert(expected.end(), text.begin(), text.end());
  EXPECT_EQ(*reply, expected);
}

TEST_F(BrowseTest, NineEntriesComeInPacketsOfFourFourAndOne) {
  fs::create_directories(service_.Share("nine/sub_a"));
  fs::create_directories(service_.Share("nine/sub_b"));
  // The sizes run from 0 to 60 bytes, so an empty file is listed too. With the two folders these
  // seven files make the nine entries; the two files written next must not count.
  for (int i = 0; i < 7; ++i) WriteFile(service_.Share("nine/f" + std::to_string(i)), std::string(i * 10, 'x'));
  WriteFile(service_.Share("nine/.hidden"), "h");
  WriteFile(service_.Share("nine/up.binvardel.rename"), "partial");

  struct Case {
    bool new_format;
    Bytes mark;
  };
  for (const Case& c : {Case{false, {'0', 0, 0, 0}}, Case{true, {'1', 0, 0, 0}}}) {
    auto listing = phone_->ListFolder(9, service_.Share("nine"), c.new_format);
    ASSERT_TRUE(listing);
    // Nine lines at no more than four a packet give 4, 4 and 1.
    EXPECT_EQ(listing->lines_per_packet, (std::vector<uint32_t>{4, 4, 1}));
    // The total in network order for the new format, in little-endian order for the old.
    const auto& totals = c.new_format ? listing->totals : listing->totals_le;
    // Each packet repeats the total of the whole listing, 9, and not the number of its own lines.
    EXPECT_EQ(totals, (std::vector<uint32_t>{9, 9, 9}));
    for (const Bytes& mark : listing->marks) EXPECT_EQ(mark, c.mark);
    ASSERT_EQ(listing->lines.size(), 9u);
    // Folders first, then files; hidden names and partial uploads left out.
    static const std::regex line(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\t([01])\t(\d+)\t(.+))");
    std::vector<std::string> folders, files;
    for (size_t i = 0; i < 9; ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(listing->lines[i], m, line)) << listing->lines[i];
      // Type 0 marks a folder and 1 a file. The first two lines must be 0 and the other seven 1,
      // which checks the grouping along with the types.
      EXPECT_EQ(m[2] == "0", i < 2) << listing->lines[i];
      if (m[2] == "0") {
        EXPECT_EQ(m[3], "0");
        folders.push_back(m[4]);
      } else {
        // A file's line gives its real size, so f6 must say 60, while a folder's size is always
        // written as 0.
        EXPECT_EQ(std::stoul(m[3]), fs::file_size(service_.Share("nine/" + m[4].str())));
        files.push_back(m[4]);
      }
    }
    // The order inside each group is left open, so both lists are sorted before they are compared.
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"sub_a", "sub_b"}));
    EXPECT_EQ(files, (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4", "f5", "f6"}));
  }
}

TEST_F(BrowseTest, EmptyFoldersGetTheFixedEmptyReplies) {
  fs::create_directories(service_.Share("empty"));
  auto listing = phone_->ListFolder(12, service_.Share("empty"), true);
  ASSERT_TRUE(listing);
  // With nothing to list, the reply is a frame of fixed length: 368 bytes here and 332 for the
  // media list below, each under its request's own opcode.
  EXPECT_EQ(listing->empty_size, 368u);
  EXPECT_EQ(listing->opcode, 0x2003);

  WriteFile(service_.Share("empty/notes.txt"), "t");  // no media in it
  ASSERT_TRUE(phone_->Send(0x0102, 13, phone::MediaListBody(0, service_.Share("empty"))));
  auto media = phone_->ReadListing();
  ASSERT_TRUE(media);
  EXPECT_EQ(media->empty_size, 332u);
  EXPECT_EQ(media->opcode, 0x0102);
}

// only_text is left out because it holds a file but no media and no subfolder. only_empty_sub
// stays, since its subfolder is enough even though it is empty. For files the last extension
// decides, without regard to case: a.MP3 counts and f.mp3.txt does not.
TEST_F(BrowseTest, MediaListKeepsMediaFilesAndFoldersThatMayHoldThem) {
  fs::create_directories(service_.Share("media/only_empty_sub/inner"));
  fs::create_directories(service_.Share("media/only_text"));
  WriteFile(service_.Share("media/only_text/a.txt"), "t");
  for (const char* name : {"a.MP3", "b.flac", "c.mp4", "d.WebM", "e.txt", "f.mp3.txt"})
    WriteFile(service_.Share(std::string("media/") + name), "m");
  struct Case {
    uint8_t type;
    std::vector<std::string> names;
  };
  const Case cases[] = {{0, {"only_empty_sub", "a.MP3", "b.flac"}},
                        {1, {"only_empty_sub", "c.mp4", "d.WebM"}}};
  for (const Case& c : cases) {
    // The folder is named through a placeholder and ".." steps, and must lead to the same
    // share/media folder that was filled above.
    ASSERT_TRUE(phone_->Send(0x0102, 14, phone::MediaListBody(c.type, "$DEFAULT$/../../share/media")));
    auto media = phone_->ReadListing();
    ASSERT_TRUE(media);
    EXPECT_EQ(media->opcode, 0x0102);
    std::vector<std::string> names;
    for (const std::string& line : media->lines) names.push_back(line.substr(line.rfind('\t') + 1));
    // The sort leaves the first name where it came, so the comparison still requires the folder
    // ahead of the files.
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ(names, c.names) << int(c.type);
    // The total counts what is left after filtering, 3 for either type, and not all the entries of
    // the folder.
    for (uint32_t total : media->totals) EXPECT_EQ(total, c.names.size());
    for (const Bytes& mark : media->marks) EXPECT_EQ(mark, Bytes(4, 0));
  }
}

TEST_F(BrowseTest, MediaRootsAreTheSharesAndTheDefaultFolderOfTheType) {
  // A shared folder stored with a trailing "/" is named without it; a missing one is left out.
  service_.Tree().Sql("DELETE FROM vd_share;");
  service_.Tree().Sql("INSERT INTO vd_share (path) VALUES ('" + service_.Share() + "/'), ('" +
                      service_.Root() + "/missing');");
  struct Case {
    uint32_t request;
    std::string default_folder;
  };
  // Type 7 gets the video folder just as type 1 does; of these three only 0 leads to music.
  const Case cases[] = {{0, service_.Default("music")}, {1, service_.Default("video")}, {7, service_.Default("video")}};
  for (const Case& c : cases) {
    ASSERT_TRUE(phone_->Send(0x0101, 15, phone::MediaRootBody(c.request)));
    auto roots = phone_->ReadListing();
    ASSERT_TRUE(roots);
    EXPECT_EQ(roots->opcode, 0x0101);
    // The roots use the line form of a folder listing, with a fixed date, type 0 and size 0.
    // Shares come first and the default folder last, and the exact comparison leaves no room for
    // the missing share.
    EXPECT_EQ(roots->lines, (std::vector<std::string>{
                                "2000-01-01 00:00:00\t0\t0\t" + service_.Share(),
                                "2000-01-01 00:00:00\t0\t0\t" + c.default_folder}));
  }
}

TEST_F(BrowseTest, FingerprintRequests) {
  WriteBytes(service_.Share("big.bin"), PatternBytes(100000, 3));
  auto ok = phone_->RequestMd5(16, service_.Share("big.bin"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->opcode, 0x0103);
  EXPECT_EQ(ok->failed, 0);
  // The expected digest is worked out on the phone's side from the same file, so both ends must
  // agree on which bytes are sampled.
  EXPECT_EQ(ok->digest, phone::SampledMd5(service_.Share("big.bin")));

  for (const std::string& path : {service_.Share("missing.bin"), std::string("$DEFAULT_PIC$/none")}) {
    auto failed = phone_->RequestMd5(17, path);
    ASSERT_TRUE(failed) << path;
    // A failure is answered under an opcode of its own, 0x1012 instead of 0x0103, with the failed
    // flag set and a digest of zeros.
    EXPECT_EQ(failed->opcode, 0x1012) << path;
    EXPECT_EQ(failed->failed, 1) << path;
    EXPECT_EQ(failed->digest, phone::Digest{}) << path;
  }
}

// Sends each request twice, first one byte short of its last field and then cut right after it.
// The media root request, for one, gets no answer with 3 bytes and a normal one with 4.
TEST_F(BrowseTest, RequestBodiesMayEndAfterTheirLastFieldRead) {
  fs::create_directories(service_.Share("empty"));
  WriteBytes(service_.Share("file.bin"), PatternBytes(2000, 4));
  phone::Digest digest{};
  struct Case {
    uint16_t opcode;
    Bytes body;        // the whole request
    size_t shortest;   // the end of its last field read
    uint16_t answer;   // the opcode of the first reply frame
    size_t length;     // and its length
  };
  const Case cases[] = {
      {0x0004, phone::DownloadBody(service_.Share("file.bin")), 256, 0x1004, 64},
      {0x0001, phone::AnnounceBody(2000, digest, service_.Share("up.bin")), 280, 0x1001, 12},
      {0x2003, phone::ListBody(service_.Share("empty"), true), 257, 0x2003, 368},
      {0x0101, phone::MediaRootBody(1), 4, 0x0101, 0},  // a listing packet, length varies
      {0x0102, phone::MediaListBody(0, service_.Share("empty")), 256, 0x0102, 332},
      {0x0103, phone::Md5Body(service_.Share("file.bin")), 256, 0x0103, 88},
  };
  uint32_t id = 30;
  for (const Case& c : cases) {
    // One byte short of the last field: no answer at all; the next request is answered first.
    ASSERT_TRUE(phone_->Send(c.opcode, id, Bytes(c.body.begin(), c.body.begin() + c.shortest - 1)));
    // This second request is answered under its own opcode. Replies come in order on the
    // connection, so a reply to the short request would be read here first.
    ASSERT_TRUE(phone_->Send(0x100E, 0, {0}));
    auto first = phone_->RecvFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(phone::Be16(*first, 2), 0x100E) << std::hex << c.opcode;

    ASSERT_TRUE(phone_->Send(c.opcode, id, Bytes(c.body.begin(), c.body.begin() + c.shortest)));
    auto reply = phone_->RecvFrame();
    ASSERT_TRUE(reply) << std::hex << c.opcode;
    EXPECT_EQ(phone::Be16(*reply, 2), c.answer) << std::hex << c.opcode;
    // The id grows with each case, so a reply left over from an earlier one could not pass for
    // this one.
    EXPECT_EQ(phone::Be32(*reply, 4), id) << std::hex << c.opcode;
    if (c.length != 0) {
      EXPECT_EQ(reply->size(), c.length) << std::hex << c.opcode;
    }
    ++id;
  }
}

}  // namespace
