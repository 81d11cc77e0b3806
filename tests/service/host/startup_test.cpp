// The start-up run in this process, with the pool's tasks held back: only the local server's
// worker runs, so the GUI's requests meet the service before any pool task has done anything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "service/state/globals.h"
#include "service/host/service_host.h"
#include "service/log/clog.h"
#include "service/pool/thread_pool.h"
#include "service/transport/os_layer.h"
#include "tests/support/bytes.h"
#include "tests/support/gui_client.h"
#include "tests/support/install_tree.h"

namespace {

Bytes Str(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

// The photo-sorting switch is read and set by the GUI from the first accepted connection on:
// a switch sent right after start-up must not be lost to a table that a pool task makes later.
TEST(StartUp, ThePhotoSortingSwitchWorksBeforeAnyPoolTaskRuns) {
  InstallTree tree;
  tree.Sql("UPDATE vd_conf SET localport = 0, log_priority = 700;");
  setenv("XDG_RUNTIME_DIR", (tree.Root() + "/home/run").c_str(), 1);
  g_InstallDir = tree.Root();
  g_DbPath = tree.Db();
  // The first worker is the local server's; every later one counts as started and never runs.
  static int starts = 0;
  g_ThreadPool = ThreadPool_Create(kThreadPoolLimit, [](std::function<void()> body) {
    if (starts++ == 0) std::thread(std::move(body)).detach();
    return true;
  });
  ASSERT_EQ(Service_InitProgram(), 0) << ReadFile(tree.LogFile());
  ASSERT_GT(starts, 1);  // the tasks were handed over, and wait

  GuiClient gui(g_LocalPort);
  EXPECT_EQ(gui.Body(0x5013), Str("0"));
  EXPECT_FALSE(gui.Ask(0x5014, Str("1")).reply);
  EXPECT_EQ(gui.Body(0x5013), Str("1"));

  Service_Exit();
  g_Log.Close();
}
