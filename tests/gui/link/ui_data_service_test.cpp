// The request object against the real service: a VardelClient in its own installation tree,
// logging on at a stand-in device server, with a phone stand-in whose device login makes the
// service ask the GUI; the first start's data folder in the service's database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "gui/app/vd_util.h"
#include "gui/link/link_settings.h"
#include "gui/link/ui_data.h"
#include "tests/support/child_process.h"
#include "tests/support/gui_service.h"
#include "tests/support/env_var.h"
#include "tests/support/fake_device_server.h"
#include "tests/support/install_tree.h"
#include "tests/support/phone_client.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kAccount = "user@example.com";

// What the service hands to the main window.
class Window : public IUIDataCallBack {
 public:
  void OnShareItem(const std::string& folder) override { Add(shares, folder); }
  void OnTransLogItem(const TransLogItem&) override {}
  void OnPathItem(const std::string& entry) override { Add(paths, entry); }
  void OnConnectRequest(const ConnectRequest& request) override { Add(requests, request); }
  void OnNetworkDown() override {}
  void OnNetworkUp() override {}

  template <typename T>
  void Add(std::vector<T>& list, const T& value) {
    std::lock_guard lock(lock_);
    list.push_back(value);
    event_.notify_all();
  }
  std::optional<ConnectRequest> WaitRequest(size_t count) {
    std::unique_lock lock(lock_);
    if (!event_.wait_for(lock, 20s, [&] { return requests.size() >= count; })) return std::nullopt;
    return requests[count - 1];
  }
  template <typename T>
  std::vector<T> Take(std::vector<T>& list) {
    std::lock_guard lock(lock_);
    return std::exchange(list, {});
  }

  std::mutex lock_;
  std::condition_variable event_;
  std::vector<std::string> shares, paths;
  std::vector<ConnectRequest> requests;
};

class UIDataServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetLinkSettings();
    saved_folders_ = GetDataFolderSettings();
    gui_port_ = FreeTcpPort();
    GuiServiceRun run = StartServiceForGui(tree_, server_.Port(), gui_port_, "out");
    service_ = std::move(run.process);
    ASSERT_NE(run.port, 0) << service_->Output();
    service_port_ = run.port;

    GetLinkSettings().service_port = static_cast<uint16_t>(service_port_);
    GetLinkSettings().gui_port = static_cast<uint16_t>(gui_port_);
    // A loaded machine may answer slower than the GUI's usual second.
    GetLinkSettings().request_recv_timeout = 10s;
    GetLinkSettings().network_check_interval = std::chrono::hours(1);
    CVDUtil::SetProgramPath(tree_.Bin() + "/Vardel");
    ui_ = std::make_unique<CUIData>();
    ui_->SetCallBack(&window_);
  }

  void TearDown() override {
    ui_.reset();
    if (service_) {
      service_->Signal(SIGTERM);
      EXPECT_EQ(service_->Wait(30s), 0) << service_->Output();
    }
    GetLinkSettings() = saved_;
    GetDataFolderSettings() = saved_folders_;
    CVDUtil::SetProgramPath("");
  }

  std::string Sub(const std::string& rel) const { return tree_.Root() + "/" + rel; }

  InstallTree tree_;
  FakeDeviceServer server_{"127.0.0.1"};
  LinkSettings saved_;
  DataFolderSettings saved_folders_;
  int gui_port_ = 0;
  int service_port_ = 0;
  std::unique_ptr<ChildProcess> service_;
  Window window_;
  std::unique_ptr<CUIData> ui_;
};

}  // namespace

