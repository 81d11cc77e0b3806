// Downloads by a phone on the LAN, against the running service.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/gui_client.h"
#include "tests/support/transfer_service_tree.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using phone::Bytes;

namespace {

class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new TransferServiceTree();
    ASSERT_TRUE(service_->Start()) << service_->Log();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(service_, nullptr);
    phone_ = service_->Phone();
    ASSERT_NE(phone_, nullptr) << service_->Log();
  }

  // A file of size bytes in the shared folder.
  std::string ShareFile(const std::string& name, size_t size, uint32_t seed = 1) {
    std::string path = service_->Share(name);
    WriteBytes(path, PatternBytes(size, seed));
    return path;
  }
  std::string LogRows(const std::string& path) {
    // The rows of finished transfers are written after the transfer; asking for the log as the
    // GUI does returns once they are in.
    GuiClient(service_->Port()).Ask(0x5009);
    return QueryText("select type || ':' || size from vd_trans where file = '" + path + "'");
  }
  std::string QueryText(const std::string& sql) {
    std::string out;
    // The service may be writing its own rows at the time.
    RunProgram({"/usr/bin/sqlite3", "-cmd", ".timeout 60000", service_->Tree().Db(), sql}, {},
               &out);
    return out;
  }

  static TransferServiceTree* service_;
  std::unique_ptr<phone::PhoneTransferClient> phone_;
};

TransferServiceTree* DownloadTest::service_ = nullptr;

struct SizeCase {
  const char* name;
  size_t size;
  uint32_t offset;
  uint32_t packets;       // announced packet count
  uint32_t first_number;  // 0 when no packet comes
  size_t packets_sent;
};

class DownloadSizeTest : public DownloadTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(DownloadSizeTest, PacketsCarryTheFileFromTheOffset) {
  const SizeCase& c = GetParam();
  std::string path = ShareFile(std::string(c.name) + ".bin", c.size, 7);
  auto offer = phone_->RequestDownload(11, path);
  ASSERT_TRUE(offer);
  ASSERT_EQ(offer->opcode, 0x1004);
  EXPECT_EQ(offer->size, c.size);
  EXPECT_EQ(offer->packets, c.packets);

  auto got = phone_->AllowDownload(11, c.offset);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, '0');
  ASSERT_EQ(got->numbers.size(), c.packets_sent);
  for (size_t i = 0; i < got->numbers.size(); ++i) EXPECT_EQ(got->numbers[i], c.first_number + i);
  EXPECT_LE(got->largest, 1000u);

  std::string received = service_->Root() + "/" + c.name + ".received";
  WriteBytes(received, got->data);
  EXPECT_EQ(fs::file_size(received), c.size - c.offset);
  EXPECT_EQ(RunProgram({"/usr/bin/cmp", "-i", std::to_string(c.offset) + ":0", path, received}, {}),
            0);
  // A download of an empty file leaves the transfer log unchanged.
  EXPECT_EQ(LogRows(path), c.size == 0 ? "" : "1:" + std::to_string(c.size) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DownloadSizeTest,
    testing::Values(SizeCase{"empty", 0, 0, 0, 0, 0},
                    SizeCase{"one_packet", 1000, 0, 1, 1, 1},
                    SizeCase{"offset_2500", 5001, 2500, 6, 3, 3},
                    SizeCase{"offset_at_end", 3000, 3000, 3, 0, 0},
                    // Several refills of the connection's output on the way.
                    SizeCase{"five_mib", 5 * 1024 * 1024 + 17, 0, 5243, 1, 5243}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, OneGibIsOfferedAndOneByteMoreIsRefused) {
  struct Case {
    off_t size;
    uint16_t opcode;
    uint32_t packets;
    uint16_t error;
  };
  const Case cases[] = {{1073741824, 0x1004, 1073742, 0}, {1073741825, 0x1012, 0, 4120}};
  for (const Case& c : cases) {
    std::string path = service_->Share("sparse" + std::to_string(c.size));
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, c.size), 0);
    close(fd);
    auto offer = phone_->RequestDownload(21, path);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->opcode, c.opcode) << c.size;
    EXPECT_EQ(offer->packets, c.packets) << c.size;
    EXPECT_EQ(offer->error, c.error) << c.size;
    if (c.opcode == 0x1004) {
      EXPECT_EQ(offer->size, static_cast<uint32_t>(c.size));
    }
    phone_->Send(0x0011, 21, {});  // refused: nothing is sent
  }
}

