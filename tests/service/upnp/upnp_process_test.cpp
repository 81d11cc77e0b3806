// VardelClient as a whole behind a real miniupnpd: the log-in task maps the service's ports
// beside its log-on and reports the mapped one, the stop deletes them again.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/child_process.h"
#include "tests/support/fake_device_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/install_tree.h"
#include "tests/support/net_namespace.h"
#include "tests/support/upnp_router.h"

using namespace std::chrono_literals;

namespace {

TEST(UpnpProcessTest, TheServiceMapsItsPortsAndDeletesThemAtStop) {
  InstallTree tree;
  // The server list starts empty; the row for the fake server follows once its port is known.
  tree.Sql("update vd_conf set localport = 15002, log_priority = 700; delete from vd_svlist;");
  std::vector<std::string> env = tree.Env();
  // The service is a process of its own, so its times are set through the environment and not
  // through g_ServiceTimes.
  env.push_back("VARDEL_TIMES=stop_poll_ms=50,upnp_discover_ms=1000");
  TempDir router_dir;

  auto result = InNetNamespace({}, [&]() -> std::string {
    std::string error;
    std::optional<UpnpRouter> router = UpnpRouter::Start(router_dir.Path(), {}, {}, &error);
    if (!router)
      return error.rfind("cannot run here: ", 0) == 0 ? "skip: " + error : "router: " + error;
    // A device server, so that the log-in task reports the mapped port with SetSVInfo.
    FakeDeviceServer server("127.0.0.1");
    // Must be in the database before the service starts below, so that its log-on finds this
    // server and user.
    tree.Sql("insert into vd_svlist (host, port) values ('127.0.0.1', " +
             std::to_string(server.Port()) + "); delete from vd_user;"
             "insert into vd_user (email, psw) values ('user@example.com', 'secret');");
    // Started inside the namespace, so that it shares the loopback with the fake server and the
    // LAN with the router.
    ChildProcess service({tree.Program()}, env, tree.Root() + "/out");
    // Three leases are the whole set: the service port over TCP, the UDP one and the HTTP port.
    bool mapped = WaitFor([&] { return router->Leases().size() == 3; }, 60s);
    std::string text = LeaseLines(router->Leases());
    if (!mapped) return "not mapped:\n" + text + service.Output();
    // The search ran beside the log-on; the report waits for its outcome.
    std::string reported;
    WaitFor([&] {
      // Rebuilt on each poll. If 61639 never comes, the text lists the ports that were reported
      // instead, which then show in the failed comparison.
      reported = "SetSVInfo";
      for (const FakeDeviceServer::Request& r : server.Requests(0x1004)) {
        // The port is in bytes 12 and 13, high byte first: 0xF0 and 0xC7 give 61639. A body under
        // 14 bytes counts as -1 and is not read.
        int port = r.body.size() >= 14 ? r.body[12] << 8 | r.body[13] : -1;
        if (port == 61639) {
          reported = "SetSVInfo 61639";
          return true;
        }
        reported += " " + std::to_string(port);
      }
      return false;
    }, 60s);
    text += reported + "\n";
    service.Signal(SIGTERM);
    // The leases are read after the exit, because the stop is what deletes them. Nothing may
    // follow "exit 0" in the expected text.
    std::optional<int> code = service.Wait(30s);
    return text + "exit " + (code ? std::to_string(*code) : "none") + "\n" +
           LeaseLines(router->Leases());
  });
  if (!result) GTEST_SKIP() << "no network namespace can be made here";
  if (result->rfind("skip: ", 0) == 0) GTEST_SKIP() << result->substr(6);
  EXPECT_EQ(*result,
            "TCP 61639 192.168.1.23:15002 Vardel\n"
            "UDP 12345 192.168.1.255:12345 Vardel\n"
            "TCP 62639 192.168.1.23:" + std::to_string(tree.HttpPort()) + " Vardel\n"
            "SetSVInfo 61639\n"
            "exit 0\n");
}

// On a LAN whose gateway never answers, the log-in task logs on while the search still waits.
TEST(UpnpProcessTest, TheLogOnDoesNotWaitForTheGatewaySearch) {
  InstallTree tree;
  tree.Sql("update vd_conf set localport = 15002, log_priority = 700; delete from vd_svlist;");
  std::vector<std::string> env = tree.Env();
  // The search may take 300 seconds, far more than the 60 and 30 second waits below, so it cannot
  // run out during the test.
  env.push_back("VARDEL_TIMES=stop_poll_ms=50,upnp_discover_ms=300000");

  auto result = InNetNamespace({{"link", "set", "lo", "up"},
                                {"link", "add", "lan0", "type", "veth", "peer", "name", "lan1"},
                                {"addr", "add", "192.168.1.23/24", "dev", "lan0"},
                                {"link", "set", "lan0", "up"},
                                {"link", "set", "lan1", "up"},
                                {"route", "add", "default", "via", "192.168.1.1"}},
                               [&]() -> std::string {
    ChildProcess service({tree.Program()}, env, tree.Root() + "/out");
    // Reads the file anew on each call, since the service keeps writing to it.
    auto log = [&] { return ReadFile(tree.LogFile()); };
    bool logging_on =
        WaitFor([&] { return log().find("start log in.") != std::string::npos; }, 60s);
    // The absence of an "upnp port" line, looked up after the log-on line has appeared, stands for
    // a search that is still open.
    bool searching = log().find("upnp port") == std::string::npos;
    service.Signal(SIGTERM);
    // The service also has to end within 30 seconds with code 0, so the stop may not sit out the
    // search either.
    std::optional<int> code = service.Wait(30s);
    return std::string(logging_on ? "log-on began" : "no log-on") +
           (searching ? " while searching" : " after the search") + ", exit " +
           (code ? std::to_string(*code) : "none");
  });
  if (!result) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(*result, "log-on began while searching, exit 0");
}

}  // namespace
