// The share entry: the record a stand-in of the GUI's share window receives, refusals, the
// missing GUI, and the file managers' entries it installs and removes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QString>
#include <QXmlStreamReader>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/share_menu_actions.h"
#include "sharemenu/share_handover.h"
#include "tests/cmd/cmd_tree.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// The GUI's share window as the share entry meets it: a Unix socket that takes each
// connection's bytes to its end and answers nothing.
class StandInReceiver {
 public:
  explicit StandInReceiver(const std::string& runtime_dir) {
    std::filesystem::create_directories(runtime_dir + "/vardel");
    std::string path = runtime_dir + "/vardel/share.sock";
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 8) != 0)
      throw std::runtime_error("stand-in receiver cannot listen");
    thread_ = std::thread([this] { Serve(); });
  }
  ~StandInReceiver() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  // The next connection's bytes, waiting for it to have ended; nullopt when none came.
  std::optional<std::vector<uint8_t>> Next() {
    std::unique_lock lock(lock_);
    event_.wait_for(lock, std::chrono::seconds(30), [this] { return taken_ < records_.size(); });
    if (taken_ == records_.size()) return std::nullopt;
    return records_[taken_++];
  }

 private:
  void Serve() {
    for (;;) {
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::vector<uint8_t> bytes;
      uint8_t buffer[4096];
      for (ssize_t n; (n = read(client, buffer, sizeof buffer)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
      close(client);
      std::lock_guard lock(lock_);
      records_.push_back(std::move(bytes));
      event_.notify_all();
    }
  }

  int fd_ = -1;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable event_;
  std::vector<std::vector<uint8_t>> records_;
  size_t taken_ = 0;
};

// The record written out by hand: dwData, cbData, the UTF-16LE path and zeros.
std::vector<uint8_t> ExpectedRecord(uint8_t mode, const std::string& utf8_path) {
  std::vector<uint8_t> record{mode, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x02, 0, 0};
  for (char16_t unit : QString::fromUtf8(utf8_path).toStdU16String()) {
    record.push_back(static_cast<uint8_t>(unit & 0xFF));
    record.push_back(static_cast<uint8_t>(unit >> 8));
  }
  record.resize(12 + 520, 0);
  return record;
}

// A folder under base whose absolute path has exactly length characters.
std::string FolderOfLength(const std::string& base, size_t length) {
  std::string path = base;
  while (path.size() < length) {
    size_t room = length - path.size() - 1;
    path += "/" + std::string(std::min<size_t>(room, 200), 'd');
  }
  std::filesystem::create_directories(path);
  return path;
}

class ShareMenu : public ::testing::Test {
 protected:
  CmdTree tree_;
};

TEST_F(ShareMenu, HandsTheFolderOverAsTheRecord) {
  StandInReceiver gui(tree_.RuntimeDir());
  std::string folder = tree_.Root() + "/照片 ü";
  std::filesystem::create_directories(folder);
  ProgramRun run = tree_.Share({"--private", folder});
  EXPECT_EQ(run.code, kShareHandedOver) << run.output;
  EXPECT_EQ(gui.Next(), ExpectedRecord(1, folder));
  run = tree_.Share({"--public", folder + "/"});
  EXPECT_EQ(run.code, kShareHandedOver) << run.output;
  EXPECT_EQ(gui.Next(), ExpectedRecord(0, folder));
}

TEST_F(ShareMenu, PathOf259UnitsFitsAnd260IsRefused) {
  EXPECT_TRUE(BuildShareRecord(0, "/" + std::string(258, 'a')));
  EXPECT_FALSE(BuildShareRecord(0, "/" + std::string(259, 'a')));
  // A character outside the basic plane takes two units.
  EXPECT_TRUE(BuildShareRecord(0, "/" + std::string(256, 'a') + "\U0001F600"));
  EXPECT_FALSE(BuildShareRecord(0, "/" + std::string(257, 'a') + "\U0001F600"));

  StandInReceiver gui(tree_.RuntimeDir());
  std::string fits = FolderOfLength(tree_.Root() + "/fits", 259);
  std::string too_long = FolderOfLength(tree_.Root() + "/long", 260);
  EXPECT_EQ(tree_.Share({"--public", too_long}).code, kShareRefused);
  EXPECT_EQ(tree_.Share({"--public", fits}).code, kShareHandedOver);
  // The refused path never reached the GUI: the first record is the one that fits.
  EXPECT_EQ(gui.Next(), ExpectedRecord(0, fits));
}

TEST_F(ShareMenu, RefusesAnythingButOneFolder) {
  StandInReceiver gui(tree_.RuntimeDir());
  std::string a = tree_.Root() + "/a", b = tree_.Root() + "/b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  WriteFile(tree_.Root() + "/file.txt", "x");
  const std::vector<std::string> refused[] = {
      {"--public", a, b},
      {"--private", tree_.Root() + "/file.txt"},
      {"--public", tree_.Root() + "/missing"},
      {"--public"},
      {"--share", a},
      {},
      {"--register", "--user"},
  };
  for (const auto& args : refused) EXPECT_EQ(tree_.Share(args).code, kShareRefused);
  EXPECT_EQ(tree_.Share({"--public", b}).code, kShareHandedOver);
  EXPECT_EQ(gui.Next(), ExpectedRecord(0, b));
}

TEST_F(ShareMenu, RunningTellsWhetherTheShareWindowListens) {
  EXPECT_EQ(tree_.Share({"--running"}).code, kShareNoGui);
  StandInReceiver gui(tree_.RuntimeDir());
  EXPECT_EQ(tree_.Share({"--running"}).code, 0);
  // The probe is a connection without a record.
  EXPECT_EQ(gui.Next(), std::vector<uint8_t>{});
}

TEST_F(ShareMenu, WithoutGuiSaysSoInTheUsersLanguage) {
  std::string folder = tree_.Root() + "/a";
  std::filesystem::create_directories(folder);
  struct Case {
    const char* lang;
    const char* message;
  };
  const Case cases[] = {{"C.UTF-8", "Vardel is not running"},
                        {"zh_CN.UTF-8", "瓦德没有运行"},
                        {"zh_TW.UTF-8", "瓦徳沒有執行"}};
  for (const Case& c : cases) {
    ProgramRun run = tree_.Share({"--public", folder}, c.lang);
    EXPECT_EQ(run.code, kShareNoGui) << c.lang;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.lang << ": " << run.output;
  }
}

// Groups of a key file, each key once per group; a line that is none of group, entry, comment
// or blank fails the test.
std::map<std::string, std::map<std::string, std::string>> ParseKeyFile(const std::string& text) {
  std::map<std::string, std::map<std::string, std::string>> groups;
  std::string group;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      group = line.substr(1, line.size() - 2);
      EXPECT_FALSE(groups.count(group)) << "group twice: " << group;
      groups[group];
      continue;
    }
    size_t equals = line.find('=');
    EXPECT_NE(equals, std::string::npos) << line;
    EXPECT_FALSE(group.empty()) << "entry before any group: " << line;
    std::string key = line.substr(0, equals);
    EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                    "0123456789-[]_"),
              std::string::npos)
        << line;
    EXPECT_FALSE(groups[group].count(key)) << "key twice: " << line;
    groups[group][key] = line.substr(equals + 1);
  }
  return groups;
}

