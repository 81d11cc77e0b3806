// The heartbeat task with shortened timers, the phone heartbeat window and the timer settings.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "common/str_util.h"
#include "service/state/globals.h"
#include "service/session/session.h"
#include "tests/service/session/session_fixture.h"
#include "tests/support/child_process.h"

using namespace std::chrono_literals;

namespace {

// Runs HeartBeat on a thread of its own until the stop flag ends it.
class RunningHeartBeat {
 public:
  RunningHeartBeat() : done_(std::async(std::launch::async, HeartBeat)) {}
  ~RunningHeartBeat() { EXPECT_TRUE(Stop()); }
  // Sets the stop flag; true when the task ended soon after.
  bool Stop() {
    g_StopFlag = true;
    return done_.wait_for(30s) == std::future_status::ready;
  }

 private:
  std::future<void> done_;
};

class HeartBeatTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    StoreAccount("user@example.com", "5f4dcc3b5aa765d61d8327deb882cf99");
    g_ServiceTimes.heartbeat_period = 100ms;
    g_ServiceTimes.no_account_poll = 50ms;
    g_ServiceTimes.address_retry = 100ms;
  }
  void TearDown() override {
    SetServerChangeListener({});
    SessionTest::TearDown();
  }
};

TEST_F(HeartBeatTest, LogsOnAgainEveryPeriod) {
  FakeDeviceServer current("127.0.0.1"), other("127.0.0.2");
  SetServerList({&other, &current});
  SetCurrentServer({"127.0.0.1", current.Port()});
  {
    RunningHeartBeat heartbeat;
    ASSERT_TRUE(WaitFor([&] { return current.Count(0x1004) >= 3; }, 20s));
  }
  EXPECT_GE(current.Count(0x1001), 3u);
  EXPECT_EQ(GetLogOnRtn(), 0u);
  // Each pass is a log-on followed by the server information.
  auto requests = current.Requests();
  for (size_t i = 0; i + 1 < requests.size(); i += 2) {
    EXPECT_EQ(requests[i].opcode, 0x1001);
    EXPECT_EQ(requests[i + 1].opcode, 0x1004);
  }
  EXPECT_TRUE(other.Requests().empty());  // no server choice while the log-on succeeds
  EXPECT_GE(CountLog("relogin , return code 0"), 3);
  EXPECT_GE(CountLog("SetSVInfo return code 0"), 3);
}

TEST_F(HeartBeatTest, MovesOnlyWhenTheLogOnFailsNoPhoneIsHeardAndTheHostDiffers) {
  struct Case {
    const char* what;
    std::optional<int> phone_seconds_ago;
    bool same_host;    // the list offers only another port on the current host
    bool blackholed;   // the current server never completes a connect
    bool moves;
  };
  const Case cases[] = {
      {"no phone heard", std::nullopt, false, false, true},
      {"phone heard 61 s ago", 61, false, false, true},
      {"current server blackholed", std::nullopt, false, true, true},
      {"phone heard just now", 0, false, false, false},
      {"only the same host on offer", std::nullopt, true, false, false},
  };
  g_ServiceTimes.server_connect = 300ms;
  for (const Case& c : cases) {
    FakeDeviceServer current("127.0.0.1");
    FakeDeviceServer candidate(c.same_host ? "127.0.0.1" : "127.0.0.2");
    current.SetLogOnResult(4100);
    if (c.blackholed) current.Plug(24h);
    SetServerList({&current, &candidate});
    SetCurrentServer({"127.0.0.1", current.Port()});
    SetLastHBTime(c.phone_seconds_ago ? TimeToString(time(nullptr) - *c.phone_seconds_ago) : "");
    std::optional<ServerEntry> told;
    SetServerChangeListener([&](const ServerEntry& server) { told = server; });
    g_StopFlag = false;
    {
      RunningHeartBeat heartbeat;
      if (c.moves) {
        ASSERT_TRUE(WaitFor([&] { return candidate.Count(0x1004) >= 1; }, 20s)) << c.what;
      } else {
        ASSERT_TRUE(WaitFor([&] { return current.Count(0x1001) >= 3; }, 20s)) << c.what;
      }
    }
    ServerEntry now = GetCurrentServer();
    if (c.moves) {
      EXPECT_EQ(now.host, "127.0.0.2") << c.what;
      EXPECT_EQ(now.port, candidate.Port()) << c.what;
      EXPECT_EQ(GetLogOnRtn(), 0u) << c.what;
      ASSERT_TRUE(told) << c.what;
      EXPECT_EQ(told->port, candidate.Port()) << c.what;
    } else {
      EXPECT_EQ(now.port, current.Port()) << c.what;
      EXPECT_EQ(GetLogOnRtn(), 4100u) << c.what;
      EXPECT_FALSE(told) << c.what;
      EXPECT_EQ(candidate.Count(0x1004), 0u) << c.what;
      // A phone heard recently keeps the PC where it is without even looking at the list.
      if (c.phone_seconds_ago) {
        EXPECT_TRUE(candidate.Requests().empty()) << c.what;
      }
    }
  }
  EXPECT_NE(Log().find("login on server :127.0.0.2"), std::string::npos);
}

