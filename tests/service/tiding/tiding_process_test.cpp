// VardelClient as a whole: the GUI stand-in names the picture folder and switches sorting on;
// the service's own task then moves a photo made by exiftool into its date folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/gui_client.h"
#include "tests/support/install_tree.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

TEST(TidingProcessTest, TheSwitchStartsSortingInTheService) {
  InstallTree tree;
  // Port 0 leaves the choice of port to the system, so the number has to be read back from the
  // service's log below.
  tree.Sql("update vd_conf set localport = 0, log_priority = 700; delete from vd_svlist;");
  const std::string pics = tree.Root() + "/files/pics";
  fs::create_directories(pics);
  const std::string photo = pics + "/holiday.jpg";
  // The length is given because the bytes contain zeros: built from the pointer alone, the string
  // would end after four bytes.
  WriteFile(photo, std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x10\x00\x20\x01\x01\x11\x00"
                               "\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x01\x02\x03\xFF\xD9",
                               30));
  const std::string command =
      "exiftool -q -overwrite_original '-DateTimeOriginal=2013:05:17 10:20:30' '" + photo + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // exiftool has just rewritten the photo, and a freshly modified file is left for a later pass,
  // so the time is set back after the tool has run.
  fs::last_write_time(photo, fs::file_time_type::clock::now() - 1h);
  const std::string bytes = ReadFile(photo);

  std::vector<std::string> env = tree.Env();
  env.push_back("VARDEL_TIMES=stop_poll_ms=50,tiding_ms=50,connect_ms=2000");
  ChildProcess service({tree.Program()}, env, tree.Root() + "/out");
  int port = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        // The match points into log, so the port is taken from it while that string is still
        // alive.
        std::smatch m;
        std::string log = ReadFile(tree.LogFile());
        static const std::regex bind(R"(Bind port (\d+)\.)");
        if (std::regex_search(log, m, bind)) port = std::stoi(m[1]);
        return port != 0;
      },
      20s))
      << service.Output();
  GuiClient gui(port);

  Bytes defaults;
  for (const char* name : {"def", "pics", "music", "video", "doc", "instant"})
    defaults = Cat({defaults, Field(tree.Root() + "/files/" + name, 260)});
  EXPECT_EQ(gui.Code(0x5005, defaults), 0u);
  // The switch gets no reply, so the move itself has to be polled for.
  EXPECT_FALSE(gui.Ask(0x5014, {'1'}).reply);

  const std::string moved = pics + "/2013-05-17/holiday.jpg";
  EXPECT_TRUE(WaitFor([&] { return fs::exists(moved); }, 20s)) << service.Output();
  EXPECT_EQ(ReadFile(moved), bytes);
  EXPECT_FALSE(fs::exists(photo));

  // SIGTERM must end the service with exit code 0 within the 30 seconds, even though its sorting
  // task is running.
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(30s), 0) << service.Output();
}

}  // namespace