TEST_F(UIDataServiceTest, TheRequestObjectDrivesTheService) {
  CUIData& ui = *ui_;
  // The start-up's own log-on finds no account.
  ASSERT_TRUE(WaitFor([&] { return ui.GetLogOnStatus() == LOGIN_STATUS_OFFLINE; }, 20s));
  EXPECT_EQ(ui.GetSysType(), 2);

  // The photo-sorting switch, asked for as soon as the service answers: off as shipped, and
  // set without a reply.
  bool on = true;
  EXPECT_EQ(ui.GetAutoTiding(on), 0);
  EXPECT_FALSE(on);
  for (bool wanted : {true, false}) {
    SCOPED_TRACE(wanted);
    EXPECT_EQ(ui.SetAutoTiding(wanted), 0);
    // No reply tells when the switch was stored, and the reading request comes on a
    // connection of its own, which the service may serve first.
    EXPECT_TRUE(WaitFor([&] { return ui.GetAutoTiding(on) == 0 && on == wanted; }, 20s));
  }

  // Log-on: the queued login frame with the password's hash, then the state and the account.
  LoginRecord record{kAccount, "secret", true, false};
  EXPECT_EQ(ui.LogOn(record, true), 0);
  ASSERT_TRUE(WaitFor([&] { return ui.GetLogOnStatus() == LOGIN_STATUS_ONLINE; }, 20s));
  LoginRecord stored;
  EXPECT_EQ(ui.GetLogOnInfo(stored), 0);
  EXPECT_EQ(stored.account, kAccount);
  EXPECT_EQ(stored.password, record.password);
  EXPECT_EQ(stored.password.size(), 22u);
  EXPECT_TRUE(stored.remember);

  // Shared folders and folder browsing.
  fs::create_directories(Sub("files/albums"));
  fs::create_directories(Sub("files/music"));
  fs::create_directories(Sub("files/.cache"));
  std::vector<std::string> add{Sub("files/albums"), Sub("files/music")};
  EXPECT_TRUE(ui.SetShare(&add, nullptr));
  EXPECT_EQ(ui.GetShare(), 0);
  EXPECT_EQ(window_.Take(window_.shares), add);
  std::vector<std::string> remove{Sub("files/albums")};
  EXPECT_TRUE(ui.SetShare(nullptr, &remove));
  EXPECT_EQ(ui.GetShare(), 0);
  EXPECT_EQ(window_.Take(window_.shares), std::vector<std::string>{Sub("files/music")});
  EXPECT_EQ(ui.GetPath(Sub("files")), 0);
  std::vector<std::string> listed = window_.Take(window_.paths);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, add);
  EXPECT_EQ(ui.GetPath(""), 0);
  EXPECT_EQ(window_.Take(window_.paths), std::vector<std::string>{"/"});

  // A phone with another account: the service asks the window, and the answer decides. Before
  // a window exists the question is refused at once.
  struct Case {
    const char* name;
    bool window;
    bool accepted;
    uint16_t result;
  } cases[] = {
      {"accepted", true, true, 0},
      {"refused", true, false, 1},
      {"no window yet", false, false, 1},
  };
  size_t asked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.window) ui.SetCallBack(&window_);
    else ui.ClearCallBack();
    PhoneClient phone(service_port_, "127.0.0.2");
    ASSERT_TRUE(phone.Connected());
    auto login = std::async(std::launch::async,
                            [&] { return phone.Login(0x0008, "phone@example.com", "pw"); });
    if (c.window) {
      std::optional<ConnectRequest> request = window_.WaitRequest(++asked);
      ASSERT_TRUE(request);
      EXPECT_EQ(request->device_name, "Test phone");
      EXPECT_EQ(request->second_text, "android");
      EXPECT_EQ(ui.AnswerDeviceLogin({request->request_id, c.accepted}), 0);
    }
    EXPECT_EQ(login.get(), c.result);
  }
  EXPECT_EQ(window_.Take(window_.requests).size(), asked);

  // Log-out.
  ui.Logout();
  EXPECT_EQ(ui.GetLogOnStatus(), LOGIN_STATUS_OFFLINE);
  EXPECT_EQ(ui.GetLogOnInfo(stored), 0);
  EXPECT_EQ(stored.account, "");
}

// The first start makes ~/Vardel in a home of its own and the service stores the six paths:
// in its database and in its answer to a new request object.
TEST_F(UIDataServiceTest, FirstStartPathsReachTheServicesDatabase) {
  const std::string home = Sub("gui-home");
  fs::create_directories(home + "/.config");
  EnvVar home_var("HOME", home);
  EnvVar config_home("XDG_CONFIG_HOME", home + "/.config");
  EnvVar data_home("XDG_DATA_HOME", home + "/.local/share");
  // Simplified Chinese names: UTF-8 beyond ASCII on the whole way.
  EnvVar lc_all("LC_ALL", "");
  EnvVar lang("LANG", "zh_CN.UTF-8");
  GetDataFolderSettings().gio = Sub("no-gio");
  GetDataFolderSettings().command_tool = "/bin/true";
  GetDataFolderSettings().help_folder = Sub("no-help");

  QString folder;
  ui_->GetDefShare(folder, true);

  const std::string data = home + "/Vardel";
  const std::vector<std::string> expected{data,
                                          data + "/照片",
                                          data + "/音乐",
                                          data + "/视频",
                                          data + "/文档",
                                          data + "/照片/即拍即传"};
  EXPECT_EQ(folder.toStdString(), data);
  for (const std::string& path : expected) EXPECT_TRUE(fs::is_directory(path)) << path;

  // The service's connection may still be writing while sqlite3 reads: it waits for the lock.
  std::string rows;
  auto stored = [&] {
    rows.clear();
    return RunProgram({"/usr/bin/sqlite3", "-batch", "-cmd", ".timeout 10000", "-separator", "\n",
                       tree_.Db(),
                       "select def, def_pic, def_music, def_video, def_doc, def_instant "
                       "from vd_defshare"},
                      {"PATH=/usr/bin:/bin"}, &rows) == 0 &&
           !rows.empty();
  };
  ASSERT_TRUE(WaitFor(stored, 20s)) << rows;
  std::string want;
  for (const std::string& path : expected) want += path + "\n";
  EXPECT_EQ(rows, want);

  CUIData fresh;
  QString read;
  fresh.GetDefShare(read, false);
  EXPECT_EQ(read.toStdString(), data);
  const DefShareInfo answered = fresh.DefShareFolders();
  EXPECT_EQ(std::vector<std::string>(answered.begin(), answered.end()), expected);
}

