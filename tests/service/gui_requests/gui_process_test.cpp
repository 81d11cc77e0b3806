// VardelClient as a whole, in a temporary installation tree, driven by the GUI stand-in through
// every GUI request, against a stand-in device server.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>

#include "platform/net_info.h"
#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_device_server.h"
#include "tests/support/gui_client.h"
#include "tests/support/install_tree.h"
#include "tests/support/phone_client.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kAccount = "user@example.com";
const std::string kHash = "6Hqv2G1nPZ1OuAp0Ab.c/9";

Bytes Str(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::set<std::string> Lines(const Bytes& body) {
  std::set<std::string> lines;
  std::string text(body.begin(), body.end());
  for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.insert(text.substr(start, end - start));
  return lines;
}

class GuiProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Sql("update vd_conf set localport = 0, log_priority = 700;"
              "delete from vd_svlist;"
              "insert into vd_svlist (host, port) values ('127.0.0.1', " +
              std::to_string(server_.Port()) + ");"
              "delete from vd_user;");
    env_ = tree_.Env();
    env_.push_back("VARDEL_TIMES=stop_poll_ms=50,connect_ms=2000,send_ms=2000,recv_ms=2000");
  }

  void Start() {
    service_ = std::make_unique<ChildProcess>(std::vector<std::string>{tree_.Program()}, env_,
                                              tree_.Root() + "/out");
    int port = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
          std::smatch m;
          std::string log = Log();
          static const std::regex bind(R"(Bind port (\d+)\.)");
          if (std::regex_search(log, m, bind)) port = std::stoi(m[1]);
          return port != 0;
        },
        20s))
        << service_->Output();
    port_ = port;
    gui_ = std::make_unique<GuiClient>(port_);
  }

  void Stop() {
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait(30s), 0) << service_->Output();
  }

  std::string Log() const { return ReadFile(tree_.LogFile()); }
  std::string Sub(const std::string& rel) const { return tree_.Root() + "/" + rel; }

  InstallTree tree_;
  FakeDeviceServer server_{"127.0.0.1"};
  std::vector<std::string> env_;
  std::unique_ptr<ChildProcess> service_;
  std::unique_ptr<GuiClient> gui_;
  int port_ = 0;
};

TEST_F(GuiProcessTest, TheGuiDrivesEveryRequest) {
  fs::create_directories(Sub("files/albums/2013"));
  fs::create_directories(Sub("files/music"));
  fs::create_directories(Sub("files/.cache"));
  Start();
  GuiClient& gui = *gui_;

  // Account: log on with the GUI's frame, read it back, log out.
  // The start-up's own log-on finds no account.
  ASSERT_TRUE(WaitFor([&] { return Log().find("log on return code 4127") != std::string::npos; },
                      20s));
  EXPECT_EQ(gui.Code(0x5001), 4127u);
  EXPECT_EQ(gui.Send(GuiClient::LogOnFrame(kAccount, kHash)).reply,
            Cat({{0, 12, 0x50, 0x02, 0, 0, 0, 0}, Be32(0)}));
  EXPECT_EQ(gui.Code(0x5001), 0u);
  EXPECT_EQ(gui.Body(0x5000), Cat({Field(kAccount, 32), Field(kHash, 32)}));
  EXPECT_GE(server_.Count(0x1001), 1u);

  // Default and shared folders, folder browsing.
  Bytes defaults;
  for (const char* name : {"def", "pic", "music", "video", "doc", "instant"})
    defaults = Cat({defaults, Field(Sub(std::string("files/") + name), 260)});
  EXPECT_EQ(gui.Code(0x5005, defaults), 0u);
  EXPECT_EQ(gui.Body(0x5004), defaults);
  const std::string shares = Sub("files/albums") + "\r\n" + Sub("files/music") + "\r\n";
  EXPECT_EQ(gui.Code(0x5007, Str(shares)), 0u);
  EXPECT_EQ(gui.Body(0x5006), Str(shares));
  EXPECT_EQ(gui.Body(0x5008), Str("/\r\n"));
  auto listed = gui.Body(0x5008, Str(Sub("files")));
  ASSERT_TRUE(listed);
  EXPECT_EQ(Lines(*listed), (std::set<std::string>{Sub("files/albums"), Sub("files/music")}));

  // Transfer log, counters, the mobile link.
  EXPECT_EQ(gui.Body(0x5009), Bytes{});
  tree_.Sql("insert into vd_trans (type, status, file, size, time) values "
            "(1, 0, '/x/a.jpg', 10, '2024-05-01 10:00:00');");
  auto log = gui.Body(0x5009);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 300u);
  EXPECT_EQ(std::string(log->begin() + 38, log->begin() + 46), "/x/a.jpg");
  EXPECT_EQ(gui.Code(0x500F), 0u);
  EXPECT_EQ(gui.Body(0x5009), Bytes{});
  EXPECT_EQ(gui.Body(0x500A), Bytes(4, 0));
  EXPECT_EQ(gui.Code(0x500B), 0xFFFFFFFFu);
  PhoneClient phone(port_, "127.0.0.2");
  ASSERT_TRUE(phone.Ask(0x8888, 1, {1}));
  EXPECT_EQ(gui.Code(0x500B), 0u);

  // Device facts.
  EXPECT_EQ(gui.Code(0x500C), 2u);
  EXPECT_EQ(gui.Body(0x5012), Field(GetMacAddr(), 32));
  auto version = gui.Body(0x1013);
  ASSERT_TRUE(version);
  ASSERT_EQ(version->size(), 132u);
  EXPECT_EQ(Bytes(version->begin(), version->begin() + 4), Bytes({0, 2, 0x01, 0x9C}));

  // Local access password and the photo-sorting switch.
  EXPECT_EQ(gui.Code(0x5011, Field("local-secret", 32)), 0u);
  EXPECT_EQ(gui.Body(0x5010), Field("local-secret", 32));
  // The switch table exists from the first accepted connection on.
  EXPECT_EQ(gui.Body(0x5013), Str("0"));
  EXPECT_FALSE(gui.Ask(0x5014, Str("1")).reply);
  EXPECT_EQ(gui.Body(0x5013), Str("1"));

  // The GUI start: never answered. There is no login session here, so nothing starts.
  auto exec = gui.Ask(0x5015, Cat({Be32(3), Str(tree_.Bin() + "/Vardel")}));
  EXPECT_FALSE(exec.closed);
  EXPECT_FALSE(exec.reply);

  // Log-out: the status becomes 4127.
  EXPECT_EQ(gui.Code(0x500E), 0u);
  EXPECT_EQ(gui.Code(0x5001), 4127u);
  EXPECT_GE(server_.Count(0x1002), 1u);

  // GUI requests from another loopback address are not served: the connection is closed.
  GuiClient stranger(port_, "127.0.0.2");
  EXPECT_TRUE(stranger.Ask(0x5001).closed);
  EXPECT_TRUE(stranger.Ask(0x5000).closed);

  // No secret reached the log.
  EXPECT_EQ(Log().find(kHash), std::string::npos);
  EXPECT_EQ(Log().find("local-secret"), std::string::npos);
  Stop();
}

}  // namespace
