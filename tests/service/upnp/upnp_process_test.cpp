// VardelClient as a whole behind a real miniupnpd: the log-in task maps the service's ports,
// the stop deletes them again.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/child_process.h"
#include "tests/support/install_tree.h"
#include "tests/support/net_namespace.h"
#include "tests/support/upnp_router.h"

using namespace std::chrono_literals;

namespace {

TEST(UpnpProcessTest, TheServiceMapsItsPortsAndDeletesThemAtStop) {
  InstallTree tree;
  tree.Sql("update vd_conf set localport = 15002, log_priority = 700; delete from vd_svlist;");
  std::vector<std::string> env = tree.Env();
  env.push_back("VARDEL_TIMES=stop_poll_ms=50,upnp_discover_ms=1000");
  TempDir router_dir;

  auto result = InNetNamespace({}, [&]() -> std::string {
    std::string error;
    std::optional<UpnpRouter> router = UpnpRouter::Start(router_dir.Path(), {}, {}, &error);
    if (!router)
      return error.rfind("cannot run here: ", 0) == 0 ? "skip: " + error : "router: " + error;
    ChildProcess service({tree.Program()}, env, tree.Root() + "/out");
    bool mapped = WaitFor([&] { return router->Leases().size() == 3; }, 60s);
    std::string text = LeaseLines(router->Leases());
    if (!mapped) return "not mapped:\n" + text + service.Output();
    service.Signal(SIGTERM);
    std::optional<int> code = service.Wait(30s);
    return text + "exit " + (code ? std::to_string(*code) : "none") + "\n" +
           LeaseLines(router->Leases());
  });
  if (!result) GTEST_SKIP() << "no network namespace can be made here";
  if (result->rfind("skip: ", 0) == 0) GTEST_SKIP() << result->substr(6);
  EXPECT_EQ(*result,
            "TCP 61639 192.168.1.23:15002 Vardel\n"
            "UDP 12345 192.168.1.255:12345 Vardel\n"
            "TCP 62639 192.168.1.23:15008 Vardel\n"
            "exit 0\n");
}

}  // namespace
