/*
 * Runs the configuration store against real files in a temporary tree and checks what it reads,
 * writes, restores and refuses. Each test builds its AppTree first, because the store finds its
 * folders through the program path set there. Results are mostly checked through the file itself
 * or a second CVDConfig, so a value held only in memory would not pass. The cases cover defaults
 * copied from roaming, length and line-break limits, file mode, links, an unreadable file and
 * setters on several threads.
 */
#include "gui/app/vd_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "tests/gui/app/app_tree.h"

namespace {

std::string Cfg(const std::string& body) { return "[vd_config]\n" + body; }

TEST(ConfigStore, RestoresMissingDefaultsFromRoamingWithoutOverwriting) {
  AppTree tree;
  AppTree::WriteDefaults(tree.Roaming(), Cfg("Language=2\n"));
  // Only one default file is there, with the user's own content.
  WriteFile(tree.Conf() + "/banner_ch.gif", "mine");

  CVDConfig config;
  EXPECT_FALSE(config.IsLoaded());
  // The defaults in roaming do not count as a configuration: loading fails until they are copied
  // into conf.
  EXPECT_FALSE(config.Load());
  ASSERT_TRUE(config.DefaultsExist());
  ASSERT_TRUE(config.RestoreDefaults());

  EXPECT_EQ(ReadFile(tree.Conf() + "/banner_ch.gif"), "mine");
  for (const char* name : kDefaultFileNames) {
    // This one differs on purpose: conf keeps "mine" while roaming holds "default banner_ch.gif".
    if (std::string(name) == "banner_ch.gif") continue;
    EXPECT_EQ(ReadFile(tree.Conf() + "/" + name), ReadFile(tree.Roaming() + "/" + name)) << name;
  }
  ASSERT_TRUE(config.Load());
  EXPECT_EQ(config.GetLanguage(), "2");
  EXPECT_EQ(config.LastValue(ConfigKey::kLanguage), "2");
}

TEST(ConfigStore, RestoreCopiesNothingWhenARoamingDefaultIsMissing) {
  AppTree tree;
  AppTree::WriteDefaults(tree.Roaming(), Cfg(""));
  // One missing file out of eight is enough to refuse the whole restore, so conf can never end up
  // with a partial set.
  std::remove((tree.Roaming() + "/HtmlDlg.htm").c_str());
  // Works because conf is still empty. With the folder gone, the stat below shows whether the
  // failed restore touched the disk.
  rmdir(tree.Conf().c_str());

  CVDConfig config;
  EXPECT_FALSE(config.DefaultsExist());
  EXPECT_FALSE(config.RestoreDefaults());
  struct stat st;
  EXPECT_NE(stat(tree.Conf().c_str(), &st), 0) << "the folder must not have been made";
}

TEST(ConfigStore, RestoreMakesTheConfigurationFolder) {
  AppTree tree;
  AppTree::WriteDefaults(tree.Roaming(), Cfg("SyncOn=true\n"));
  rmdir(tree.Conf().c_str());

  CVDConfig config;
  ASSERT_TRUE(config.RestoreDefaults());
  EXPECT_TRUE(config.Load());
  EXPECT_EQ(config.GetSyncOn(), "true");
}

TEST(ConfigStore, MissingKeysReadTheirDefaults) {
  AppTree tree;
  AppTree::WriteDefaults(tree.Conf(), Cfg("Unrelated=1\n"));
  CVDConfig config;
  // The file loads although it has none of the keys asked for, so the values below are per-key
  // defaults and not the result of a failed load.
  ASSERT_TRUE(config.IsLoaded());

  struct Case {
    const char* key;
    std::function<std::string()> get;
    const char* expected;
  } cases[] = {
      {"Language", [&] { return config.GetLanguage(); }, "-1"},
      {"RemPass", [&] { return config.GetRemPass(); }, "false"},
      {"SyncOn", [&] { return config.GetSyncOn(); }, "false"},
      {"SyncPath", [&] { return config.GetSyncPath(); }, ""},
      {"SyncAsPrimary", [&] { return config.GetSyncAsPrimary(); }, "false"},
      {"GlobalLoggerOn", [&] { return config.GetGlobalLoggerOn(); }, "true"},
      {"DebugOn", [&] { return config.GetDebugOn(); }, "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.get(), c.expected) << c.key;
}

TEST(ConfigStore, LongValuesReadBackCutTo511Bytes) {
  AppTree tree;
  AppTree::WriteDefaults(tree.Conf(), Cfg(""));
  std::string two_byte;  // 300 x "é": 600 bytes; the cut must not split a character
  for (int i = 0; i < 300; ++i) two_byte += "\xC3\xA9";
  // The limit counts bytes. 511 is odd and each character here takes two bytes, so 255 whole
  // characters fit, which is 510 bytes; a plain cut at 511 would leave half a character at the
  // end.
  struct Case {
    std::string written;
    std::string read;
  } cases[] = {
      {std::string(600, 'x'), std::string(511, 'x')},
      {std::string(511, 'y'), std::string(511, 'y')},
      {two_byte, two_byte.substr(0, 510)},
  };
  for (const Case& c : cases) {
    CVDConfig config;
    ASSERT_TRUE(config.SetSyncPath(c.written));
    CVDConfig fresh;  // reads the file anew
    EXPECT_EQ(fresh.GetSyncPath(), c.read);
  }
}

TEST(ConfigStore, ValueWithLineBreakIsRefusedAndAddsNoKey) {
  AppTree tree;
  AppTree::WriteDefaults(tree.Conf(), Cfg("SyncPath=/home/u/sync\n"));
  CVDConfig config;
  // Written as it stands, this value would put a line "Language=2" into the file, and GetLanguage
  // would then return 2 instead of its default -1. A lone carriage return is refused in the same
  // way.
  EXPECT_FALSE(config.SetSyncPath("/home/u/x\nLanguage=2"));
  EXPECT_FALSE(config.SetSyncPath("/home/u/x\rLanguage=2"));
  EXPECT_EQ(config.GetLanguage(), "-1");
  EXPECT_EQ(config.GetSyncPath(), "/home/u/sync");
}

TEST(ConfigStore, NewFileIsPrivateAndKeepsEveryKeyWritten) {
  AppTree tree;
  CVDConfig config;  // no file yet
  ASSERT_TRUE(config.SetRemPass("true"));
  ASSERT_TRUE(config.SetLanguage("0"));
  ASSERT_TRUE(config.SetRemPass("false"));
  struct stat st;
  ASSERT_EQ(stat(CVDConfig::FilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The second write of RemPass replaces the first in place: the key appears once and stays ahead
  // of Language, which was added after it.
  EXPECT_EQ(ReadFile(CVDConfig::FilePath()), "[vd_config]\nRemPass=false\nLanguage=0\n");
}

// A file that is there but cannot be read is not an empty file: it does not load, and a
// setter must not replace it with one that holds only its own key.
TEST(ConfigStore, UnreadableFileIsNeitherLoadedNorReplaced) {
  AppTree tree;
  const std::string kept = Cfg("Language=2\nSyncPath=/home/u/sync\n");
  AppTree::WriteDefaults(tree.Conf(), kept);
  AppTree::WriteDefaults(tree.Roaming(), Cfg("Language=1\n"));
  ASSERT_EQ(chmod(CVDConfig::FilePath().c_str(), 0), 0);
  // Root reads any file, so the store then runs in a child under another user who owns the
  // tree, as the desktop user owns theirs.
  const bool as_other_user = geteuid() == 0;
  if (as_other_user) {
    // The iterator yields what is inside the root but not the root itself, which is why that gets
    // its own lchown below.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.Root())) {
      ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(lchown(tree.Root().c_str(), 65534, 65534), 0);
  }

  // The child reports through its exit status, because a failed expectation there would not reach
  // the parent's test result. Each code names the first step that went wrong.
  enum Outcome { kAllHeld, kNoUser, kLoaded, kWritten, kRestored };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user is no longer root, the process may not change its group.
    if (as_other_user && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(kNoUser);
    CVDConfig config;
    if (config.IsLoaded() || config.Load()) _exit(kLoaded);
    if (config.SetSyncOn("true") || config.SetLanguage("0")) _exit(kWritten);
    if (config.RestoreDefaults()) _exit(kRestored);
    // _exit skips destructors and the rest of the test run, so the child cannot take down the tree
    // that the parent still uses.
    _exit(kAllHeld);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kAllHeld);
  EXPECT_EQ(ReadFile(CVDConfig::FilePath()), kept);
}

TEST(ConfigStore, ConcurrentSettersLoseNoWrite) {
  AppTree tree;
  AppTree::WriteDefaults(tree.Conf(), Cfg(""));
  CVDConfig config;
  using Setter = bool (CVDConfig::*)(const std::string&);
  // Four keys of one file, each written by its own thread. A setter that read the file, then wrote
  // it back over another thread's change would lose that change.
  const Setter setters[] = {&CVDConfig::SetSyncOn, &CVDConfig::SetSyncPath,
                            &CVDConfig::SetSyncAsPrimary, &CVDConfig::SetRemPass};
  std::vector<std::thread> threads;
  for (Setter set : setters)
    threads.emplace_back([&config, set] {
      // The last round writes v40, so an older number or a default in the checks below means a
      // write was lost.
      for (int i = 0; i <= 40; ++i) (config.*set)("v" + std::to_string(i));
    });
  for (auto& t : threads) t.join();
  CVDConfig fresh;
  EXPECT_EQ(fresh.GetSyncOn(), "v40");
  EXPECT_EQ(fresh.GetSyncPath(), "v40");
  EXPECT_EQ(fresh.GetSyncAsPrimary(), "v40");
  EXPECT_EQ(fresh.GetRemPass(), "v40");
}

}  // namespace

// The password-hash salt is a setting of the installation; without it the known default holds.
TEST(ConfigStore, CryptSaltIsASettingWithItsDefault) {
  AppTree tree;
  AppTree::WriteDefaults(tree.Roaming(), Cfg(""));
  CVDConfig config;
  ASSERT_TRUE(config.RestoreDefaults());
  EXPECT_EQ(config.GetCryptSalt(), "pomtek");
  WriteFile(CVDConfig::FilePath(), Cfg("CryptSalt=abcdefgh\n"));
  // The same object returns the new salt with no call to Load in between, so a change made to the
  // file from outside is seen by the getter.
  EXPECT_EQ(config.GetCryptSalt(), "abcdefgh");
}

// A configuration file that is a link (kept elsewhere, e.g. with the user's other settings) stays
// a link: the change is written to its target, whole, with the target's mode.
TEST(ConfigStore, ALinkedFileIsWrittenThroughToItsTarget) {
  AppTree tree;
  AppTree::WriteDefaults(tree.Conf(), Cfg("Language=1\n"));
  const std::string link = tree.Conf() + "/vd_config.cfg";
  const std::string target = tree.Root() + "/dotfiles/vardel.cfg";
  std::filesystem::create_directories(tree.Root() + "/dotfiles");
  // Moving the file away frees its name in conf for the link.
  std::filesystem::rename(link, target);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // A relative link, resolved from the link's own folder.
  std::filesystem::create_symlink("../dotfiles/vardel.cfg", link);
  CVDConfig config;
  ASSERT_TRUE(config.IsLoaded());

  EXPECT_TRUE(config.SetLanguage("2"));

  // Replacing the file by renaming a new one over the link's path would leave a regular file here
  // and the target unchanged.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), "../dotfiles/vardel.cfg");
  EXPECT_EQ(ReadFile(target), Cfg("Language=2\n"));
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // 0640 differs from the 0600 that a newly made file gets, so this shows the target's mode was
  // carried over.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(config.GetLanguage(), "2");
}
