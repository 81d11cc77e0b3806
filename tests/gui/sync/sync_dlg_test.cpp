// The sync page (offscreen) with stand-ins of the sync programs and of the request object; the
// message boxes, the folder picker and the save dialog are the test's.
#include "gui/link/null_ui_data.h"
#include "gui/sync/sync_dlg.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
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
#include "tests/support/gui/while_modal.h"

namespace {

namespace fs = std::filesystem;
const std::string kHash = "$1$pomtek$abcdefghijklmnopqrstuv";
constexpr const char* kDupIp = "MSGBOX_SETTING_SYNC_DUPIP";

// The page gets a plain pointer to this object, which lives in the fixture: Release only counts
// down and deletes nothing, even at zero.
class SyncUIData final : public NullUIData {
 public:
  int AddRef() override { return ++refs; }
  int Release() override { return --refs; }
  // Reads login anew at each call, so a test can change the account between two clicks. The result
  // is 0 for a signed-out user too; what marks that state here is the empty account.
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

// The members are public because the setup functions in the table of refusals reach them through a
// SyncPageTest&. From the class that TEST_F derives, protected members could not be reached that
// way.
class SyncPageTest : public testing::Test {
 public:
  SyncPageTest() {
    AppTree::WriteDefaults(tree_.Conf(), "[vd_config]\nGlobalLoggerOn=false\n");
    data_ = tree_.Root() + "/home/Vardel";
    fs::create_directories(data_ + "/Sync");
    // A real sibling of the data folder whose path begins with the same characters. As it exists,
    // its refusal can only come from where it lies, and a check by bare text prefix would let it
    // through.
    fs::create_directories(tree_.Root() + "/home/Vardel2");
    ui_.data_folder = QString::fromStdString(data_);
    ui_.login.account = "a@x.org";
    ui_.login.password = kHash;
    ui_.login.password_is_hash = true;
    SyncSettings settings;
    settings.conf_dir = tree_.Conf();
    // The worker's warning takes ten and more rounds to appear; at 5 ms each, the tests that wait
    // for it stay short.
    settings.round = std::chrono::milliseconds(5);
    CSyncLogic::SetSettings(settings);
    CSyncLogic::SetPrograms(programs_);
    config_ = std::make_unique<CVDConfig>();
    page_ = std::make_unique<CSyncDlg>(&languages_, &ui_, config_.get(), nullptr);
    CSyncDlg::Hooks hooks;
    // Stands for a box from its opening to its closing: the key is recorded first, then on_box_
    // runs as something that happens while the box is open, and the return is the user's answer.
    // Only a box of type 4 gets answer_, so a plain message cannot be answered with No by
    // accident.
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

  // The path is written to the configuration behind the page's back, so Refresh is needed for the
  // page to take it over. No folder check of the picker is passed on this way, which lets a test
  // store a path that SelectButton would refuse.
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
  // True only when all three controls are enabled. Its negation would be satisfied by a single
  // disabled one, which is why the test of the running state checks each of them for itself.
  bool RoleAndFolderEnabled() const {
    return page_->Primary()->isEnabled() && page_->Secondary()->isEnabled() &&
           page_->SelectButton()->isEnabled();
  }

  AppTree tree_;
  std::string data_;
  FakeLanguages languages_;
  SyncUIData ui_;
  std::shared_ptr<FakePrograms> programs_ = std::make_shared<FakePrograms>();
  // Declared before page_, and so destroyed after it: the page holds plain pointers to the
  // configuration, to ui_ and to languages_.
  std::unique_ptr<CVDConfig> config_;
  std::unique_ptr<CSyncDlg> page_;
  std::vector<std::string> boxes_;
  std::function<void()> on_box_;
  int answer_ = IDOK;
  // What the two pickers return. An empty string stands for a cancelled dialog, which is also the
  // state at the start of a test.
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
      // A key made here from an empty password would be the same on every PC.
      {"no password hash stored for the account",
       [](SyncPageTest& t) {
         t.ui_.login.password.clear();
         t.ui_.login.password_is_hash = false;
       },
       "MSGBOX_SETTING_SYNC_NOPASSWORD"},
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
    // Every case begins from a state in which switching on would work, so that the one thing its
    // setup spoils is the only possible reason for the refusal.
    SetPath(data_ + "/Sync");
    ui_.login.account = "a@x.org";
    ui_.login.password = kHash;
    ui_.login.password_is_hash = true;
    programs_->net_starts = true;
    c.setup(*this);
    EXPECT_EQ(Click(), std::vector<std::string>{c.box}) << c.what;
    EXPECT_FALSE(page_->Toggle()->isChecked()) << c.what;
    EXPECT_FALSE(CSyncLogic::IsRunning()) << c.what;
    EXPECT_EQ(config_->GetSyncOn(), "false") << c.what;
    EXPECT_TRUE(RoleAndFolderEnabled()) << c.what;
  }
  // Counted over all the cases together: no refusal, not even the late one where the network
  // fails, got as far as starting VardelSync.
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
  // Yes only has the driver loaded. The same click does not go on to switch synchronisation on, so
  // the switch falls back in both cases.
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
    // Clicks the button itself and not through Click(), which would empty the list that the outer
    // click is still filling. The outer handler has not returned yet, as this runs inside its
    // message box.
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
  // Asked of a second CVDConfig and not of config_, so the value must really have been stored and
  // not just changed in the object the page used.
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
  // The first part of the test had stored a valid folder. A refused choice therefore does more
  // than show a message: it also clears the old path, in the configuration and in the edit field.
  EXPECT_EQ(config_->GetSyncPath(), "");
  EXPECT_TRUE(page_->PathEdit()->text().isEmpty());