constexpr const char* kUserUca =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n"
    "\t<icon>utilities-terminal</icon>\n\t<name>Open Terminal Here</name>\n"
    "\t<unique-id>1234-1</unique-id>\n\t<command>exo-open --launch TerminalEmulator</command>\n"
    "\t<description></description>\n\t<patterns>*</patterns>\n\t<directories/>\n"
    "</action>\n</actions>\n";

TEST_F(ShareMenu, EntriesOfTheFourFileManagers) {
  tree_.UseHere();
  ShareMenuFolders folders = ShareMenuFolders::For(MenuScope::kUser);
  std::filesystem::create_directories(folders.thunar);
  WriteFile(folders.thunar + "/uca.xml", kUserUca);
  ASSERT_EQ(tree_.Share({"--register"}).code, 0);
  const std::string program = '"' + tree_.ShareProgram() + '"';

  auto dolphin = ParseKeyFile(ReadFile(folders.dolphin + "/" + kDolphinMenuFile));
  EXPECT_EQ(dolphin["Desktop Entry"]["Type"], "Service");
  EXPECT_EQ(dolphin["Desktop Entry"]["MimeType"], "inode/directory;");
  EXPECT_EQ(dolphin["Desktop Entry"]["X-KDE-Submenu[zh_TW]"], "瓦徳分享");
  EXPECT_EQ(dolphin["Desktop Action vardelPublicShare"]["Exec"], program + " --public %f");
  EXPECT_EQ(dolphin["Desktop Action vardelPrivateShare"]["Exec"], program + " --private %f");
  EXPECT_EQ(dolphin["Desktop Action vardelPrivateShare"]["Name[zh_CN]"], "私密分享");
  EXPECT_EQ(std::filesystem::status(folders.dolphin + "/" + kDolphinMenuFile).permissions() &
                std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);

  for (auto [file, mode] :
       {std::pair{kNemoPublicFile, "--public"}, std::pair{kNemoPrivateFile, "--private"}}) {
    auto nemo = ParseKeyFile(ReadFile(folders.nemo + "/" + file));
    EXPECT_EQ(nemo["Nemo Action"]["Exec"], program + " " + mode + " %F");
    EXPECT_EQ(nemo["Nemo Action"]["Selection"], "s");
    EXPECT_EQ(nemo["Nemo Action"]["Extensions"], "dir;");
    EXPECT_EQ(nemo["Nemo Action"]["Conditions"], "exec " + program + " --running;");
  }

  // Thunar's file parses, the user's action comes first and unchanged, ours follow.
  std::string uca = ReadFile(folders.thunar + "/uca.xml");
  QXmlStreamReader reader(QString::fromStdString(uca));
  std::vector<std::string> ids, commands;
  while (!reader.atEnd()) {
    if (reader.readNext() != QXmlStreamReader::StartElement) continue;
    if (reader.name() == QStringLiteral("unique-id"))
      ids.push_back(reader.readElementText().toStdString());
    if (reader.name() == QStringLiteral("command"))
      commands.push_back(reader.readElementText().toStdString());
  }
  EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
  EXPECT_EQ(ids,
            (std::vector<std::string>{"1234-1", "vardel-share-public", "vardel-share-private"}));
  EXPECT_EQ(commands[1], program + " --public %F");
  EXPECT_EQ(uca.substr(0, std::string(kUserUca).find("</actions>")),
            std::string(kUserUca).substr(0, std::string(kUserUca).find("</actions>")));

  // Nautilus runs its script in the folder shown, with the selected names.
  StandInReceiver gui(tree_.RuntimeDir());
  std::string script = folders.nautilus + "/Vardel Share/Private Share";
  std::filesystem::create_directories(tree_.Root() + "/shown/chosen one");
  std::vector<std::string> env = tree_.Env();
  int code = RunProgram({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" \"chosen one\"", "sh",
                         tree_.Root() + "/shown", script},
                        env);
  EXPECT_EQ(code, kShareHandedOver);
  EXPECT_EQ(gui.Next(), ExpectedRecord(1, tree_.Root() + "/shown/chosen one"));

  // Registering again changes nothing; unregistering removes exactly what was installed.
  ASSERT_EQ(tree_.Share({"--register"}).code, 0);
  EXPECT_EQ(ReadFile(folders.thunar + "/uca.xml"), uca);
  ASSERT_EQ(tree_.Share({"--unregister"}).code, 0);
  EXPECT_EQ(ReadFile(folders.thunar + "/uca.xml"), kUserUca);
  for (const std::string& folder : {folders.dolphin, folders.nemo, folders.nautilus})
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
}

