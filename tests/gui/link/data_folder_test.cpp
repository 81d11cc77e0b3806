// The data folder of the request object against a stand-in service, with real folders in a
// temporary home: the first start, the moves and their refusals, the copy that fails, the
// decoration for the file managers and the "My Vardel" place through the real command tool.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "common/namespace_place.h"
#include "gui/app/folder_copy.h"
#include "gui/app/vd_config.h"
#include "gui/app/vd_util.h"
#include "gui/link/link_settings.h"
#include "gui/link/ui_data.h"
#include "tests/gui/link/link_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/env_var.h"
#include "tests/support/gui/fake_gui_platform.h"
#include "tests/support/gui/fake_service.h"
#include "tests/support/install_tree.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kGetDefShare = 0x5004;
constexpr uint16_t kSetDefShare = 0x5005;
constexpr uint16_t kGetSysType = 0x500C;
constexpr const char* kGuid = "E86FBBEA-0844-42D5-82FD-2FE03C2EA7D7";

std::vector<uint8_t> U32(uint32_t v) {
  return Bytes({int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}

// The 1560-byte body: six NUL-padded 260-byte fields.
std::vector<uint8_t> DefShareBody(const std::vector<std::string>& dirs) {
  std::vector<uint8_t> body;
  for (size_t i = 0; i < 6; ++i) AppendField(body, i < dirs.size() ? dirs[i] : "", 260);
  return body;
}

std::vector<std::string> Fields(const std::vector<uint8_t>& frame) {
  std::vector<std::string> out;
  for (size_t i = 0; i < 6; ++i) {
    const char* field = reinterpret_cast<const char*>(frame.data() + 8 + i * 260);
    out.emplace_back(field, strnlen(field, 260));
  }
  return out;
}

// A program that appends its argument vector to <itself>.args (one argument a line, "--" after
// each run), then runs next with the same arguments when one is given.
void WriteRecorder(const std::string& path, const std::string& next = {}, int exit_code = 0) {
  std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$0.args\"\n"
                       "echo -- >> \"$0.args\"\n";
  script += next.empty() ? "exit " + std::to_string(exit_code) + "\n" : "exec \"" + next + "\" \"$@\"\n";
  WriteFile(path, script);
  chmod(path.c_str(), 0755);
}

std::vector<std::vector<std::string>> Runs(const std::string& recorder) {
  std::vector<std::vector<std::string>> runs(1);
  std::ifstream in(recorder + ".args");
  for (std::string line; std::getline(in, line);) {
    if (line == "--") runs.emplace_back();
    else runs.back().push_back(line);
  }
  runs.pop_back();
  return runs;
}

// The files below a folder with their contents, by relative path.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) out[rel] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory()) out[rel + "/"] = "";
    else {
      const std::string content = ReadFile(entry.path().string());
      // Large files by size and hash, so that a failure stays readable.
      out[rel] = content.size() <= 64 ? content
                                      : std::to_string(content.size()) + " bytes, hash " +
                                            std::to_string(std::hash<std::string>()(content));
    }
  }
  return out;
}