TEST_F(HeartBeatTest, NoStoredAccountKeepsTheCodeAt4127) {
  FakeDeviceServer current;
  SetCurrentServer({"127.0.0.1", current.Port()});
  Sql("delete from vd_user;");
  SetLogOnRtn(0);
  RunningHeartBeat heartbeat;
  ASSERT_TRUE(WaitFor([] { return GetLogOnRtn() == 4127; }, 20s));
  std::this_thread::sleep_for(300ms);  // several polls
  EXPECT_EQ(GetLogOnRtn(), 4127u);
  EXPECT_TRUE(current.Requests().empty());
  // The poll goes on: an account stored later is logged on.
  StoreAccount("user@example.com", "5f4dcc3b5aa765d61d8327deb882cf99");
  EXPECT_TRUE(WaitFor([] { return GetLogOnRtn() == 0; }, 20s));
  EXPECT_GE(current.Count(0x1001), 1u);
}

// A server that does not resolve is tried again after the retry wait, not in a busy loop, and
// the wait still ends with the stop flag.
TEST_F(HeartBeatTest, AnUnresolvableServerIsRetriedAfterAWait) {
  g_ServiceTimes.address_retry = 1h;
  SetCurrentServer({"", 0});
  RunningHeartBeat heartbeat;
  ASSERT_TRUE(WaitFor([&] { return CountLog("getConnAddr error.") >= 1; }, 20s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(CountLog("getConnAddr error."), 1);
  EXPECT_EQ(GetLogOnRtn(), 4122u);
  EXPECT_TRUE(heartbeat.Stop());
}

TEST(MobileLinkTest, APhoneHeardAtMost60SecondsAgoCounts) {
  struct Case {
    const char* last;
    const char* now;
    bool linked;
  };
  const Case cases[] = {
      {"2024-05-01 12:00:00", "2024-05-01 12:01:00", true},   // 60 s
      {"2024-05-01 12:00:00", "2024-05-01 12:01:01", false},  // 61 s
      {"2024-05-01 23:59:30", "2024-05-02 00:00:20", true},   // over midnight
      {"2024-05-01 12:00:30", "2024-05-01 12:00:00", true},   // clock set back
      {"2024-05-01 12:02:00", "2024-05-01 12:00:00", false},
      {"", "2024-05-01 12:00:00", false},                     // never heard
  };
  for (const Case& c : cases)
    EXPECT_EQ(MobileHeardWithin(c.last, c.now, 60), c.linked) << c.last << " / " << c.now;

  SetLastHBTime(GetTimeString());
  EXPECT_TRUE(CheckMobileLinked());
  SetLastHBTime(TimeToString(time(nullptr) - 61));
  EXPECT_FALSE(CheckMobileLinked());
  SetLastHBTime("");
  EXPECT_FALSE(CheckMobileLinked());
}

TEST(ServiceTimesTest, SettingsTextOverridesOnlyWhatItNames) {
  ServiceTimes times;
  ApplyServiceTimes("heartbeat_ms=300,recv_ms=250,mobile_window_s=2,bogus=5,connect_ms=-1,"
                    "send_ms=12x,,gui_recv_ms=40",
                    times);
  EXPECT_EQ(times.heartbeat_period, 300ms);
  EXPECT_EQ(times.server_recv, 250ms);
  EXPECT_EQ(times.mobile_window, 2s);
  EXPECT_EQ(times.gui_recv, 40ms);
  EXPECT_EQ(times.server_connect, 5s);  // bad values are left out
  EXPECT_EQ(times.server_send, 5s);
  EXPECT_EQ(times.no_account_poll, 5s);
}

}  // namespace
