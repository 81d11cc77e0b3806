// The sync page (offscreen) with stand-ins of the sync programs and of the request object; the
// message boxes, the folder picker and the save dialog are the test's.
#include "gui/link/null_ui_data.h"
#include "gui/sync/sync_dlg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <memory>

#include "gui/app/vd_config.h"
#include "gui/link/ui_data.h"
#include "gui/widgets/window_messages.h"
#include "gui/widgets/z_controls.h"
#include "tests/gui/app/app_tree.h"
#include "tests/gui/sync/fake_sync_programs.h"
#include "tests/support/gui/fake_languages.h"

namespace {

namespace fs = std::filesystem;

class SyncUIData final : public NullUIData {
 public:
  int AddRef() override { return ++refs; }
  int Release() override { return --refs; }
  int GetLogOnInfo(LoginRecord& record) override {
    record = login;
    return 0;
  }
  bool SetShare(const std::vector<std::string>*, const std::vector<std::string>*) override {
    return true;
  }
  bool GetDefShare(QString& folder, bool) override {
    folder = data_folder;
    return true;
  }

  int refs = 0;
  LoginRecord login;
  QString data_folder;
};

class SyncPageTest : public testing::Test {
 public:
  SyncPageTest() {
    AppTree::WriteDefaults(tree_.Conf(), "[vd_config]\nGlobalLoggerOn=false\n");
    data_ = tree_.Root() + "/home/Vardel";
    fs::create_directories(data_ + "/Sync");
    fs::create_directories(tree_.Root() + "/home/Vardel2");
    ui_.data_folder = QString::fromStdString(data_);
    ui_.login.account = "a@x.org";
    ui_.login.password = "$1$pomtek$abcdefghijklmnopqrstuv";
    ui_.login.password_is_hash = true;
    SyncSettings settings;
    settings.conf_dir = tree_.Conf();
    settings.round = std::chrono::milliseconds(5);
    CSyncLogic::SetSettings(settings);
    CSyncLogic::SetPrograms(programs_);
    config_ = std::make_unique<CVDConfig>();
    page_ = std::make_unique<CSyncDlg>(&languages_, &ui_, config_.get(), nullptr);
    CSyncDlg::Hooks hooks;
    hooks.message_box = [this](std::string_view key, unsigned type) {
      boxes_.emplace_back(key);
      if (on_box_) on_box_();
      return type == 4 ? answer_ : IDOK;
    };
    hooks.pick_folder = [this] { return folder_; };
    hooks.pick_csv = [this] { return csv_; };
    page_->SetHooks(hooks);
  }
  ~SyncPageTest() override {
    page_.reset();
    CSyncLogic::SetSettings({});
    CSyncLogic::SetPrograms(nullptr);
  }

  void SetPath(const std::string& path) {
    ASSERT_TRUE(config_->SetSyncPath(path));
    page_->Refresh();
  }
  // Clicks the switch and gives the boxes it showed.
  std::vector<std::string> Click() {
    boxes_.clear();
    page_->Toggle()->click();
    return boxes_;
  }
  bool RoleAndFolderEnabled() const {
    return page_->Primary()->isEnabled() && page_->Secondary()->isEnabled() &&
           page_->SelectButton()->isEnabled();
  }