// A home, an installation with the help files and the icon, fake gio and a recording wrapper of
// the real command tool, and the stand-in service.
class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetLinkSettings();
    saved_folder_settings_ = GetDataFolderSettings();
    GetLinkSettings().service_port = static_cast<uint16_t>(service_.Port());
    GetLinkSettings().gui_port = static_cast<uint16_t>(FreeTcpPort());
    GetLinkSettings().network_check_interval = std::chrono::hours(1);
    service_.Script(kGetSysType, {ReplyKind::kNormal, U32(2)});
    service_.Script(kSetDefShare, {ReplyKind::kNormal, U32(0)});
    for (const char* folder : {"home/.config", "home/.local/share", "inst/bin", "fakes",
                               "inst/conf", "inst/share/doc/vardel", "inst/share/icons"})
      fs::create_directories(dir_ / folder);
    CVDUtil::SetProgramPath(dir_ / "inst/bin/Vardel");
    for (const char* name : {"瓦德帮助说明.pdf", "Instructions for Vardel.pdf", "瓦徳幫助說明.pdf"})
      WriteFile(dir_ / ("inst/share/doc/vardel/" + std::string(name)), std::string("help ") + name);
    WriteFile(Icon(), "png");
    WriteRecorder(Gio());
    WriteRecorder(Tool(), VARDEL_CMD_PROGRAM);
    GetDataFolderSettings() = {Gio(), Tool(), "", Icon()};
    GetDataFolderSettings().help_folder = dir_ / "inst/share/doc/vardel";
  }
  void TearDown() override {
    ui_.reset();
    GetLinkSettings() = saved_;
    GetDataFolderSettings() = saved_folder_settings_;
    CVDUtil::SetProgramPath("");
  }
  CUIData& Ui() {
    if (!ui_) ui_ = std::make_unique<CUIData>();
    return *ui_;
  }
  std::vector<std::vector<uint8_t>> FramesOf(uint16_t type) { return service_.FramesOf(type); }
  std::string Home() const { return dir_ / "home"; }
  std::string Icon() const { return dir_ / "inst/share/icons/vardel.png"; }
  std::string Gio() const { return dir_ / "fakes/gio"; }
  std::string Tool() const { return dir_ / "fakes/Vardel_Cmd"; }
  // The service reports folder as its data folder, and the request object reads it.
  void ReportDataFolder(const std::string& folder) {
    service_.Script(kGetDefShare, {ReplyKind::kNormal, DefShareBody({folder})});
    QString read;
    Ui().GetDefShare(read, false);
    ASSERT_EQ(read.toStdString(), folder);
  }

  FakeGuiPlatform platform_;
  FakeService service_;
  TempDir dir_;
  EnvVar home_{"HOME", dir_ / "home"};
  EnvVar config_home_{"XDG_CONFIG_HOME", dir_ / "home/.config"};
  EnvVar data_home_{"XDG_DATA_HOME", dir_ / "home/.local/share"};
  EnvVar lc_all_{"LC_ALL", ""};
  EnvVar lang_{"LANG", "en_US.UTF-8"};
  LinkSettings saved_;
  DataFolderSettings saved_folder_settings_;
  std::unique_ptr<CUIData> ui_;
};

}  // namespace