TEST_F(DownloadTest, DigestIsTheSampledMd5) {
  for (size_t size : {size_t{1}, size_t{51200}, size_t{51201}, size_t{300000}}) {
    std::string path = ShareFile("digest" + std::to_string(size), size, 3);
    auto offer = phone_->RequestDownload(31, path);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->digest, phone::SampledMd5(path)) << size;
  }
}

TEST_F(DownloadTest, AStartBeyondTheEndFails) {
  std::string path = ShareFile("short.bin", 100);
  ASSERT_TRUE(phone_->RequestDownload(41, path));
  auto got = phone_->AllowDownload(41, 101);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, '1');
  EXPECT_TRUE(got->numbers.empty());
  EXPECT_EQ(LogRows(path), "");
}

TEST_F(DownloadTest, RefuseEndsTheSessionAndStopOnlyAnswers) {
  std::string path = ShareFile("refused.bin", 2000);
  ASSERT_TRUE(phone_->RequestDownload(51, path));
  ASSERT_TRUE(phone_->Send(0x0011, 51, {}));
  auto after_refuse = phone_->AllowDownload(51, 0);
  ASSERT_TRUE(after_refuse);
  EXPECT_EQ(after_refuse->status, '1');
  EXPECT_TRUE(after_refuse->numbers.empty());

  // A stop of a LAN download gets its 9-byte answer and changes nothing.
  ASSERT_TRUE(phone_->RequestDownload(52, path));
  ASSERT_TRUE(phone_->Send(0x100E, 52, {0}));
  auto stop = phone_->RecvFrame();
  ASSERT_TRUE(stop);
  EXPECT_EQ(*stop, (Bytes{0, 9, 0x10, 0x0E, 0, 0, 0, 52, '0'}));
  auto got = phone_->AllowDownload(52, 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, '0');
  EXPECT_EQ(got->data.size(), 2000u);
}

TEST_F(DownloadTest, AnIdBelongsToOnePhoneAndItsSessionToNoLink) {
  std::string a = ShareFile("phone_a.bin", 1500, 1);
  std::string b = ShareFile("phone_b.bin", 2500, 2);
  auto other = service_->Phone();
  ASSERT_NE(other, nullptr);
  // Another phone asking under an id in use is refused; the first phone's session stays.
  ASSERT_TRUE(phone_->RequestDownload(61, a));
  auto refused = other->RequestDownload(61, b);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->opcode, 0x1012);
  EXPECT_EQ(refused->error, 65535);
  auto got_a = phone_->AllowDownload(61, 0);
  ASSERT_TRUE(got_a);
  EXPECT_EQ(got_a->data, ReadBytes(a));
  // Once that session ended, the id is free again.
  auto got_b = other->RequestDownload(61, b);
  ASSERT_TRUE(got_b);
  EXPECT_EQ(got_b->opcode, 0x1004);
  ASSERT_TRUE(other->Send(0x0011, 61, {}));

  // A phone may allow on another connection than its request's.
  ASSERT_TRUE(phone_->RequestDownload(64, b));
  auto second_connection = service_->Phone();
  ASSERT_NE(second_connection, nullptr);
  auto allowed_elsewhere = second_connection->AllowDownload(64, 0);
  ASSERT_TRUE(allowed_elsewhere);
  EXPECT_EQ(allowed_elsewhere->status, '0');
  EXPECT_EQ(allowed_elsewhere->data, ReadBytes(b));

  // A second request with the same id replaces the first.
  ASSERT_TRUE(phone_->RequestDownload(62, a));
  ASSERT_TRUE(phone_->RequestDownload(62, b));
  auto replaced = phone_->AllowDownload(62, 0);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->data, ReadBytes(b));

  // A closed link takes its sessions along, and says so.
  ASSERT_TRUE(other->RequestDownload(63, a));
  other.reset();
  const std::string closed = "close tcp file trans, file " + a;
  EXPECT_TRUE(WaitFor([&] { return service_->Log().find(closed) != std::string::npos; }, 10s))
      << service_->Log();
  auto next = service_->Phone();
  ASSERT_NE(next, nullptr);
  auto gone = next->AllowDownload(63, 0);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, '1');
}

