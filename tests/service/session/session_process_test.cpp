// VardelClient as a whole, in a temporary installation tree, against two stand-in device
// servers on different loopback hosts and a stand-in phone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <regex>

#include "platform/net_info.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_device_server.h"
#include "tests/support/fake_gui_listener.h"
#include "tests/support/install_tree.h"
#include "tests/support/phone_client.h"

using namespace std::chrono_literals;

namespace {

const std::string kAccount = "user@example.com";
const std::string kPassword = "$1$pomtek$6Hqv2G1nPZ1OuAp0";

class SessionProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Sql("update vd_conf set localport = 0, log_priority = 700, guiport = " +
              std::to_string(gui_.Port()) + ";"
              "delete from vd_svlist;"
              "insert into vd_svlist (host, port) values ('127.0.0.1', " +
              std::to_string(a_.Port()) + ");"
              "insert into vd_svlist (host, port) values ('127.0.0.2', " +
              std::to_string(b_.Port()) + ");"
              "delete from vd_user;"
              "insert into vd_user (email, psw) values ('" + kAccount + "', '" + kPassword + "');");
    // Hibernation must never reach the real system from a test.
    std::string systemctl = tree_.Root() + "/systemctl";
    WriteFile(systemctl, "#!/bin/sh\necho \"$@\" >> '" + tree_.Root() + "/systemctl.calls'\n");
    chmod(systemctl.c_str(), 0755);
    env_ = tree_.Env();
    env_.push_back("VARDEL_SYSTEMCTL=" + systemctl);
    env_.push_back(
        "VARDEL_TIMES=heartbeat_ms=300,stop_poll_ms=50,no_account_ms=100,address_retry_ms=200,"
        "connect_ms=2000,send_ms=2000,recv_ms=2000");
  }

  std::unique_ptr<ChildProcess> Start() {
    return std::make_unique<ChildProcess>(std::vector<std::string>{tree_.Program()}, env_,
                                          tree_.Root() + "/out" + std::to_string(runs_++));
  }

  void Stop(std::unique_ptr<ChildProcess>& service) {
    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(30s), 0) << service->Output();
    service.reset();
  }

  std::string Log() const { return ReadFile(tree_.LogFile()); }
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

  int LocalPort() {
    int port = 0;
    WaitFor(
        [&] {
          std::smatch m;
          std::string log = Log();
          static const std::regex bind(R"(Bind port (\d+)\.)");
          if (std::regex_search(log, m, bind)) port = std::stoi(m[1]);
          return port != 0;
        },
        20s);
    return port;
  }

  InstallTree tree_;
  FakeGuiListener gui_{FakeGuiListener::Mode::kRefuse};
  FakeDeviceServer a_{"127.0.0.1"};
  FakeDeviceServer b_{"127.0.0.2"};
  std::vector<std::string> env_;
  int runs_ = 0;
};

