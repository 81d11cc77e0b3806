// The choice of the device server from the server list.
#include <gtest/gtest.h>

#include <future>

#include "service/session/session.h"
#include "tests/service/session/session_fixture.h"
#include "tests/support/child_process.h"

using namespace std::chrono_literals;

namespace {

// The probe of each listed server is a log-on, and LogOn sends nothing without a stored account,
// so the account has to be in the database before getSVInfo runs.
class ServerChoiceTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    StoreAccount("user@example.com", "5f4dcc3b5aa765d61d8327deb882cf99");
  }
};

struct ServerSetup {
  uint16_t logon = 0;
  bool refuse = false;
};

// Each row sets up both servers and names the one getSVInfo must pick. For example {4100}, {0}: a
// gets one 0x1001 and no 0x1002, b gets one of each, and out ends up as 127.0.0.2. When neither is
// usable the call still returns 0 and hands out the first entry.
TEST_F(ServerChoiceTest, UsableServersAreThoseThatDoNotRefuseTheLogOn) {
  struct Case {
    const char* what;
    ServerSetup a, b;
    int chosen;  // 0 = a, 1 = b
  };
  const Case cases[] = {
      {"a refuses the log-on", {4100}, {0}, 1},
      {"a cannot be reached", {0, true}, {0}, 1},
      {"the last entry fails", {0}, {0, true}, 0},
      {"any code but 4100 is usable", {4096}, {4100}, 0},
      {"none usable: the first entry", {4100}, {4100}, 0},
      {"none reachable: the first entry", {0, true}, {0, true}, 0},
  };
  for (const Case& c : cases) {
    FakeDeviceServer a("127.0.0.1"), b("127.0.0.2");
    const ServerSetup setups[] = {c.a, c.b};
    FakeDeviceServer* servers[] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
      servers[i]->SetLogOnResult(setups[i].logon);
      servers[i]->Refuse(setups[i].refuse);
    }
    SetServerList({&a, &b});
    // The starting values match neither server, so the checks below also prove that out was
    // written in the rows that fall back to the first entry.
    ServerEntry out{"unchanged", 1};
    ASSERT_EQ(getSVInfo(out), 0) << c.what;
    EXPECT_EQ(out.host, servers[c.chosen]->Address()) << c.what;
    EXPECT_EQ(out.port, servers[c.chosen]->Port()) << c.what;
    for (int i = 0; i < 2; ++i) {
      // A server that turns connections away sees neither probe nor request, so there is nothing
      // to count.
      if (setups[i].refuse) continue;
      // The probe's close may reach the stand-in after the requests behind it.
      EXPECT_TRUE(WaitFor([&] { return servers[i]->Probes() >= 1; }, 10s));
      // The wait above only shows that at least one probe came; this check catches a second one.
      EXPECT_EQ(servers[i]->Probes(), 1) << c.what << " server " << i;
      EXPECT_EQ(servers[i]->Count(0x1001), 1u) << c.what << " server " << i;
      // A usable server is logged off right after the probe; a refusing one is not.
      EXPECT_EQ(servers[i]->Count(0x1002), setups[i].logon == 4100 ? 0u : 1u)
          << c.what << " server " << i;
    }
  }
  EXPECT_NE(Log().find("server 127.0.0.1 can't logon. return code 4100."), std::string::npos);
  EXPECT_NE(Log().find("server 127.0.0.2 can logon."), std::string::npos);
  EXPECT_NE(Log().find("server 127.0.0.1,time "), std::string::npos);
}

// Both servers accept the log-on and the slow one is listed first, so only the measured connect
// time can make the second entry win.
TEST_F(ServerChoiceTest, TheFastestUsableServerWins) {
  FakeDeviceServer slow("127.0.0.1"), fast("127.0.0.2");
  // The first entry answers its connect only after a SYN retry (about a second).
  slow.Plug(500ms);
  SetServerList({&slow, &fast});
  ServerEntry out;
  ASSERT_EQ(getSVInfo(out), 0);
  EXPECT_EQ(out.host, "127.0.0.2");
  EXPECT_EQ(slow.Count(0x1002), 1u);  // usable, only slower
  EXPECT_EQ(fast.Count(0x1002), 1u);
}

// The list holds an empty host, a port where no listener is expected, a server that never
// completes a connect and, last, the good one. The choice has to get past three failures of
// different kinds to reach it.
TEST_F(ServerChoiceTest, EntriesThatCannotBeConnectedAreSkipped) {
  FakeDeviceServer blackholed("127.0.0.1"), good("127.0.0.2");
  blackholed.Plug(24h);
  // Bounds the wait on the blackholed entry, which would otherwise last the 5 s set by the
  // fixture.
  g_ServiceTimes.server_connect = 300ms;
  Sql("delete from vd_svlist;"
      "insert into vd_svlist (host, port) values ('', 15001);"
      "insert into vd_svlist (host, port) values ('127.0.0.2', 65535);"
      "insert into vd_svlist (host, port) values ('127.0.0.1', " +
      std::to_string(blackholed.Port()) + ");" +
      "insert into vd_svlist (host, port) values ('127.0.0.2', " + std::to_string(good.Port()) +
      ");");
  // The choice runs on its own thread so that a connect without a limit shows up as a failed wait.
  // The entry is returned by value, and get() is called only once the wait reports it ready.
  auto chosen = std::async(std::launch::async, [] {
    ServerEntry out;
    getSVInfo(out);
    return out;
  });
  ASSERT_EQ(chosen.wait_for(60s), std::future_status::ready);
  ServerEntry out = chosen.get();
  EXPECT_EQ(out.host, "127.0.0.2");
  EXPECT_EQ(out.port, good.Port());
  EXPECT_TRUE(blackholed.Requests().empty());
  // The empty host leaves two spaces in a row in the log text.
  EXPECT_NE(Log().find("connect  on port 15001 error"), std::string::npos) << Log();
  EXPECT_NE(Log().find("connect 127.0.0.2 on port 65535 error"), std::string::npos);
}

// With no entry there is no first one to fall back to, so the result is -1 and the caller's server
// stays as it was.
TEST_F(ServerChoiceTest, AnEmptyListChangesNothing) {
  Sql("delete from vd_svlist;");
  ServerEntry out{"127.0.0.9", 4242};
  EXPECT_EQ(getSVInfo(out), -1);
  EXPECT_EQ(out.host, "127.0.0.9");
  EXPECT_EQ(out.port, 4242);
}

}  // namespace