  boxes_.clear();
  folder_.clear();  // cancelled
  page_->SelectButton()->click();
  EXPECT_TRUE(boxes_.empty());
}

// While the worker's warning is open the worker runs no round: boxes cannot pile up while the
// partner PC is off, and a stop with the box still open ends the worker.
TEST_F(SyncPageTest, TheWorkerWaitsForItsWarningBoxBeforeItGoesOn) {
  SetPath(data_ + "/Sync");
  programs_->sync_stays = false;  // VardelSync never stays up
  std::vector<size_t> starts_when_shown;
  on_box_ = [&] {
    // Other boxes pass without a count, so the two entries belong to the worker's warnings alone.
    if (boxes_.back() != kDupIp) return;
    CSyncLogic::IsRunning();  // takes the sync lock: a round of the worker has ended
    starts_when_shown.push_back(programs_->Count("sync"));
    if (starts_when_shown.size() == 2) {
      // Called while the second box is still open. A stop that waited for this box to close would
      // hang here, since the box closes only when this function returns.
      EXPECT_TRUE(CSyncLogic::StopSync());
    }
  };
  ASSERT_TRUE(Click().empty());
  // Waits with the event loop running, because the warning is shown on this thread; a plain sleep
  // would keep the box from ever opening.
  ASSERT_TRUE(QTest::qWaitFor([&] { return starts_when_shown.size() == 2; }, 60000));
  // Ten starts before the first box, the eleventh only after it was closed, ten more before the
  // second.
  EXPECT_EQ(starts_when_shown, (std::vector<size_t>{10, 21}));
  EXPECT_FALSE(CSyncLogic::IsRunning());
  EXPECT_EQ(std::ranges::count(boxes_, kDupIp), 2);
}

// A box runs an event loop of its own: the worker's warning that arrives meanwhile opens after it.
TEST_F(SyncPageTest, TheWorkersWarningWaitsForABoxThatIsOpen) {
  // open is the number of boxes up at this moment and most its highest value. A warning that
  // opened inside the first box would raise open from 1 to 2 and leave most at 2.
  int open = 0, most = 0;
  bool warning_closed = false;
  CSyncDlg::Hooks hooks;
  hooks.message_box = [&](std::string_view key, unsigned) {
    boxes_.emplace_back(key);
    most = std::max(most, ++open);
    if (key == "MSGBOX_SETTING_SYNC_LOGSAVINGSUCCEED") {
      page_->OnDupIp([&] { warning_closed = true; });
      // Plays the event loop of the open box: this is the moment at which a warning that does not
      // wait would come up.
      QCoreApplication::processEvents();
      EXPECT_FALSE(warning_closed);
    }
    --open;
    return IDOK;
  };
  page_->SetHooks(hooks);
  csv_ = QString::fromStdString(tree_.Root() + "/log.csv");
  page_->OutputButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return warning_closed; }, 60000));
  EXPECT_EQ(boxes_, (std::vector<std::string>{"MSGBOX_SETTING_SYNC_LOGSAVINGSUCCEED", kDupIp}));
  EXPECT_EQ(most, 1);
}

TEST_F(SyncPageTest, OutputLogReportsWhetherTheFileWasWritten) {
  page_->OutputButton()->click();  // cancelled: no message
  EXPECT_TRUE(boxes_.empty());
  csv_ = QString::fromStdString(tree_.Root() + "/log.csv");
  page_->OutputButton()->click();
  EXPECT_EQ(boxes_, std::vector<std::string>{"MSGBOX_SETTING_SYNC_LOGSAVINGSUCCEED"});
  EXPECT_TRUE(fs::exists(tree_.Root() + "/log.csv"));
  boxes_.clear();
  // The folder of this file does not exist. The export does not make it, and the page has to tell
  // the user of the failure.
  csv_ = QString::fromStdString(tree_.Root() + "/missing/log.csv");
  page_->OutputButton()->click();
  EXPECT_EQ(boxes_, std::vector<std::string>{"MSGBOX_SETTING_SYNC_FAILEDTOSAVELOG"});
}

// The page's own save dialog: a name typed without an extension gets ".csv".
TEST_F(SyncPageTest, TheSaveDialogProposesTheCsvExtension) {
  // A page of its own whose hooks leave pick_csv unset, so that OutputButton opens the real
  // QFileDialog.
  CSyncDlg page(&languages_, &ui_, config_.get(), nullptr);
  std::vector<std::string> boxes;
  CSyncDlg::Hooks hooks;
  hooks.message_box = [&](std::string_view key, unsigned) {
    boxes.emplace_back(key);
    return IDOK;
  };
  page.SetHooks(hooks);
  const QString folder = QString::fromStdString(tree_.Root());
  // The click does not return while the dialog is open, so the second function has to act from
  // within the dialog's own event loop.
  ModalRun<QFileDialog> run = WhileModal<QFileDialog>(
      [&] {
        page.OutputButton()->click();
        return 0;
      },
      [&](QFileDialog& dialog) {
        dialog.setDirectory(folder);
        dialog.selectFile(QStringLiteral("sync log"));
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
        // QFileDialog's version still runs, with its handling of the typed name.
        static_cast<QDialog&>(dialog).accept();  // as its Save button does
      });
  ASSERT_TRUE(run.acted);
  EXPECT_EQ(boxes, std::vector<std::string>{"MSGBOX_SETTING_SYNC_LOGSAVINGSUCCEED"});
  EXPECT_TRUE(fs::exists(tree_.Root() + "/sync log.csv"));
  EXPECT_FALSE(fs::exists(tree_.Root() + "/sync log"));
}

}  // namespace
