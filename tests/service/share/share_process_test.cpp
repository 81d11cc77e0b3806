// VardelClient as a whole, in a temporary installation tree: shares made, listed and cancelled
// by the GUI stand-in and by a phone on the LAN, against the stand-in share server.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <regex>

#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_share_server.h"
#include "tests/support/gui_client.h"
#include "tests/support/install_tree.h"
#include "tests/support/phone_client.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kAccount = "me@example.com";
const std::string kPassword = "hash-of-me";

// The fixed part is 2 + 2 + 4 + 256 + 64 + 100 = 428 bytes; each friend adds 32. Time is fixed at
// 42 and the description at "e2e", since no test here looks at them.
Bytes ShareBody(uint16_t mode, const std::string& path, const std::vector<std::string>& friends) {
  Bytes body = Cat({Be16(mode), Be16(static_cast<uint16_t>(friends.size())), Bytes{0, 0, 0, 42},
                    Field(path, 256), Field("e2e", 64), Bytes(100, 0)});
  for (const std::string& f : friends) body = Cat({body, Field(f, 32)});
  return body;
}
// The fixed part is 256 + 2 + 2 + 256 = 516 bytes, with the path ahead of the mode, the reverse of
// a share body.
Bytes CancelBody(const std::string& path, uint16_t mode, const std::vector<std::string>& friends) {
  Bytes body = Cat({Field(path, 256), Be16(mode), Be16(static_cast<uint16_t>(friends.size())),
                    Bytes(256, 0)});
  for (const std::string& f : friends) body = Cat({body, Field(f, 32)});
  return body;
}
Bytes ListBody(uint16_t mode, const std::string& text) { return Cat({Be16(mode), Field(text, 102)}); }
Bytes AllBody(uint16_t mode) { return Cat({Be16(mode), Bytes(68, 0)}); }
// Joins the first two bytes, high byte first, so FF FF reads as 0xFFFF. The body must have at
// least two bytes.
uint16_t Result(const Bytes& body) { return static_cast<uint16_t>(body[0] << 8 | body[1]); }
// The key is the 10 bytes after the result. A key of full length has no NUL and is returned whole.
std::string Key(const Bytes& body) {
  std::string key(body.begin() + 2, body.begin() + 12);
  return key.substr(0, key.find('\0'));
}
// Reads text back out of a body. Inside this namespace the name hides the global Field that pads
// text, so the body builders have to stay above it.
std::string Field(const Bytes& body, size_t offset, size_t width) {
  std::string text(body.begin() + offset, body.begin() + offset + width);
  return text.substr(0, text.find('\0'));
}

// Starts the real program for each test and talks to it only over sockets; its database is filled
// before the start and its log is read to find the port.
class ShareProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Sub("shared/sub"));
    fs::create_directories(Sub("photos"));
    // Port 0 lets the system choose a free port. All rows must be in place before the process
    // starts below.
    tree_.Sql("update vd_conf set localport = 0, log_priority = 700;"
              "delete from vd_svlist;"
              "insert into vd_svlist (host, port) values ('127.0.0.1', " +
              std::to_string(server_.Port()) + ");"
              "delete from vd_user;"
              "insert into vd_user (email, psw) values ('" + kAccount + "', '" + kPassword + "');"
              "insert into vd_share (path) values ('" + Sub("shared") + "');");
    std::vector<std::string> env = tree_.Env();
    env.push_back("VARDEL_TIMES=stop_poll_ms=50,connect_ms=2000,send_ms=2000,recv_ms=2000");
    service_ = std::make_unique<ChildProcess>(std::vector<std::string>{tree_.Program()}, env,
                                              tree_.Root() + "/out");
    ASSERT_TRUE(WaitFor(
        [&] {
          // Runs again until the log holds the bind line; port_ stays 0 until then, which keeps
          // WaitFor going for up to 20 seconds.
          std::smatch m;
          std::string log = ReadFile(tree_.LogFile());
          static const std::regex bind(R"(Bind port (\d+)\.)");
          if (std::regex_search(log, m, bind)) port_ = std::stoi(m[1]);
          return port_ != 0;
        },
        20s))
        << service_->Output();
    gui_ = std::make_unique<GuiClient>(port_);
  }

  void TearDown() override {
    // Every test also checks that the service ends with code 0 after SIGTERM.
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait(30s), 0) << service_->Output();
  }

  std::string Sub(const std::string& rel) const { return tree_.Root() + "/" + rel; }

  // Reply bodies of the GUI stand-in.
  std::vector<Bytes> Gui(uint16_t opcode, const Bytes& body) {
    std::vector<Bytes> bodies;
    for (const Bytes& frame : gui_->Ask(opcode, body).replies)
      bodies.emplace_back(frame.begin() + 8, frame.end());
    return bodies;
  }
  // Reply bodies of the phone; none when the heartbeat behind the request came back first.
  std::vector<Bytes> Ask(PhoneClient& phone, uint16_t opcode, const Bytes& body) {
    std::vector<Bytes> bodies;
    phone.Send(opcode, 5, body);
    phone.Send(0x8888, 6, {1});
    // The loop also stops when the connection ends, so an empty result alone does not tell a lost
    // connection from an unanswered request.
    for (auto frame = phone.Receive(); frame && ReadBe16(*frame, 2) != 0x8888;
         frame = phone.Receive())
      bodies.emplace_back(frame->begin() + 8, frame->end());
    return bodies;
  }

  InstallTree tree_;
  FakeShareServer server_{"127.0.0.1"};
  std::unique_ptr<ChildProcess> service_;
  std::unique_ptr<GuiClient> gui_;
  int port_ = 0;
};

