// No path from a phone reaches outside the shared folders: "..", symlinks, markers, relative
// paths and "\\" separators, in every request that takes a path.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/transfer_service_tree.h"

namespace fs = std::filesystem;
using phone::Bytes;

namespace {

// Runs one service for the whole suite, with a secret and a song outside the share and two
// symlinks inside it that lead there. Each test gets its own phone connection and sends the paths
// from Folders() through one family of requests: download and MD5, listings, or uploads. The tests
// share the tree on disk, so the exact check of the outside folder at the end of the upload test
// needs the others to leave nothing there.
class PathEscapeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new TransferServiceTree();
    WriteFile(service_->Outside("secret.txt"), "secret");
    WriteFile(service_->Outside("song.mp3"), "la");
    fs::create_directory_symlink(service_->Outside(), service_->Share("link_out"));
    fs::create_symlink(service_->Outside("secret.txt"), service_->Share("file_link"));
    ASSERT_TRUE(service_->Start()) << service_->Log();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    phone_ = service_->Phone();
    ASSERT_NE(phone_, nullptr);
  }

  // Folders outside the share, each named another way.
  static std::vector<std::string> Folders() {
    std::string share = service_->Share();
    std::string backslashed = share;
    // Turns every slash, so the absolute prefix has to be converted too, not just the ".." part.
    for (char& c : backslashed)
      if (c == '/') c = '\\';
    return {
        share + "/../outside",
        backslashed + "\\..\\outside",
        share + "/link_out",
        "$DEFAULT_PIC$/../../outside",
        "outside",                                    // relative
        "/../../../.." + service_->Outside(),         // climbs above "/"
    };
  }

  static TransferServiceTree* service_;
  std::unique_ptr<phone::PhoneTransferClient> phone_;
};

TransferServiceTree* PathEscapeTest::service_ = nullptr;

TEST_F(PathEscapeTest, FileRequestsAreRefused) {
  std::vector<std::string> files;
  for (const std::string& folder : Folders()) files.push_back(folder + "/secret.txt");
  // Here the path has no ".." and its folder is inside the share; only resolving the last
  // component shows that it leads out.
  files.push_back(service_->Share("file_link"));
  for (const std::string& file : files) {
    auto offer = phone_->RequestDownload(1, file);
    ASSERT_TRUE(offer) << file;
    EXPECT_EQ(offer->opcode, 0x1012) << file;
    EXPECT_EQ(offer->error, 4118) << file;
    // Allowing the refused id must not start a transfer: status is '1', where a download that runs
    // to its end reports '0'.
    auto allowed = phone_->AllowDownload(1, 0);
    ASSERT_TRUE(allowed) << file;
    EXPECT_EQ(allowed->status, '1') << file;

    auto md5 = phone_->RequestMd5(2, file);
    ASSERT_TRUE(md5) << file;
    EXPECT_EQ(md5->opcode, 0x1012) << file;
    EXPECT_EQ(md5->failed, 1) << file;
  }
}

TEST_F(PathEscapeTest, FolderRequestsAreRefused) {
  for (const std::string& folder : Folders()) {
    for (bool new_format : {false, true}) {
      auto listing = phone_->ListFolder(3, folder, new_format);
      ASSERT_TRUE(listing) << folder;
      EXPECT_EQ(listing->empty_size, 368u) << folder;
      EXPECT_TRUE(listing->lines.empty()) << folder;
    }
    // Sent as a raw frame, so its reply must be read before the next turn, or the next ListFolder
    // would meet it.
    ASSERT_TRUE(phone_->Send(0x0102, 4, phone::MediaListBody(0, folder)));
    auto media = phone_->ReadListing();
    ASSERT_TRUE(media) << folder;
    EXPECT_EQ(media->empty_size, 332u) << folder;
  }
}

TEST_F(PathEscapeTest, UploadsAreRefusedBeforeAnythingIsMade) {
  phone::Digest digest{};
  for (const std::string& folder : Folders()) {
    // The second target's parent does not exist, so a folder created before the check would show
    // up in the outside listing below.
    for (const std::string& target : {folder + "/up.bin", folder + "/made/up.bin"}) {
      auto answer = phone_->Announce(5, 10, digest, target);
      ASSERT_TRUE(answer) << target;
      EXPECT_EQ(answer->opcode, 0x1011) << target;
      EXPECT_EQ(answer->error, 4118) << target;
    }
  }
  // Through the file symlink too: its target is not written.
  auto answer = phone_->Announce(6, 10, digest, service_->Share("file_link"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error, 4118);
  std::vector<std::string> outside;
  for (const auto& entry : fs::directory_iterator(service_->Outside()))
    outside.push_back(entry.path().filename());
  // directory_iterator gives no fixed order, so the names are sorted before comparing.
  std::sort(outside.begin(), outside.end());
  // An exact match also catches a leftover "made" folder or partial file, not only up.bin.
  EXPECT_EQ(outside, (std::vector<std::string>{"secret.txt", "song.mp3"}));
  EXPECT_EQ(ReadFile(service_->Outside("secret.txt")), "secret");
}

}  // namespace
