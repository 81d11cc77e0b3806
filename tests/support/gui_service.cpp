/*
 * Prepares the tree's database, starts the service and polls its log for the port it bound. The
 * settings are written before the start, so the service finds them on its first read.
 */
#include "tests/support/gui_service.h"

#include <regex>

#include "tests/support/temp_dir.h"

GuiServiceRun StartServiceForGui(const InstallTree& tree, int device_server_port, int gui_port,
                                 const std::string& output_name,
                                 std::chrono::milliseconds timeout) {
  tree.Sql("update vd_conf set localport = 0, log_priority = 700, guiport = " +
           std::to_string(gui_port) +
           ";"
           "delete from vd_svlist;"
           "insert into vd_svlist (host, port) values ('127.0.0.1', " +
           std::to_string(device_server_port) + ");"
           "delete from vd_user;");
  std::vector<std::string> env = tree.Env();
  env.push_back("VARDEL_TIMES=stop_poll_ms=50,connect_ms=2000,send_ms=2000,recv_ms=2000");
  // With localport 0 the port is not known beforehand, so the log has to tell it. On timeout the
  // process is still handed back with port 0, and the caller must check for that.
  GuiServiceRun run;
  run.process = std::make_unique<ChildProcess>(std::vector<std::string>{tree.Program()}, env,
                                               tree.Root() + "/" + output_name);
  const std::regex bind(R"(Bind port (\d+)\.)");
  WaitFor(
      [&] {
        std::smatch match;
        const std::string log = ReadFile(tree.LogFile());
        if (std::regex_search(log, match, bind)) run.port = std::stoi(match[1]);
        return run.port != 0;
      },
      timeout);
  return run;
}
