/*
 * Checks the desktop entry that starts the program at login. The fixture points XDG_CONFIG_HOME at
 * a temporary folder, so writing, finding and removing the entry all happen there. One test
 * follows the file through its life, the other checks how a program path is quoted in the Exec
 * line or refused.
 */
#include "common/autostart_entry.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace {

// The entry lives under the test's own configuration folder.
class AutostartEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_CONFIG_HOME", dir_.Path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  TempDir dir_;
};

TEST_F(AutostartEntryTest, WrittenWholeAndRemoved) {
  EXPECT_EQ(AutostartEntryPath(), dir_ / "autostart/Vardel.desktop");
  EXPECT_FALSE(HasAutostartEntry());
  EXPECT_TRUE(RemoveAutostartEntry());  // nothing there is no failure
  ASSERT_TRUE(WriteAutostartEntry("/opt/Vardel/bin/Vardel"));
  EXPECT_TRUE(HasAutostartEntry());
  EXPECT_EQ(ReadFile(AutostartEntryPath()),
            "[Desktop Entry]\nType=Application\nName=Vardel\n"
            "Exec=\"/opt/Vardel/bin/Vardel\" autostartup\nIcon=vardel\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  struct stat st {};
  ASSERT_EQ(stat(AutostartEntryPath().c_str(), &st), 0);
  // Others may read the file but not write it, and it is not executable.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Nothing but the entry is left in the folder (no temporary file).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "autostart"),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_TRUE(RemoveAutostartEntry());
  EXPECT_FALSE(HasAutostartEntry());
}

TEST_F(AutostartEntryTest, ExecLineQuotesThePathOrRefusesIt) {
  struct Case {
    const char* program;
    const char* exec;  // null: refused
  } cases[] = {
      {"/home/a b/Vardel", "Exec=\"/home/a b/Vardel\" autostartup\n"},
      {"/x/$HOME/100%/V", "Exec=\"/x/\\\\$HOME/100%%/V\" autostartup\n"},
      {"/x/q\"t`/V", "Exec=\"/x/q\\\\\"t\\\\`/V\" autostartup\n"},
      {"/x/back\\slash", "Exec=\"/x/back\\\\\\\\slash\" autostartup\n"},
      {"relative/Vardel", nullptr},
      {"/x/line\nbreak", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    // Refusal shows as an empty text; writing must then fail as well and leave no entry.
    const std::string text = AutostartEntryText(c.program);
    if (c.exec == nullptr) {
      EXPECT_EQ(text, "");
      EXPECT_FALSE(WriteAutostartEntry(c.program));
      EXPECT_FALSE(HasAutostartEntry());
    } else {
      EXPECT_NE(text.find(c.exec), std::string::npos) << text;
    }
  }
}

}  // namespace