TEST_F(ShareProcessTest, TheGuiSharesListsAndCancels) {
  const std::string photos = Sub("photos");
  auto shared = Gui(0x4001, ShareBody(0, photos, {}));
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(Result(shared[0]), 0);
  // The server's key, in the upper case the share keeps it in.
  EXPECT_EQ(Key(shared[0]), "AB12CD34EF");
  // Again: the stored key, and no second request to the server.
  auto again = Gui(0x4001, ShareBody(0, photos, {}));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(Key(again[0]), "AB12CD34EF");
  EXPECT_EQ(server_.Count(0x4001), 1u);

  auto to_friends = Gui(0x4001, ShareBody(1, photos, {"a@x.org", "b@x.org"}));
  ASSERT_EQ(to_friends.size(), 1u);
  EXPECT_EQ(Result(to_friends[0]), 0);

  auto all = Gui(0x4008, AllBody(2));
  // One record for the public share and one for each of the two friends.
  ASSERT_EQ(all.size(), 3u);
  // The path sits 16 bytes into the record, which follows a 14-byte head.
  for (const Bytes& record : all) EXPECT_EQ(Field(record, 14 + 16, 256), photos);
  auto by_key = Gui(0x4006, ListBody(0, "ab12cd34ef"));
  ASSERT_EQ(by_key.size(), 1u);
  EXPECT_EQ(std::string(by_key[0].begin() + 16, by_key[0].end()), photos + "\r\n");

  EXPECT_EQ(Gui(0x4002, CancelBody(photos, 0, {})), (std::vector<Bytes>{Cat({Be16(0), Bytes(56, 0)})}));
  EXPECT_EQ(Gui(0x4002, CancelBody(photos, 1, {"a@x.org"})).size(), 1u);
  auto left = Gui(0x4015, AllBody(2));
  ASSERT_EQ(left.size(), 1u);
  // The receiver follows 16 bytes of record head, the 256-byte path and the 64-byte description:
  // 16 + 256 + 64 = 336.
  EXPECT_EQ(Field(left[0], 14 + 336, 32), "b@x.org");
  EXPECT_EQ(server_.Count(0x4002), 2u);
}

TEST_F(ShareProcessTest, APhoneSharesAfterDeviceLogin) {
  PhoneClient phone(port_, "127.0.0.2");
  EXPECT_TRUE(Ask(phone, 0x4008, AllBody(2)).empty());  // no device login yet
  ASSERT_EQ(phone.Login(8, kAccount, kPassword), 0);

  const std::string folder = Sub("shared/sub");
  auto shared = Ask(phone, 0x4001, ShareBody(0, folder, {}));
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(Result(shared[0]), 0);
  // The folder exists but is not under a path in vd_share, so a phone may not share it, although
  // the GUI may. The server count at the end shows that the refusal never reached the server.
  auto refused = Ask(phone, 0x4001, ShareBody(0, Sub("photos"), {}));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(Result(refused[0]), 0xFFFF);

  auto listed = Ask(phone, 0x4006, ListBody(0, Key(shared[0])));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(std::string(listed[0].begin() + 16, listed[0].end()), folder + "\r\n");
  EXPECT_EQ(Ask(phone, 0x4008, AllBody(0)).size(), 1u);

  auto cancelled = Ask(phone, 0x4002, CancelBody(folder, 0, {}));
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(Result(cancelled[0]), 0);
  // With no rows left there is still one reply: a 14-byte head and a 380-byte record, all zero.
  EXPECT_EQ(Ask(phone, 0x4008, AllBody(0)), std::vector<Bytes>{Bytes(394, 0)});
  EXPECT_EQ(server_.Count(0x4001), 1u);
}

}  // namespace
