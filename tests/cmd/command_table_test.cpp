// The command table as the installer and the GUI meet it: command words, argument counts,
// printed results and exit codes, run on the real program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cmd/cmd_tree.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr const char* kGuid = "E86FBBEA-0844-42D5-82FD-2FE03C2EA7D7";

// One run of the program: what it must print, and the exit code it must end with.
struct TableCase {
  const char* name;
  std::vector<std::string> args;  // after the program
  const char* output;
  int code;
};

// Each test gets a new tree, so bookmarks and files made by one are not seen by another.
class CommandTable : public ::testing::Test {
 protected:
  CmdTree tree_;
};

TEST_F(CommandTable, WordsAndArgumentCounts) {
  const std::string g = kGuid;
  // The printed number is the command's result; the exit code is 1 only when no command word is
  // given, and 0 even for an unknown word. The argc in the names counts the program itself:
  // program, identifier, word and "/tmp/x" make 4. All cases share one tree and run in order, so a
  // case that registers something must not come before "unregister, nothing registered".
  const TableCase cases[] = {
      {"no arguments", {}, "-1\n", 1},
      {"only the identifier", {g}, "-1\n", 1},
      {"self-test", {g, "cmd_test"}, "-1\n", 0},
      {"self-test with arguments", {g, "cmd_test", "a", "b"}, "-1\n", 0},
      {"word in capitals", {g, "CMD_ADD_ICON", "1", "/x", "/y"}, "-1\n", 0},
      {"unknown word", {g, "cmd_nothing"}, "-1\n", 0},
      {"add icon, too few", {g, "cmd_add_icon", "1", "/x"}, "-1\n", 0},
      {"add icon, empty icon", {g, "cmd_add_icon", "1", "/x", ""}, "-1\n", 0},
      {"add icon, empty quoted folder", {g, "cmd_add_icon", "1", "\"\"", "/y"}, "-1\n", 0},
      {"adaption, too few", {g, "cmd_db_adaption", "/nonexistent/old.db"}, "-1\n", 0},
      {"adaption, old file missing",
       {g, "cmd_db_adaption", "/nonexistent/old.db", "/nonexistent/new.db"},
       "-1\n",
       0},
      {"statistic, unknown short word", {g, "cmd_send_statistic", "install"}, "-1\n", 0},
      {"statistic, argc 3", {g, "cmd_send_statistic"}, "-1\n", 0},
      {"statistic, argc 7", {g, "cmd_send_statistic", "a", "b", "c", "d"}, "-1\n", 0},
      {"statistic, no web host", {g, "cmd_send_statistic", "uninstall"}, "-1\n", 0},
      {"download, argc 4", {g, "cmd_download_updatefile", "/tmp/x"}, "-1\n", 0},
      {"download, argc 6",
       {g, "cmd_download_updatefile", "/tmp/x", "http://127.0.0.1:1/", "z"},
       "-1\n",
       0},
      {"close windows", {g, "cmd_kill_explorer_window"}, "1\n", 0},
      {"close windows, extra", {g, "cmd_kill_explorer_window", "x"}, "-1\n", 0},
      {"unregister, extra", {g, "cmd_trydelregdll", "x"}, "-1\n", 0},
      {"unregister, nothing registered", {g, "cmd_trydelregdll"}, "1\n", 0},
  };
  for (const TableCase& c : cases) {
    ProgramRun run = tree_.Cmd(c.args);
    EXPECT_EQ(run.output, c.output) << c.name;
    EXPECT_EQ(run.code, c.code) << c.name;
  }
}

TEST_F(CommandTable, AddIconIgnoresExtraArgumentsAndRegisters) {
  std::string folder = tree_.Root() + "/data";
  std::filesystem::create_directories(folder);
  // No shell is involved, so the quotes reach the program as part of the arguments; the bookmark
  // below shows that it strips them from the folder.
  ProgramRun run = tree_.Cmd({kGuid, "cmd_add_icon", "1", "\"" + folder + "\"",
                              "\"" + tree_.Bin() + "/Vardel\"", "extra", "more"});
  EXPECT_EQ(run.output, "1\n");
  EXPECT_EQ(run.code, 0);
  // The whole file is compared, so exactly one bookmark may be written: the address, a space and
  // the label.
  EXPECT_EQ(ReadFile(tree_.ConfigHome() + "/gtk-3.0/bookmarks"),
            "file://" + folder + " My Vardel\n");
}

TEST_F(CommandTable, DownloadWithWrongCountFetchesNothing) {
  std::string target = tree_.Root() + "/update.bin";
  // The printed result is left to the "download, argc 6" case of the table; only the files matter
  // here.
  tree_.Cmd({kGuid, "cmd_download_updatefile", target, "http://127.0.0.1:9/x", "extra"});
  EXPECT_FALSE(std::filesystem::exists(target));
  // The iterator does not descend, so home counts once in spite of its subfolders. The target lies
  // directly in the root, where a partial file beside it would make the count 4.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree_.Root()),
                          std::filesystem::directory_iterator()),
            3);  // bin, conf, home: no partial file either
}

}  // namespace