TEST_F(DataFolderTest, FirstStartMakesTheFolderDecoratesItAndSendsTheSixPaths) {
  struct Case {
    const char* locale;
    std::vector<std::string> names;  // pictures, music, video, documents, instant
    const char* help;
  } cases[] = {
      {"en_US.UTF-8", {"Photos", "Music", "Videos", "Files", "Album"}, "Instructions for Vardel.pdf"},
      {"zh_CN.UTF-8", {"照片", "音乐", "视频", "文档", "即拍即传"}, "瓦德帮助说明.pdf"},
      {"zh_TW.UTF-8", {"Photos", "Music", "Videos", "Files", "Album"}, "瓦徳幫助說明.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    EnvVar lang("LANG", c.locale);
    fs::remove_all(Home() + "/Vardel");
    fs::remove_all(Home() + "/.config");  // the place of the case before
    fs::remove(Home() + "/.local/share/user-places.xbel");
    fs::remove(Tool() + ".args");
    fs::remove(Gio() + ".args");
    ui_.reset();
    const size_t sent_before = FramesOf(kSetDefShare).size();
    service_.Script(kGetDefShare, {ReplyKind::kNormal, DefShareBody({})});

    QString folder;
    EXPECT_TRUE(Ui().GetDefShare(folder, true)) << "an answer that names no folder";

    const std::string data = Home() + "/Vardel";
    EXPECT_EQ(folder.toStdString(), data);
    const std::vector<std::string> expected{
        data,
        data + "/" + c.names[0],
        data + "/" + c.names[1],
        data + "/" + c.names[2],
        data + "/" + c.names[3],
        data + "/" + c.names[0] + "/" + c.names[4]};
    for (const std::string& path : expected) EXPECT_TRUE(fs::is_directory(path)) << path;
    std::vector<std::vector<uint8_t>> sent = FramesOf(kSetDefShare);
    ASSERT_EQ(sent.size(), sent_before + 1);
    EXPECT_EQ(sent.back().size(), 1568u);
    EXPECT_EQ(Fields(sent.back()), expected);
    EXPECT_EQ(Ui().DefShareFolders(), (DefShareInfo{expected[0], expected[1], expected[2],
                                                    expected[3], expected[4], expected[5]}));

    // Decoration: the KDE entry, the GIO icon, and the help text of the system's language.
    EXPECT_EQ(ReadFile(data + "/.directory"),
              "[Desktop Entry]\nIcon=" + Icon() + "\nName=My Vardel\n");
    ASSERT_FALSE(Runs(Gio()).empty());
    for (const auto& run : Runs(Gio()))
      EXPECT_EQ(run, (std::vector<std::string>{"set", data, "metadata::custom-icon",
                                               FileUri(Icon())}));
    EXPECT_EQ(ReadFile(data + "/" + c.help), std::string("help ") + c.help);
    size_t pdfs = 0;
    for (const auto& entry : fs::directory_iterator(data))
      pdfs += entry.path().extension() == ".pdf";
    EXPECT_EQ(pdfs, 1u);

    // The place, through the command tool, with the argument vector of the command.
    ASSERT_FALSE(Runs(Tool()).empty());
    EXPECT_EQ(Runs(Tool()).back(),
              (std::vector<std::string>{kGuid, "cmd_add_icon", "1", data, Icon()}));
    EXPECT_TRUE(ReadNamespaceTarget(data));
  }
}

TEST_F(DataFolderTest, ThePlaceIsRegisteredAgainOnlyWhenItPointsElsewhereOrWhenForced) {
  const std::string data = Home() + "/Vardel";
  fs::create_directories(data);
  ReportDataFolder(data);
  Ui().RefreshDefaultFolder(false);
  ASSERT_EQ(Runs(Tool()).size(), 1u);
  ASSERT_TRUE(ReadNamespaceTarget(data));
  Ui().RefreshDefaultFolder(false);
  EXPECT_EQ(Runs(Tool()).size(), 1u) << "already registered for this folder";
  Ui().RefreshShareFolder();
  EXPECT_EQ(Runs(Tool()).size(), 2u) << "forced";

  // A service on another machine: no local folder work at all.
  fs::remove(data + "/.directory");
  Ui().SetHost("127.0.0.2");
  Ui().RefreshShareFolder();
  EXPECT_EQ(Runs(Tool()).size(), 2u);
  EXPECT_FALSE(fs::exists(data + "/.directory"));
}

TEST_F(DataFolderTest, DecorationIsSkippedQuietlyWithoutGio) {
  const std::string data = Home() + "/Vardel";
  fs::create_directories(data);
  GetDataFolderSettings().gio = dir_ / "fakes/absent-gio";
  ReportDataFolder(data);
  Ui().RefreshShareFolder();
  EXPECT_TRUE(fs::exists(data + "/.directory"));
  EXPECT_TRUE(ReadNamespaceTarget(data));
  // A gio that fails (no metadata store) changes nothing either.
  WriteRecorder(Gio(), {}, 1);
  GetDataFolderSettings().gio = Gio();
  Ui().RefreshShareFolder();
  EXPECT_EQ(Runs(Gio()).size(), 1u);
  EXPECT_TRUE(ReadNamespaceTarget(data));
}

namespace {

// The document title of a PDF as the writer stores it: a literal string in UTF-16BE after a
// byte-order mark, with "\\", "(" and ")" escaped; given back in UTF-8.
std::optional<std::string> PdfTitle(const std::string& pdf) {
  const std::string key = "/Title (";
  size_t at = pdf.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::string bytes;
  for (at += key.size(); at < pdf.size() && pdf[at] != ')'; ++at) {
    if (pdf[at] == '\\' && ++at == pdf.size()) break;
    bytes.push_back(pdf[at]);
  }
  if (bytes.size() < 2 || bytes.size() % 2 != 0 || bytes.compare(0, 2, "\xFE\xFF") != 0)
    return std::nullopt;
  QString title;
  for (size_t i = 2; i < bytes.size(); i += 2)
    title.append(QChar(static_cast<char16_t>((static_cast<uint8_t>(bytes[i]) << 8) |
                                             static_cast<uint8_t>(bytes[i + 1]))));
  return title.toStdString();
}

}  // namespace

TEST_F(DataFolderTest, InstalledHelpFilesReachTheDataFolderInTheSystemsLanguage) {
  TempDir prefix;
  std::string output;
  ASSERT_EQ(RunProgram({VARDEL_CMAKE, "--install", VARDEL_BUILD_DIR, "--prefix", prefix.Path(),
                        "--component", "gui"},
                       {"PATH=/usr/bin:/bin"}, &output),
            0)
      << output;
  struct Case {
    const char* locale;
    const char* file;
    const char* title;
    const char* phrase;  // a sentence of the body text
  } cases[] = {
      {"zh_CN.UTF-8", "瓦德帮助说明.pdf", "瓦德帮助说明", "数据文件夹始终处于共享状态"},
      {"en_US.UTF-8", "Instructions for Vardel.pdf", "Instructions for Vardel",
       "The data folder is always shared"},
      {"zh_TW.UTF-8", "瓦徳幫助說明.pdf", "瓦徳幫助說明", "資料資料夾一律處於共用狀態"},
  };
  const std::string installed = prefix / "share/doc/vardel";
  const char* pdftotext = "/usr/bin/pdftotext";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string pdf = ReadFile(installed + "/" + c.file);
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    EXPECT_GT(pdf.size(), 10000u) << "fonts and a page of text";
    EXPECT_NE(pdf.find("%%EOF", pdf.size() > 16 ? pdf.size() - 16 : 0), std::string::npos);
    EXPECT_EQ(PdfTitle(pdf), std::string(c.title));
    if (fs::exists(pdftotext)) {
      ASSERT_EQ(RunProgram({pdftotext, installed + "/" + c.file, "-"}, {"PATH=/usr/bin:/bin"},
                           &output),
                0);
      EXPECT_NE(output.find(c.phrase), std::string::npos) << output;
    }
  }
  if (!fs::exists(pdftotext)) std::puts("pdftotext (poppler-utils) is missing: texts not read");

  // The request object finds them where they were installed, and copies the one of the
  // system's language.
  CVDUtil::SetProgramPath(prefix / "bin/Vardel");
  GetDataFolderSettings().help_folder.clear();
  const std::string data = Home() + "/Vardel";
  fs::create_directories(data);
  ReportDataFolder(data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    EnvVar lang("LANG", c.locale);
    Ui().RefreshShareFolder();
    std::vector<std::string> pdfs;
    for (const auto& entry : fs::directory_iterator(data))
      if (entry.path().extension() == ".pdf") pdfs.push_back(entry.path().filename());
    EXPECT_EQ(pdfs, std::vector<std::string>{c.file});
    EXPECT_EQ(ReadFile(data + "/" + c.file), ReadFile(installed + "/" + c.file));
  }
}

