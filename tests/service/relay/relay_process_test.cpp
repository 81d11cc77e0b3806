// VardelClient as a whole, in a temporary installation tree, with a phone that reaches it only
// through the stand-in device server's relay: browsing, a download through pushes, an upload
// through fetches and a share request, each answered through the relay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/service/relay/relay_phone.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_device_server.h"
#include "tests/support/tcp_client.h"
#include "tests/support/transfer_service_tree.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using phone::Be16;
using phone::Be32;
using phone::Bytes;

namespace {

class RelayProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VARDEL_TIMES",
           "relay_retry_ms=100,fetch_pause_ms=100,fetch_backoff_ms=20,relay_full_step_ms=10,"
           "stop_poll_ms=50,connect_ms=2000,send_ms=2000,recv_ms=2000",
           1);
    service_.Tree().Sql("delete from vd_svlist; insert into vd_svlist (host, port) values "
                        "('127.0.0.1', " + std::to_string(server_.Port()) + ");");
    ASSERT_TRUE(service_.Start()) << service_.Log();
    ASSERT_TRUE(WaitFor([&] { return server_.RelayOpen(); }, 30s)) << service_.Log();
  }
  void TearDown() override {
    EXPECT_TRUE(service_.Stop()) << service_.Log();
    unsetenv("VARDEL_TIMES");
  }

  FakeDeviceServer server_{"127.0.0.1"};
  TransferServiceTree service_;
  RelayPhone phone_{server_};
};

TEST_F(RelayProcessTest, PhoneBehindTheRelayBrowsesDownloadsUploadsAndAsksForShares) {
  const Bytes file = PatternBytes(12345, 1);
  WriteBytes(service_.Share("a.bin"), file);
  fs::create_directories(service_.Share("sub"));

  // Browsing.
  auto listing = phone_.ListFolder(1, service_.Share(), true);
  ASSERT_TRUE(listing) << service_.Log();
  ASSERT_EQ(listing->lines.size(), 2u);
  EXPECT_NE(listing->lines[0].find("\t0\t0\tsub"), std::string::npos);
  EXPECT_NE(listing->lines[1].find("\t1\t12345\ta.bin"), std::string::npos);

  // A download through pushes, the server's cache full once on the way.
  server_.ScriptPushResults({0, 4116, 0});
  auto offer = phone_.RequestDownload(2, service_.Share("a.bin"));
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->size, 12345u);
  EXPECT_EQ(offer->packets, 13u);
  EXPECT_EQ(offer->digest, phone::SampledMd5(service_.Share("a.bin")));
  auto received = phone_.AllowDownload(2, 0);
  ASSERT_TRUE(received) << service_.Log();
  EXPECT_EQ(received->status, '0');
  EXPECT_EQ(received->data, file);
  EXPECT_EQ(received->numbers.size(), 13u);

  // An upload into a folder still to be made, its data fetched from the server.
  const Bytes upload = PatternBytes(4321, 2);
  const std::string staged = service_.Root() + "/staged";
  WriteBytes(staged, upload);
  const std::string target = service_.Share("up/new.bin");
  auto answer = phone_.Announce(3, 4321, phone::SampledMd5(staged), target);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->opcode, 0x1001);
  EXPECT_EQ(answer->offset, 0u);
  phone_.QueueUpload(3, upload, true);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(target); }, 30s)) << service_.Log();
  EXPECT_EQ(Sha256Of(target), Sha256Of(staged));
  EXPECT_GE(server_.Count(0x100C), 1u);

  // A share request needs no device login through the relay; its answer comes back wrapped.
  ASSERT_TRUE(phone_.Send(0x4006, 4, Bytes(104, 0)));
  auto shares = phone_.NextFrame();
  ASSERT_TRUE(shares) << service_.Log();
  ASSERT_GE(shares->size(), 24u);
  EXPECT_EQ(Be16(*shares, 0), shares->size());
  EXPECT_EQ(Be16(*shares, 2), 0x4006);
  EXPECT_EQ(Be32(*shares, 4), 4u);
  EXPECT_EQ(Be16(*shares, 8), 0u);  // no share records

  // Everything went through one relay session; the phone never connected to the PC.
  EXPECT_EQ(server_.RelaySessions(), 1);
  for (const auto& frame : server_.RelayFrames()) EXPECT_EQ(frame.requester_id, phone_.Id());
  EXPECT_EQ(service_.Log().find("DownLoad File using tcp."), std::string::npos);
}

}  // namespace