// The ways a path can be text that the entries cannot carry: XML 1.0 holds no C0 control
// (not even as a reference) and turns a line break or tab in an attribute into a blank; a
// desktop entry holds no control character and is UTF-8 text.
struct UncarriedText {
  const char* name;
  std::string part;
};
const UncarriedText kUncarried[] = {
    {"LF", "a\nb"},
    {"CR", "a\rb"},
    {"TAB", "a\tb"},
    {"ESC", "a\x1b[31mb"},
    {"SOH", "\x01"},
    {"US", "a\x1f"},
    {"DEL", "a\x7f"},
    {"invalid byte", "a\xff"},
    {"cut sequence", "a\xe6\x95"},
    {"overlong slash", "\xc0\xaf"},
    {"surrogate", "\xed\xa0\x80"},
    {"U+FFFE", "\xef\xbf\xbe"},
};

// The program's own folder goes into every entry: such a folder is refused before anything is
// written, the reason told.
TEST_F(ShareMenu, ProgramFoldersTheEntriesCannotCarryAreRefused) {
  tree_.UseHere();
  ShareMenuFolders folders = ShareMenuFolders::For(MenuScope::kUser);
  std::filesystem::create_directories(folders.thunar);
  const std::string uca = folders.thunar + "/uca.xml";
  WriteFile(uca, kUserUca);
  auto register_from = [&](const std::string& bin) {
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(tree_.ShareProgram(), bin + "/VardelShareMenu");
    ProgramRun run;
    run.code = RunProgram({bin + "/VardelShareMenu", "--register"}, tree_.Env(), &run.output);
    return run;
  };
  for (const UncarriedText& c : kUncarried) {
    SCOPED_TRACE(c.name);
    ProgramRun run = register_from(tree_.Root() + "/bin " + c.part);
    EXPECT_EQ(run.code, kShareRefused);
    EXPECT_NE(run.output.find("cannot carry"), std::string::npos) << run.output;
    EXPECT_EQ(ReadFile(uca), kUserUca);
    for (const std::string& folder : {folders.dolphin, folders.nemo, folders.nautilus})
      EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
  }
  // Beyond ASCII, but text.
  ProgramRun run = register_from(tree_.Root() + "/bin \u6570 \u00fc \u0085");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(ReadFile(uca).find("/bin \u6570 \u00fc \u0085/VardelShareMenu"), std::string::npos);
}