TEST_F(SessionProcessTest, ChoosesLogsOnHeartbeatsFailsOverAndKeepsItsDeviceId) {
  a_.SetKnobs({.new_uuid = "e2e-uuid-0001"});
  b_.SetLogOnResult(4100);
  auto service = Start();

  // Choice: b refuses the log-on, so a is taken; the device id comes from a and is kept.
  ASSERT_TRUE(WaitFor([&] { return a_.Count(0x1004) >= 1; }, 30s)) << Log();
  EXPECT_EQ(ReadFile(tree_.Bin() + "/.uuid"), "e2e-uuid-0001");
  EXPECT_TRUE(LogHas("login on server :127.0.0.1"));
  EXPECT_EQ(b_.Count(0x1002), 0u);  // b refused: not logged off
  EXPECT_EQ(a_.Count(0x1006), 1u);
  EXPECT_EQ(a_.Requests(0x1004).back().device_id, "e2e-uuid-0001");

  // Heartbeat: logs on to a again and again.
  size_t logons = a_.Count(0x1001);
  ASSERT_TRUE(WaitFor([&] { return a_.Count(0x1001) >= logons + 2; }, 30s));
  EXPECT_TRUE(LogHas("relogin , return code 0"));

  // Failover: a refuses from now on, b accepts; no phone is around.
  a_.SetLogOnResult(4100);
  b_.SetLogOnResult(0);
  ASSERT_TRUE(WaitFor([&] { return b_.Count(0x1004) >= 1; }, 30s)) << Log();
  EXPECT_TRUE(LogHas("login on server :127.0.0.2"));
  size_t on_b = b_.Count(0x1001);
  ASSERT_TRUE(WaitFor([&] { return b_.Count(0x1001) >= on_b + 2; }, 30s));
  for (const auto& request : b_.Requests(0x1004)) EXPECT_EQ(request.device_id, "e2e-uuid-0001");

  // The stop logs off from the server in use.
  size_t logouts = b_.Count(0x1002);
  Stop(service);
  EXPECT_EQ(b_.Count(0x1002), logouts + 1);
  EXPECT_TRUE(LogHas("exit server."));

  // A new start reads the id from ".uuid" and asks no server for one.
  size_t set_on_b = b_.Count(0x1004);
  service = Start();
  ASSERT_TRUE(WaitFor([&] { return b_.Count(0x1004) > set_on_b; }, 30s)) << Log();
  EXPECT_EQ(b_.Requests(0x1001).back().device_id, "e2e-uuid-0001");
  EXPECT_EQ(a_.Count(0x1006) + b_.Count(0x1006), 1u);
  Stop(service);
}

TEST_F(SessionProcessTest, WithoutAnyDeviceIdTheMacTextIsUsed) {
  auto service = Start();  // a answers ReqNewUuid without an id
  ASSERT_TRUE(WaitFor([&] { return a_.Count(0x1004) + b_.Count(0x1004) >= 1; }, 30s)) << Log();
  auto& chosen = a_.Count(0x1004) ? a_ : b_;
  std::string mac = GetMacAddr();
  ASSERT_FALSE(mac.empty());
  EXPECT_EQ(chosen.Requests(0x1004).back().device_id, mac);
  EXPECT_EQ(chosen.Count(0x1006), 1u);
  EXPECT_FALSE(std::filesystem::exists(tree_.Bin() + "/.uuid"));
  Stop(service);
}

TEST_F(SessionProcessTest, APhoneIsRefusedBeforeLoginThenServed) {
  auto service = Start();
  int port = LocalPort();
  ASSERT_GT(port, 0) << Log();
  ASSERT_TRUE(WaitFor([&] { return LogHas("Start service successful!"); }, 30s));

  PhoneClient phone(port);
  ASSERT_TRUE(phone.Connected());
  // Before login: no answer to disk information; the heartbeat behind it is answered first.
  ASSERT_TRUE(phone.Send(0x1014, 1, {}));
  auto first = phone.Ask(0x8888, 2, {1});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::vector<uint8_t>({0, 12, 0x88, 0x88, 0, 0, 0, 2, 0, 0, 0x01, 0x9C}));
  EXPECT_TRUE(LogHas("request 0x1014 without device login refused."));

  EXPECT_EQ(phone.Login(8, kAccount, kPassword), 0);
  auto disk = phone.DiskInfo(3);
  ASSERT_TRUE(disk);
  EXPECT_GT(disk->total_gib, 0.0f);
  EXPECT_GE(disk->free_gib, 0.0f);
  EXPECT_LE(disk->free_gib, disk->total_gib);

  // Someone else's account is put to the GUI, which refuses here.
  PhoneClient other(port);
  EXPECT_EQ(other.Login(7, "other@example.com", "x"), 1);
  EXPECT_EQ(gui_.Pushes().size(), 1u);
  Stop(service);
  EXPECT_FALSE(std::filesystem::exists(tree_.Root() + "/systemctl.calls"));
}

}  // namespace