TEST_F(DownloadTest, TwoDownloadsOnOneLinkFollowEachOther) {
  std::string a = ShareFile("first.bin", 3 * 1024 * 1024, 1);
  std::string b = ShareFile("second.bin", 2500, 2);
  ASSERT_TRUE(phone_->RequestDownload(65, a));
  ASSERT_TRUE(phone_->RequestDownload(66, b));
  // Both allowed before a single packet is read: the second starts when the first has ended.
  ASSERT_TRUE(phone_->Send(0x0005, 65, phone::AllowBody(0)));
  ASSERT_TRUE(phone_->Send(0x0005, 66, phone::AllowBody(0)));
  std::vector<uint32_t> order;  // session ids of the frames as they arrive
  Bytes data_a, data_b;
  int overs = 0;
  while (overs < 2) {
    auto frame = phone_->RecvFrame();
    ASSERT_TRUE(frame);
    uint32_t id = phone::Be32(*frame, 4);
    if (order.empty() || order.back() != id) order.push_back(id);
    if (phone::Be16(*frame, 2) == 0x1003) {
      EXPECT_EQ((*frame)[8], '0');
      ++overs;
    } else {
      Bytes& data = id == 65 ? data_a : data_b;
      data.insert(data.end(), frame->begin() + 20, frame->end());
    }
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{65, 66}));
  EXPECT_EQ(data_a, ReadBytes(a));
  EXPECT_EQ(data_b, ReadBytes(b));
}

TEST_F(DownloadTest, MarkersAndBothSeparatorsReachTheDefaultFolder) {
  fs::create_directories(service_->Default("pic") + "/2013");
  WriteBytes(service_->Default("pic") + "/2013/a.jpg", PatternBytes(1234, 5));
  for (const char* path : {"$DEFAULT_PIC$/2013/a.jpg", "$DEFAULT_PIC$\\2013\\a.jpg"}) {
    auto offer = phone_->RequestDownload(71, path);
    ASSERT_TRUE(offer) << path;
    EXPECT_EQ(offer->opcode, 0x1004) << path;
    EXPECT_EQ(offer->size, 1234u) << path;
  }
}

TEST_F(DownloadTest, MissingFileAndEmptyMarkerAnswerTheirCodes) {
  service_->Tree().Sql("UPDATE vd_defshare SET def_doc = '';");
  fs::create_directories(service_->Share("a_folder"));
  struct Case {
    std::string path;
    uint16_t error;
  };
  const Case cases[] = {{service_->Share("no_such_file"), 4119},
                        {"$DEFAULT_DOC$/a.txt", 4118},
                        {service_->Share("a_folder"), 4120}};  // a folder has no file size
  for (const Case& c : cases) {
    auto offer = phone_->RequestDownload(81, c.path);
    ASSERT_TRUE(offer) << c.path;
    EXPECT_EQ(offer->opcode, 0x1012) << c.path;
    EXPECT_EQ(offer->error, c.error) << c.path;
  }
  service_->Tree().Sql("UPDATE vd_defshare SET def_doc = '" + service_->Default("doc") + "';");
}

TEST_F(DownloadTest, NothingIsServedBeforeDeviceLogin) {
  std::string path = ShareFile("login.bin", 10);
  phone::PhoneTransferClient stranger(service_->Port());
  ASSERT_TRUE(stranger.Connected());
  ASSERT_TRUE(stranger.Send(0x0004, 91, phone::DownloadBody(path)));
  // The request gets no answer; the next answer is the login's.
  auto login = stranger.DeviceLogin(TransferServiceTree::kAccount, TransferServiceTree::kPassword);
  ASSERT_TRUE(login);
  EXPECT_EQ(*login, 0);
  auto offer = stranger.RequestDownload(92, path);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->opcode, 0x1004);
}

}  // namespace