// The one request for the data folder that the service leaves unanswered (here: stopped, as
// when it is busy or restarting) says nothing about the data folder: it is not replaced by
// ~/Vardel, nothing is copied, nothing goes to the trash.
TEST_F(UIDataServiceTest, AnUnansweredDataFolderRequestChangesNothing) {
  TempDir outside;  // the user's files lie outside the installation, which is never a data folder
  const std::string home = outside / "home";
  fs::create_directories(home + "/.config");
  EnvVar home_var("HOME", home);
  EnvVar config_home("XDG_CONFIG_HOME", home + "/.config");
  EnvVar data_home("XDG_DATA_HOME", home + "/.local/share");
  EnvVar lc_all("LC_ALL", "");
  EnvVar lang("LANG", "en_US.UTF-8");
  GetDataFolderSettings().gio = Sub("no-gio");
  GetDataFolderSettings().command_tool = "/bin/true";
  GetDataFolderSettings().help_folder = Sub("no-help");
  const std::string data = outside / "disk/Vardel";
  ASSERT_EQ(ui_->SetDefShare(data), 0);
  QString read;
  ASSERT_TRUE(WaitFor(
      [&] {
        ui_->GetDefShare(read, false);
        return read.toStdString() == data;
      },
      20s));
  WriteFile(data + "/Photos/a.jpg", "a");

  service_->Signal(SIGSTOP);
  int status = 0;  // every thread of the service has stopped once this says so
  ASSERT_EQ(waitpid(service_->Pid(), &status, WUNTRACED), service_->Pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  GetLinkSettings().request_recv_timeout = 300ms;
  QString folder;
  ui_->GetDefShare(folder, true);
  service_->Signal(SIGCONT);
  GetLinkSettings().request_recv_timeout = 10s;

  EXPECT_TRUE(folder.isEmpty());
  EXPECT_EQ(ReadFile(data + "/Photos/a.jpg"), "a");
  EXPECT_FALSE(fs::exists(home + "/Vardel"));
  EXPECT_FALSE(fs::exists(home + "/.local/share/Trash/files/Vardel"));
  EXPECT_EQ(ui_->DefShareFolders()[0], data);
  ui_->GetDefShare(read, false);
  EXPECT_EQ(read.toStdString(), data);
}

// The share list travels as lines: a folder whose name holds a line break must not make the
// service share the folder named after the break.
TEST_F(UIDataServiceTest, AFolderNameWithALineBreakSharesNothingElse) {
  const std::string secret = Sub("secret");
  fs::create_directories(secret);
  fs::create_directories(Sub("files"));
  std::vector<std::string> plain{Sub("files")};
  ASSERT_TRUE(ui_->SetShare(&plain, nullptr));
  for (const std::string& odd : {Sub("x\r\n" + secret), Sub("x\n" + secret), Sub("x\r")}) {
    SCOPED_TRACE(odd);
    fs::create_directories(odd);
    std::vector<std::string> add{odd};
    EXPECT_FALSE(ui_->SetShare(&add, nullptr));
    EXPECT_EQ(ui_->GetShare(), 0);
    EXPECT_EQ(window_.Take(window_.shares), plain);
  }
  // With the service gone a change is reported as not stored.
  service_->Signal(SIGTERM);
  EXPECT_EQ(service_->Wait(30s), 0) << service_->Output();
  service_.reset();
  std::vector<std::string> add{secret};
  EXPECT_FALSE(ui_->SetShare(&add, nullptr));
}