namespace {

class CancellingCopier : public IFolderCopier {
 public:
  FolderCopyResult Copy(const std::string& from, const std::string& to) override {
    FolderCopyProgress progress;
    progress.cancel = true;  // the user pressed cancel at once
    return CopyFolderContents(from, to, progress);
  }
};

}  // namespace

TEST_F(DataFolderTest, MovesAndTheirRefusals) {
  struct Case {
    const char* name;
    std::string parent;  // the chosen place; the new data folder is parent + "Vardel"
    int result;
    bool sent;   // the six new paths went to the service
    bool moved;  // the contents are in the new place and the old folder is gone
    bool cancel = false;
    bool trash_broken = false;
  };
  const std::string old_place = Home() + "/";
  const std::string data = Home() + "/Vardel";
  const std::string other = dir_ / "disk/";
  const Case cases[] = {
      {"system folder", "/usr/", -1, false, false},
      {"installation folder", dir_ / "inst/", -1, false, false},
      {"the data folder itself", data + "/", -1, false, false},
      {"same place", old_place, 1, false, false},
      {"same place through a link", dir_ / "home-link/", 1, false, false},
      {"inside the data folder", data + "/Photos/", 1, false, false},
      {"cancelled", other, 1223, false, false, true},
      {"old folder cannot go to the trash", other, -2, true, false, false, true},
      {"moved", other, 0, true, true},
      {"a sibling whose name begins the same", Home() + "/Vardel2/", 0, true, true},
  };
  fs::create_symlink(Home(), dir_ / "home-link");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    fs::remove_all(dir_ / "disk");
    fs::remove_all(Home() + "/Vardel2");
    fs::remove_all(Home() + "/.local/share/Trash");
    fs::create_directories(data + "/Photos/Album");
    fs::create_directories(dir_ / "disk");
    fs::create_directories(Home() + "/Vardel2");
    WriteFile(data + "/Photos/a.jpg", std::string(3 << 20, 'a'));  // more than one chunk
    WriteFile(data + "/notes.txt", "notes");
    if (c.trash_broken) WriteFile(Home() + "/.local/share/Trash", "not a folder");
    auto config = std::make_unique<CVDConfig>();
    ASSERT_TRUE(config->SetSyncPath(data + "/Sync"));
    CancellingCopier copier;
    ui_.reset();
    Ui().SetDataFolderServices({nullptr, config.get(), c.cancel ? &copier : nullptr});
    ReportDataFolder(data);
    const auto before = Tree(data);
    const size_t sent_before = FramesOf(kSetDefShare).size();

    const std::string target = c.parent + "Vardel";
    testing::internal::CaptureStdout();
    EXPECT_EQ(Ui().SetDefShare(target), c.result);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a move writes nothing to stdout";

    std::vector<std::vector<uint8_t>> sent = FramesOf(kSetDefShare);
    ASSERT_EQ(sent.size(), sent_before + (c.sent ? 1 : 0));
    if (c.sent) {
      EXPECT_EQ(Fields(sent.back())[0], target);
      EXPECT_EQ(Fields(sent.back())[5], target + "/Photos/Album");
      EXPECT_EQ(config->GetSyncPath(), target + "/Sync");
      EXPECT_EQ(Ui().DefShareFolders()[0], target);
    } else {
      EXPECT_EQ(config->GetSyncPath(), data + "/Sync");
      EXPECT_EQ(Ui().DefShareFolders()[0], data);
    }
    if (c.moved) {
      EXPECT_FALSE(fs::exists(data));
      auto moved = Tree(target);
      for (const char* made : {"Music/", "Videos/", "Files/"}) moved.erase(made);
      moved.erase(".directory");
      moved.erase("Instructions for Vardel.pdf");
      EXPECT_EQ(moved, before);
      EXPECT_TRUE(fs::is_directory(Home() + "/.local/share/Trash/files/Vardel"));
    } else {
      EXPECT_EQ(Tree(data), before) << "the old folder is whole";
    }
    if (c.result == 1223) {
      EXPECT_FALSE(fs::exists(target)) << "nothing of the copy stays";
    }
    if (c.result == -2) {
      EXPECT_EQ(Tree(target).count("Photos/a.jpg"), 1u);
    }
  }
}