// Our actions in a uca.xml that no longer parses (as an earlier registration could leave it)
// cannot be taken out: the other entries go, and the removal says it did not finish.
TEST_F(ShareMenu, UnregisterReportsWhatItCannotRemove) {
  tree_.UseHere();
  ShareMenuFolders folders = ShareMenuFolders::For(MenuScope::kUser);
  std::filesystem::create_directories(folders.thunar);
  const std::string uca = folders.thunar + "/uca.xml";
  WriteFile(uca, kUserUca);
  ASSERT_EQ(tree_.Share({"--register"}).code, 0);
  std::string broken = ReadFile(uca);
  broken.insert(broken.find("--public"), "\x1b");
  WriteFile(uca, broken);

  ProgramRun run = tree_.Share({"--unregister"});
  EXPECT_NE(run.code, 0);
  EXPECT_NE(run.output.find("uca.xml"), std::string::npos) << run.output;
  EXPECT_EQ(ReadFile(uca), broken);
  EXPECT_FALSE(std::filesystem::exists(folders.dolphin + "/" + kDolphinMenuFile));
  EXPECT_TRUE(std::filesystem::is_empty(folders.nemo));

  // A file that does not parse and holds nothing of ours is no failure of the removal.
  WriteFile(uca, "<actions>\x1b");
  EXPECT_EQ(tree_.Share({"--unregister"}).code, 0);
  EXPECT_EQ(ReadFile(uca), "<actions>\x1b");
}

// A uca.xml kept elsewhere (a dotfiles folder) and linked in: the writes go to the link's
// target, the link stays. A link to nothing is not replaced by a file of ours.
TEST_F(ShareMenu, LinkedUcaIsWrittenThrough) {
  tree_.UseHere();
  ShareMenuFolders folders = ShareMenuFolders::For(MenuScope::kUser);
  std::filesystem::create_directories(folders.thunar);
  std::filesystem::create_directories(tree_.Root() + "/dotfiles/Thunar");
  const std::string kept = tree_.Root() + "/dotfiles/Thunar/uca.xml";
  const std::string uca = folders.thunar + "/uca.xml";
  WriteFile(kept, kUserUca);
  std::filesystem::permissions(kept, std::filesystem::perms(0600));
  std::filesystem::create_symlink("../../../dotfiles/Thunar/uca.xml", uca);

  ASSERT_EQ(tree_.Share({"--register"}).code, 0);
  ASSERT_TRUE(std::filesystem::is_symlink(uca));
  EXPECT_EQ(std::filesystem::read_symlink(uca), "../../../dotfiles/Thunar/uca.xml");
  EXPECT_NE(ReadFile(kept).find("vardel-share-public"), std::string::npos);
  EXPECT_NE(ReadFile(kept).find("1234-1"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(kept).permissions(), std::filesystem::perms(0600));
  ASSERT_EQ(tree_.Share({"--unregister"}).code, 0);
  ASSERT_TRUE(std::filesystem::is_symlink(uca));
  EXPECT_EQ(ReadFile(kept), kUserUca);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree_.Root() + "/dotfiles/Thunar"),
                          std::filesystem::directory_iterator()),
            1);

  std::filesystem::remove(kept);
  EXPECT_NE(tree_.Share({"--register"}).code, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(uca));
  EXPECT_FALSE(std::filesystem::exists(kept));

  // Run by root, it does not follow a link that another user put there.
  if (geteuid() != 0) return;
  WriteFile(kept, kUserUca);
  ASSERT_EQ(lchown(uca.c_str(), 65534, 65534), 0);
  EXPECT_NE(tree_.Share({"--register"}).code, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(uca));
  EXPECT_EQ(ReadFile(kept), kUserUca);
}

TEST_F(ShareMenu, MenuTextsFollowTheSystemLocale) {
  tree_.UseHere();
  ShareMenuFolders folders = ShareMenuFolders::For(MenuScope::kUser);
  struct Case {
    const char* lang;
    const char* submenu;
  };
  for (const Case& c : {Case{"zh_CN.UTF-8", "瓦德分享"}, Case{"zh_TW.UTF-8", "瓦徳分享"},
                        Case{"en_US.UTF-8", "Vardel Share"}, Case{"de_DE.UTF-8", "Vardel Share"}}) {
    ASSERT_EQ(tree_.Share({"--register"}, c.lang).code, 0) << c.lang;
    EXPECT_TRUE(std::filesystem::is_directory(folders.nautilus + "/" + c.submenu)) << c.lang;
    EXPECT_NE(ReadFile(folders.thunar + "/uca.xml").find(std::string("<name>") + c.submenu),
              std::string::npos)
        << c.lang;
    ASSERT_EQ(tree_.Share({"--unregister"}, c.lang).code, 0) << c.lang;
  }
}

}  // namespace