  AppTree tree_;
  std::string data_;
  FakeLanguages languages_;
  SyncUIData ui_;
  std::shared_ptr<FakePrograms> programs_ = std::make_shared<FakePrograms>();
  std::unique_ptr<CVDConfig> config_;
  std::unique_ptr<CSyncDlg> page_;
  std::vector<std::string> boxes_;
  std::function<void()> on_box_;
  int answer_ = IDOK;
  QString folder_, csv_;
};

TEST_F(SyncPageTest, EveryRefusalShowsItsMessageAndLeavesSynchronisationOff) {
  struct Case {
    const char* what;
    std::function<void(SyncPageTest&)> setup;
    const char* box;
  };
  const Case cases[] = {
      {"no sync folder", [](SyncPageTest& t) { t.SetPath(""); },
       "MSGBOX_SETTING_SYNC_FORBIDDEN_PATH"},
      {"signed out", [](SyncPageTest& t) { t.ui_.login.account.clear(); },
       "MSGBOX_SETTING_SYNC_NOTLOGGEDIN"},
      {"the folder outside the data folder",
       [](SyncPageTest& t) { t.SetPath(t.tree_.Root() + "/home"); },
       "MSGBOX_SETTING_SYNC_FORBIDDEN_PATH"},
      {"a folder whose name only begins like the data folder",
       [](SyncPageTest& t) { t.SetPath(t.tree_.Root() + "/home/Vardel2"); },
       "MSGBOX_SETTING_SYNC_FORBIDDEN_PATH"},
      {"a system folder", [](SyncPageTest& t) { t.SetPath("/etc"); },
       "MSGBOX_SETTING_SYNC_FORBIDDEN_PATH"},
      {"an account that would break a command line",
       [](SyncPageTest& t) { t.ui_.login.account = "a&b@x.org"; },
       "MSGBOX_SETTING_SYNC_FAILEDTOOPEN"},
      {"the virtual network does not come up",
       [](SyncPageTest& t) { t.programs_->net_starts = false; },
       "MSGBOX_SETTING_SYNC_FAILEDTOOPEN"},
  };
  for (const Case& c : cases) {
    SetPath(data_ + "/Sync");
    ui_.login.account = "a@x.org";
    programs_->net_starts = true;
    c.setup(*this);
    EXPECT_EQ(Click(), std::vector<std::string>{c.box}) << c.what;
    EXPECT_FALSE(page_->Toggle()->isChecked()) << c.what;
    EXPECT_FALSE(CSyncLogic::IsRunning()) << c.what;
    EXPECT_EQ(config_->GetSyncOn(), "false") << c.what;
    EXPECT_TRUE(RoleAndFolderEnabled()) << c.what;
  }
  EXPECT_EQ(programs_->Count("sync"), 0u);
}

TEST_F(SyncPageTest, WithoutTheDriverYesLoadsItAndNoInstallsNothing) {
  SetPath(data_ + "/Sync");
  programs_->tun = false;
  answer_ = 0;  // No
  EXPECT_EQ(Click(), std::vector<std::string>{"MSGBOX_SETTING_SYNC_NO_DRIVER"});
  EXPECT_EQ(programs_->Count("load-tun"), 0u);
  EXPECT_FALSE(page_->Toggle()->isChecked());
  answer_ = IDOK;  // Yes
  EXPECT_EQ(Click(), std::vector<std::string>{"MSGBOX_SETTING_SYNC_NO_DRIVER"});
  EXPECT_EQ(programs_->Count("load-tun"), 1u);
  EXPECT_FALSE(page_->Toggle()->isChecked());
  EXPECT_FALSE(CSyncLogic::IsRunning());
}

TEST_F(SyncPageTest, OnAndOffWithTheRoleOfTheRadioButtons) {
  SetPath(data_ + "/Sync");
  page_->Secondary()->click();
  EXPECT_EQ(config_->GetSyncAsPrimary(), "false");
  page_->Primary()->click();
  EXPECT_EQ(config_->GetSyncAsPrimary(), "true");
  EXPECT_TRUE(Click().empty());
  EXPECT_TRUE(page_->Toggle()->isChecked());
  EXPECT_TRUE(CSyncLogic::IsRunning());
  EXPECT_EQ(config_->GetSyncOn(), "true");
  EXPECT_FALSE(page_->Primary()->isEnabled() || page_->Secondary()->isEnabled() ||
               page_->SelectButton()->isEnabled());
  EXPECT_EQ(programs_->Events().front(), "net a@x.org 172.10.10.1");

  // A stop that fails leaves it on, with its message.
  programs_->stop_works = false;
  EXPECT_EQ(Click(), std::vector<std::string>{"MSGBOX_SETTING_SYNC_FAILEDTOSTOP"});
  EXPECT_TRUE(page_->Toggle()->isChecked());
  EXPECT_EQ(config_->GetSyncOn(), "true");
  programs_->stop_works = true;
  EXPECT_TRUE(Click().empty());
  EXPECT_FALSE(CSyncLogic::IsRunning());
  EXPECT_EQ(config_->GetSyncOn(), "false");
  EXPECT_TRUE(RoleAndFolderEnabled());
}

TEST_F(SyncPageTest, ASecondClickWhileTheSwitchWorksIsUndone) {
  SetPath(data_ + "/Sync");
  programs_->tun = false;
  answer_ = 0;
  // While the first click's box is up, the switch is clicked again.
  on_box_ = [this] {
    on_box_ = nullptr;
    bool before = page_->Toggle()->isChecked();
    page_->Toggle()->click();
    EXPECT_EQ(page_->Toggle()->isChecked(), before);
  };
  EXPECT_EQ(Click(), std::vector<std::string>{"MSGBOX_SETTING_SYNC_NO_DRIVER"});
  EXPECT_FALSE(page_->Toggle()->isChecked());
}

TEST_F(SyncPageTest, TheEndOfThePageStopsSynchronisationAndStoresOff) {
  SetPath(data_ + "/Sync");
  ASSERT_TRUE(Click().empty());
  ASSERT_TRUE(CSyncLogic::IsRunning());
  page_.reset();
  EXPECT_FALSE(CSyncLogic::IsRunning());
  EXPECT_EQ(programs_->Count("stop-net"), 1u);
  EXPECT_EQ(CVDConfig().GetSyncOn(), "false");
}

TEST_F(SyncPageTest, SelectTakesOnlyAFolderInsideTheDataFolder) {
  folder_ = QString::fromStdString(data_ + "/Sync");
  page_->SelectButton()->click();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(config_->GetSyncPath(), data_ + "/Sync");
  EXPECT_EQ(page_->PathEdit()->text(), folder_);

  for (const std::string& outside : {tree_.Root() + "/home", std::string("/usr/share")}) {
    boxes_.clear();
    folder_ = QString::fromStdString(outside);
    page_->SelectButton()->click();
    EXPECT_EQ(boxes_, std::vector<std::string>{"MSGBOX_SETTING_SYNC_FORBIDDEN_PATH"}) << outside;
  }
  EXPECT_EQ(config_->GetSyncPath(), "");
  EXPECT_TRUE(page_->PathEdit()->text().isEmpty());

  boxes_.clear();
  folder_.clear();  // cancelled
  page_->SelectButton()->click();
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(SyncPageTest, OutputLogReportsWhetherTheFileWasWritten) {
  page_->OutputButton()->click();  // cancelled: no message
  EXPECT_TRUE(boxes_.empty());
  csv_ = QString::fromStdString(tree_.Root() + "/log.csv");
  page_->OutputButton()->click();
  EXPECT_EQ(boxes_, std::vector<std::string>{"MSGBOX_SETTING_SYNC_LOGSAVINGSUCCEED"});
  EXPECT_TRUE(fs::exists(tree_.Root() + "/log.csv"));
  boxes_.clear();
  csv_ = QString::fromStdString(tree_.Root() + "/missing/log.csv");
  page_->OutputButton()->click();
  EXPECT_EQ(boxes_, std::vector<std::string>{"MSGBOX_SETTING_SYNC_FAILEDTOSAVELOG"});
}

}  // namespace