TEST_F(DataFolderTest, ACopyThatFailsHalfWayKeepsTheOldFolderWhole) {
  const std::string data = Home() + "/Vardel";
  const std::string target = dir_ / "disk/Vardel";
  fs::create_directories(data + "/Photos");
  WriteFile(data + "/Photos/a.jpg", "a");
  WriteFile(data + "/b.txt", "b");
  WriteFile(data + "/zz.txt", "old");
  // The new place already holds a file of the same name: it is never overwritten, and the
  // copy stops there, after the others were copied.
  fs::create_directories(target);
  WriteFile(target + "/zz.txt", "theirs");
  ReportDataFolder(data);
  const auto before = Tree(data);

  EXPECT_EQ(Ui().SetDefShare(target), -1);

  EXPECT_TRUE(FramesOf(kSetDefShare).empty());
  EXPECT_EQ(Tree(data), before);
  EXPECT_EQ(Tree(target), (std::map<std::string, std::string>{{"zz.txt", "theirs"}}));
  EXPECT_EQ(Ui().DefShareFolders()[0], data);
}

TEST(FolderCopyTest, CopiesTheTreeAsItIs) {
  TempDir dir;
  const std::string from = dir / "from";
  fs::create_directories(from + "/a/b");
  fs::create_directories(from + "/empty");
  WriteFile(from + "/a/b/photo.jpg", std::string(1500000, 'p'));
  WriteFile(from + "/.hidden", "h");
  WriteFile(from + "/script.sh", "#!/bin/sh\n");
  chmod((from + "/script.sh").c_str(), 0750);
  fs::create_symlink("a/b/photo.jpg", from + "/link");
  FolderCopyProgress progress;

  ASSERT_EQ(CopyFolderContents(from, dir / "to/deep", progress), FolderCopyResult::kDone);

  EXPECT_EQ(Tree(dir / "to/deep"), Tree(from));
  EXPECT_EQ(progress.total_bytes, 1500000u + 1 + 10);
  EXPECT_EQ(progress.done_bytes, progress.total_bytes.load());
  struct stat st;
  ASSERT_EQ(stat((dir / "to/deep/script.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST(FolderCopyTest, WhatCannotBeCopiedFailsAndLeavesNothing) {
  TempDir dir;
  const std::string from = dir / "from";
  fs::create_directories(from + "/a");
  WriteFile(from + "/a/one.txt", "1");
  ASSERT_EQ(mkfifo((from + "/z-pipe").c_str(), 0600), 0);
  FolderCopyProgress progress;
  EXPECT_EQ(CopyFolderContents(from, dir / "to/new", progress), FolderCopyResult::kFailed);
  EXPECT_FALSE(fs::exists(dir / "to")) << "the folders made for the copy go too";
  EXPECT_TRUE(fs::exists(from + "/z-pipe"));
}

namespace {

// Runs f on a thread of its own without the capabilities that let root pass over file modes,
// so that modes count as they do for a user.
template <class F>
auto AsAUser(F f) {
  std::invoke_result_t<F> result{};
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) == 0) {
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[cap / 32].effective &= ~(1u << (cap % 32));
      syscall(SYS_capset, &header, data);  // this thread only
    }
    result = f();
  }).join();
  return result;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

// Folders keep their own modes, the copied folder itself included; a read-only folder is still
// filled, because modes are set once the contents are in.
TEST(FolderCopyTest, FolderModesAreKeptAndSetAfterTheContents) {
  TempDir dir;
  const std::string from = dir / "from";
  fs::create_directories(from + "/ro/deeper");
  fs::create_directories(from + "/group");
  WriteFile(from + "/ro/file.txt", "r");
  WriteFile(from + "/ro/deeper/inner.txt", "i");
  const std::map<std::string, mode_t> modes{
      {"", 0700}, {"/ro", 0555}, {"/ro/deeper", 0500}, {"/group", 0750}};
  for (auto it = modes.rbegin(); it != modes.rend(); ++it)
    ASSERT_EQ(chmod((from + it->first).c_str(), it->second), 0);
  const std::string to = dir / "to/Vardel";

  FolderCopyResult result = AsAUser([&] {
    FolderCopyProgress progress;
    return CopyFolderContents(from, to, progress);
  });

  ASSERT_EQ(result, FolderCopyResult::kDone);
  for (const auto& [rel, mode] : modes) EXPECT_EQ(ModeOf(to + rel), mode) << rel;
  EXPECT_EQ(ReadFile(to + "/ro/file.txt"), "r");
  EXPECT_EQ(ReadFile(to + "/ro/deeper/inner.txt"), "i");
}

// Only an answer that names no folder means "no data folder yet". A request that gets no
// usable answer changes nothing: no ~/Vardel, no copy, no trash, nothing sent.
TEST_F(DataFolderTest, ARequestWithoutAnswerLeavesTheDataFolderAlone) {
  const std::string data = dir_ / "disk/Vardel";
  fs::create_directories(data + "/Photos");
  WriteFile(data + "/Photos/a.jpg", "a");
  ReportDataFolder(data);
  const auto before = Tree(data);
  GetLinkSettings().request_recv_timeout = std::chrono::milliseconds(300);
  const ScriptedReply cases[] = {
      {ReplyKind::kClose},
      {ReplyKind::kHold},
      {ReplyKind::kWrongType, DefShareBody({})},
      {ReplyKind::kLength8},
      {ReplyKind::kNormal, std::vector<uint8_t>(100, 0)},  // shorter than the six fields
  };
  for (const ScriptedReply& reply : cases) {
    SCOPED_TRACE(static_cast<int>(reply.kind));
    FakeService busy;
    busy.Script(kGetDefShare, reply);
    busy.Script(kSetDefShare, {ReplyKind::kNormal, U32(0)});
    GetLinkSettings().service_port = static_cast<uint16_t>(busy.Port());
    const size_t tool_runs = Runs(Tool()).size();

    QString folder;
    EXPECT_FALSE(Ui().GetDefShare(folder, true)) << "reported as no answer";

    EXPECT_TRUE(folder.isEmpty());
    EXPECT_EQ(Tree(data), before);
    EXPECT_FALSE(fs::exists(Home() + "/Vardel"));
    EXPECT_FALSE(fs::exists(Home() + "/.local/share/Trash"));
    EXPECT_TRUE(busy.FramesOf(kSetDefShare).empty());
    EXPECT_EQ(Ui().DefShareFolders()[0], data);
    EXPECT_EQ(Runs(Tool()).size(), tool_runs);
  }
}

// A data folder whose name holds a line break is refused before anything is made or sent.
TEST_F(DataFolderTest, ADataFolderNameWithALineBreakIsRefused) {
  const std::string data = Home() + "/Vardel";
  for (bool known : {false, true}) {
    for (const std::string& odd : {dir_ / "disk/a\r\nb/Vardel", dir_ / "disk/a\nb/Vardel",
                                   dir_ / "disk/a\rb/Vardel"}) {
      SCOPED_TRACE(odd + (known ? ", a move" : ", the first"));
      fs::remove_all(dir_ / "disk");
      fs::remove_all(data);
      ui_.reset();
      if (known) {
        fs::create_directories(data + "/Photos");
        ReportDataFolder(data);
      }
      const size_t sent = FramesOf(kSetDefShare).size();
      EXPECT_EQ(Ui().SetDefShare(odd), kMoveRefused);
      EXPECT_EQ(FramesOf(kSetDefShare).size(), sent);
      EXPECT_FALSE(fs::exists(dir_ / "disk"));
      EXPECT_EQ(Ui().DefShareFolders()[0], known ? data : "");
      if (known) {
        EXPECT_TRUE(fs::is_directory(data + "/Photos"));
      }
    }
  }
}

// The file managers' entry in the data folder replaces whatever stands under its name: a link
// planted there does not make it write into the link's target.
TEST_F(DataFolderTest, TheFolderEntryNeverWritesThroughALink) {
  const std::string data = Home() + "/Vardel";
  fs::create_directories(data);
  const std::string victim = dir_ / "victim.txt";
  ReportDataFolder(data);
  for (const char* kind : {"symbolic", "hard"}) {
    SCOPED_TRACE(kind);
    WriteFile(victim, "keep me");
    fs::remove(data + "/.directory");
    if (std::string(kind) == "symbolic")
      fs::create_symlink(victim, data + "/.directory");
    else
      fs::create_hard_link(victim, data + "/.directory");
    Ui().RefreshShareFolder();
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data + "/.directory")));
    EXPECT_EQ(ReadFile(data + "/.directory"),
              "[Desktop Entry]\nIcon=" + Icon() + "\nName=My Vardel\n");
  }
}
