// The main window's pages: the share page's changes against a real service, the transfer log,
// the language change, the autostart entry, the photo-sorting switch and the page switch.
#include <QApplication>
#include <QDesktopServices>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "common/autostart_entry.h"
#include "gui/app/languages.h"
#include "gui/app/vd_config.h"
#include "gui/app/vd_util.h"
#include "gui/link/link_settings.h"
#include "gui/link/ui_data.h"
#include "gui/widgets/color_button.h"
#include "gui/widgets/color_combobox.h"
#include "gui/widgets/diy_message_box.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/folder_list.h"
#include "gui/widgets/link_button.h"
#include "gui/widgets/setting_button.h"
#include "gui/widgets/skin.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/setting_dlg.h"
#include "tests/gui/app/app_tree.h"
#include "tests/support/child_process.h"
#include "tests/support/gui_service.h"
#include "tests/support/fake_device_server.h"
#include "tests/support/gui/fake_gui_platform.h"
#include "tests/support/gui/fake_tray_shell.h"
#include "tests/support/gui/while_modal.h"
#include "tests/support/install_tree.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Controls = SettingPageControls;

// A request object that answers from a script and records what it was sent.
class PagesUIData final : public IUIData {
 public:
  // AddRef and Release count nothing: the object is a local of each test, which frees it at the
  // end of its scope. Declare it before the window so that the window, which holds a raw pointer
  // to it, is destroyed first.
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  // The lock makes a change of callback wait for a running GetShare or GetTransLog, which deliver
  // their rows with the same lock held. std::mutex is not recursive, so a callback must not call
  // one of the locking methods of this object from inside its delivery.
  void SetCallBack(IUIDataCallBack* c) override {
    std::lock_guard guard(lock);
    callback = c;
  }
  void ClearCallBack() override { SetCallBack(nullptr); }
  int LogOn(LoginRecord&, bool) override { return 0; }
  void Logout() override {}
  int GetLogOnInfo(LoginRecord& record) override {
    std::lock_guard guard(lock);
    record.account = account;
    return 0;
  }
  // Hands the scripted folders to the callback one by one before it returns. A callback has to be
  // set by then if shares is not empty.
  int GetShare() override {
    std::lock_guard guard(lock);
    ++get_share_calls;
    for (const std::string& folder : shares) callback->OnShareItem(folder);
    return 0;
  }
  // Records the call before giving the scripted answer, so refused calls are counted too. A null
  // list is stored as an empty one. The shares field stays as it was: a later GetShare still
  // reports the scripted list, not what was sent here.
  bool SetShare(const std::vector<std::string>* add,
                const std::vector<std::string>* remove) override {
    std::lock_guard guard(lock);
    set_share_calls.push_back({add ? *add : std::vector<std::string>{},
                               remove ? *remove : std::vector<std::string>{}});
    return set_share_result;
  }
  int GetLogOnStatus() override { return LOGIN_STATUS_OFFLINE; }
  int GetTransState() override { return TRANS_STATE_NO_MOBILE; }
  void SetHost(const std::string&) override {}
  // Delivers the rows in the order of the script, so the order on the page is the window's own
  // work.
  int GetTransLog() override {
    std::lock_guard guard(lock);
    ++trans_log_calls;
    for (const TransLogItem& row : trans_log) callback->OnTransLogItem(row);
    return 0;
  }
  int GetPath(const std::string&) override { return 0; }
  int GetSysType() override { return sys_type; }
  int AnswerDeviceLogin(const ConnectAnswer&) override { return 0; }
  int SetPwd(const std::string&) override { return 0; }
  int GetPwd(std::string&) override { return 0; }
  int GetAutoTiding(bool& on) override {
    std::lock_guard guard(lock);
    on = auto_tiding;
    return 0;
  }
  // A failing call is counted but leaves auto_tiding alone, which lets a test tell a try from a
  // stored value.
  int SetAutoTiding(bool on) override {
    std::lock_guard guard(lock);
    ++set_auto_tiding_calls;
    if (auto_tiding_result != 0) return auto_tiding_result;
    auto_tiding = on;
    return 0;
  }
  int Exec() override { return 0; }
  void GetLocalShares(std::list<ShareRecord>&) override {}
  bool AddShare(const ShareRecord&, std::string*) override { return false; }
  bool ModifyShare(const ShareRecord&) override { return false; }
  int ShareByEmail(const ShareRecord&) override { return kEmailFailed; }
  bool GetDefShare(QString& folder, bool) override {
    std::lock_guard guard(lock);
    folder = QString::fromStdString(data_folder);
    return true;
  }
  // The folder is recorded and kept as data_folder even when move_result reports a failure. What
  // the window shows after a failed move must therefore come from the answer, not from this object
  // having refused the folder.
  int SetDefShare(const std::string& folder) override {
    std::lock_guard guard(lock);
    moves.push_back(folder);
    data_folder = folder;
    return move_result;
  }
  void RefreshShareFolder() override {
    std::lock_guard guard(lock);
    ++refreshes;
  }

  struct SetShareCall {
    std::vector<std::string> add, remove;
  };
  // Tests take this lock as well when they change the script while a window is using the object.
  std::mutex lock;
  IUIDataCallBack* callback = nullptr;
  std::string account;
  std::vector<std::string> shares;
  std::vector<TransLogItem> trans_log;
  std::vector<SetShareCall> set_share_calls;
  int get_share_calls = 0;
  int trans_log_calls = 0;
  bool auto_tiding = false;
  bool set_share_result = true;  // false: the service did not store the list
  int auto_tiding_result = 0;    // -1: the switch could not be sent
  int set_auto_tiding_calls = 0;
  // Read without the lock, so set it before the window is made.
  int sys_type = 3;
  std::string data_folder;
  std::vector<std::string> moves;  // SetDefShare's folders
  int move_result = 0;             // SetDefShare's answer
  int refreshes = 0;               // RefreshShareFolder's calls
};

// QDesktopServices calls its handler by slot name, which is why this needs Q_OBJECT and a public
// slot. A Q_OBJECT class defined in a .cpp file also needs the .moc include at the end.
class UrlRecorder : public QObject {
  Q_OBJECT
 public slots:
  void Open(const QUrl& url) { urls.push_back(url); }

 public:
  std::vector<QUrl> urls;
};

// Gives the texts of one column from the top row to the bottom one, so comparing them checks order
// and number of rows together.
std::vector<QString> Column(const QTreeWidget& list, int column) {
  std::vector<QString> texts;
  for (int i = 0; i < list.topLevelItemCount(); ++i) texts.push_back(list.topLevelItem(i)->text(column));
  return texts;
}

// Replaces the selection with the rows whose path, column 1, is among paths. Column 0 shows only
// the folder's own name, which two rows could share. A path without a row is passed over silently.
void SelectRows(QTreeWidget& list, const std::vector<QString>& paths) {
  list.clearSelection();
  for (int i = 0; i < list.topLevelItemCount(); ++i)
    for (const QString& path : paths)
      if (list.topLevelItem(i)->text(1) == path) list.topLevelItem(i)->setSelected(true);
}

// A main window in a tree of its own with the real language files; the test drives it.
class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTree::WriteDefaults(tree_.Conf(), "[vd_config]\nRemPass=true\nLanguage=0\n");
    // copy_file throws when the target is there already or the source is not, so a wrong source
    // folder stops the test here and not at some missing text later.
    for (const char* file : {"ChineseSimplified.vdl", "English.vdl", "ChineseTrad.vdl"})
      fs::copy_file(fs::path(VARDEL_SOURCE_DIR) / "resources" / file, fs::path(tree_.Conf()) / file);
    fs::create_directory_symlink(fs::path(VARDEL_BUILD_DIR) / "gui/DuiSkin",
                                 fs::path(tree_.Bin()) / kSkinFolder);
    config_ = std::make_unique<CVDConfig>();
    // The service is installed and runs, as the window makes sure at its start.
    platform_.service_manager->SetEnabled("Vardel");
    platform_.service_manager->SetActive("Vardel");
    // The first-run wizard has tests of its own; here no data folder leads to none.
    platform_.registry->opens = false;
    // This value is shared by the whole process, and the language test leaves it at English.vdl.
    // Setting it for each test keeps the tests independent of their order.
    GetLanguageFile() = MakeLanguageFile(0, "0");
    languages_ = std::make_unique<CLanguages>();
  }

  // Builds a window on the fixture's fakes, runs its start and returns once the start's requests
  // are answered. wake_tools_ is taken over here, so a test has to set it before the call, while
  // picked_ is read each time the picker opens and can change later.
  std::unique_ptr<CSettingDlg> Window(IUIData* ui, const std::string& web_host = {}) {
    SettingDlgServices services;
    services.pages.web_host = web_host;
    services.languages = languages_.get();
    services.ui_data = ui;
    services.config = config_.get();
    services.tray_shell = &tray_;
    // With periods of an hour no timer tick falls into a test, so the requests counted there come
    // from the test's own steps.
    services.times.status_poll = 1h;
    services.times.connect_tick = 1h;
    services.times.tray_animation = 1h;
    // Ending the process would take the whole test program with it, so both ways out report a
    // failure instead.
    services.process_exit = [] { FAIL() << "the process would end"; };
    services.wake_tools = wake_tools_;
    auto window = std::make_unique<CSettingDlg>(services);
    window->SetProcessExit([] { FAIL() << "the process would end"; });
    // Stands in for the modal folder dialog: it returns picked_ at once and counts the opening. An
    // empty picked_ plays the user who chose nothing.
    window->SetFolderPicker([this](const QString&) {
      ++picks_;
      return picked_;
    });
    // The spy must exist before OnInitDialog, or a StartLogin sent during that call would be
    // missed and the wait below would run into its time limit.
    QSignalSpy started(window.get(), &CSettingDlg::StartLogin);
    window->OnInitDialog();
    window->SetCloseRequest(true);
    // The start's answers (the data folder, the login's requests) are in before the test acts.
    EXPECT_TRUE(QTest::qWaitFor([&] { return started.count() > 0; }, 20000));
    // An empty request goes out behind those already waiting, so its answer tells that theirs are
    // in. The second round covers requests which the answers of the first round started.
    for (int round = 0; round < 2; ++round) {
      bool settled = false;
      window->Bridge().RunRequest([] {}, [&] { settled = true; });
      EXPECT_TRUE(QTest::qWaitFor([&] { return settled; }, 20000));
    }
    return window;
  }

  // Runs until the window's request of that name has delivered its answer.
  static void WaitWork(CSettingDlg& window, QSignalSpy& spy, const QString& name, int count = 1) {
    // Counts over everything the spy has seen since it was made, not since the last wait. To wait
    // for the second GetShare on the same spy, pass 2; passing 1 again would return at once on the
    // old entry. Make the spy before the request is started.
    auto done = [&] {
      int n = 0;
      for (const QList<QVariant>& args : spy)
        if (args.at(0).toString() == name) ++n;
      return n >= count;
    };
    // ASSERT leaves only this helper. The calling test goes on after a timeout, so its later
    // checks may fail as well.
    ASSERT_TRUE(QTest::qWaitFor(done, 20000)) << name.toStdString();
    (void)window;
  }

  AppTree tree_;
  FakeGuiPlatform platform_;
  FakeTrayShell tray_;
  // The window gets plain pointers to config_ and languages_. Each test's window is a local of the
  // test body and is gone before the fixture's members are.
  std::unique_ptr<CVDConfig> config_;
  std::unique_ptr<CLanguages> languages_;
  QString picked_;
  int picks_ = 0;  // the folder picker's openings
  WakeOnLanTools wake_tools_;
  TempDir files_;  // folders to share: outside the installation, which is never shared
};

TEST(TransferSize, TextsOfTheSizeColumn) {
  // Below 1024 bytes the text is a bare "1KB", even for 0. Kilobytes drop the fraction and still
  // print ".00": 1536 / 1024 is 1.5 but gives "1.00KB", and 1048575 gives "1023.00KB". Megabytes
  // keep it: 1572864 / 1048576 gives "1.50MB".
  struct Case {
    unsigned long long bytes;
    const char* text;
  } cases[] = {{0, "1KB"},           {1023, "1KB"},          {1024, "1.00KB"},
               {1536, "1.00KB"},     {1048575, "1023.00KB"}, {1048576, "1.00MB"},
               {1572864, "1.50MB"},  {1073741824ull, "1.00GB"}, {5368709120ull, "5.00GB"}};
  for (const Case& c : cases) EXPECT_EQ(FormatTransferSize(c.bytes).toStdString(), c.text) << c.bytes;
}

TEST(ShareChanges, FoldedInTheOrderTheUserMadeThem) {
  using C = PendingShareChange;
  // The last change to a folder decides which list it goes to, and it goes to one list only. An
  // addition followed by a removal does not cancel out to nothing: the removal is still sent.
  // Repeated additions are sent once, in the order of their first appearance.
  struct Case {
    const char* name;
    std::vector<C> pending;
    std::vector<std::string> add, remove;
  } cases[] = {
      {"added then removed sends a removal only", {{C::kAdd, "/a", -1}, {C::kRemove, "/a", 0}}, {}, {"/a"}},
      {"removed then added again", {{C::kRemove, "/a", 0}, {C::kAdd, "/a", -1}}, {"/a"}, {}},
      {"an addition once", {{C::kAdd, "/a", -1}, {C::kAdd, "/a", -1}, {C::kAdd, "/b", -1}},
       {"/a", "/b"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> add, remove;
    FoldShareChanges(c.pending, add, remove);
    EXPECT_EQ(add, c.add);
    EXPECT_EQ(remove, c.remove);
  }
}

TEST_F(PagesTest, PageButtonsShowTheirPageOnly) {
  PagesUIData ui;
  auto window = Window(&ui);
  window->show();
  Controls& c = window->PageControls();
  EXPECT_EQ(c.selected_page, Controls::kPageShare);
  // Nothing is selected at the start, so there is nothing to delete.
  EXPECT_FALSE(c.delete_share->isEnabled());
  // The hidden control of each case belongs to the page shown just before it, beginning with the
  // share page the window starts on. The cases therefore have to run in this order on one window;
  // the last one returns to the start page.
  struct Case {
    int page;
    QWidget* shown;
    QWidget* hidden;
  } cases[] = {
      {Controls::kPageGeneral, c.language, c.share_list},
      {Controls::kPageTransfer, c.trans_list, c.language},
      {Controls::kPageAccount, c.switch_account, c.trans_list},
      {Controls::kPageShare, c.share_list, c.wake_up},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.page);
    // kPageIds and page_buttons run in parallel: the position of an id in the first is the
    // position of its button in the second.
    QTest::mouseClick(c.page_buttons[std::find(Controls::kPageIds.begin(), Controls::kPageIds.end(),
                                               k.page) - Controls::kPageIds.begin()],
                      Qt::LeftButton);
    EXPECT_EQ(c.selected_page, k.page);
    EXPECT_TRUE(k.shown->isVisibleTo(window.get()));
    EXPECT_FALSE(k.hidden->isVisibleTo(window.get()));
    int selected = 0;
    // Selected() adds 0 or 1 per button, so a sum of 1 means the old button was released when the
    // new one was pressed.
    for (CSettingButton* button : c.page_buttons) selected += button->Selected();
    EXPECT_EQ(selected, 1);
  }
  // OK and Cancel belong to no page and have to outlast all the switches above.
  EXPECT_TRUE(c.ok->isVisibleTo(window.get()));
  EXPECT_TRUE(c.cancel->isVisibleTo(window.get()));
}

TEST_F(PagesTest, TransferLogRowsNewestFirstAndNotReloadedWhileShown) {
  PagesUIData ui;
  // The rows arrive oldest first. The last one has no path and must not get a row, so three of the
  // four are expected in the list.
  ui.trans_log = {{0, 0, 1536, "2024-05-01 10:00:00", "/home/u/Vardel/Pictures/a.b.jpg"},
                  {1, 0, 1572864, "2024-05-01 10:01:00", "/home/u/song.mp3"},
                  {2, 0, 10, "2024-05-01 10:02:00", "/home/u/Vardel/Pictures/2024/c.png"},
                  {0, 0, 10, "2024-05-01 10:03:00", ""}};
  auto window = Window(&ui);
  QSignalSpy work(window.get(), &CSettingDlg::PageWorkDone);
  window->OnPageTransfer();
  WaitWork(*window, work, "GetTransLog");
  const QTreeWidget& list = *window->PageControls().trans_list;
  // Only the last extension is cut off: "a.b.jpg" becomes "a.b". The folder part of the path is
  // left out.
  EXPECT_EQ(Column(list, 0), (std::vector<QString>{"c", "song", "a.b"}));
  EXPECT_EQ(Column(list, 1), (std::vector<QString>{"1KB", "1.50MB", "1.00KB"}));
  EXPECT_EQ(Column(list, 2), (std::vector<QString>{"2024-05-01 10:02:00", "2024-05-01 10:01:00",
                                                   "2024-05-01 10:00:00"}));
  std::vector<int> images;
  for (int i = 0; i < list.topLevelItemCount(); ++i)
    images.push_back(list.topLevelItem(i)->data(0, Qt::UserRole).toInt());
  // The image numbers follow the rows' first field: from the top these are the rows with 2, 1 and
  // 0, giving 408, 297 and 296.
  EXPECT_EQ(images, (std::vector<int>{408, 297, 296}));

  // The page is already open, so this call must not ask for the log again.
  window->OnPageTransfer();
  QApplication::processEvents();
  EXPECT_EQ(ui.trans_log_calls, 1);
  // Leaving the page and coming back does load it again. The list must then be replaced: rows
  // added to the old ones would make six instead of three.
  window->OnPageShare();
  window->OnPageTransfer();
  WaitWork(*window, work, "GetTransLog", 2);
  EXPECT_EQ(ui.trans_log_calls, 2);
  EXPECT_EQ(list.topLevelItemCount(), 3);
}

TEST_F(PagesTest, ShareChangesAreSentOnOkAndDroppedOnCancel) {
  PagesUIData ui;
  const std::string home = files_.Path();
  for (const char* sub : {"Vardel", "a", "b"}) fs::create_directories(home + "/" + sub);
  ui.shares = {home + "/Vardel"};
  auto window = Window(&ui);
  // The window has to know the data folder to keep its row from being deleted further down.
  window->SetDataFolder(QString::fromStdString(home + "/Vardel"));
  QSignalSpy work(window.get(), &CSettingDlg::PageWorkDone);
  // Cancel serves here as the way to load the list: it drops pending changes and asks the service
  // for its shares.
  window->OnBnClickedCancel();
  WaitWork(*window, work, "GetShare");
  Controls& c = window->PageControls();
  const QString a = QString::fromStdString(home + "/a"), b = QString::fromStdString(home + "/b");
  const QString data = QString::fromStdString(home + "/Vardel");

  picked_ = a;
  window->OnBnClickedAddShare();
  picked_ = b;
  window->OnBnClickedAddShare();
  EXPECT_EQ(Column(*c.share_list, 0), (std::vector<QString>{"Vardel", "a", "b"}));
  // The data folder's row stays; a is added and removed again, so only b goes out.
  SelectRows(*c.share_list, {a, data});
  EXPECT_TRUE(c.delete_share->isEnabled());
  window->OnBnClickedDeleteShare();
  // Both rows were selected, but only a went.
  EXPECT_EQ(Column(*c.share_list, 1), (std::vector<QString>{data, b}));
  window->OnBnClickedOk();
  WaitWork(*window, work, "SetShare");
  ASSERT_EQ(ui.set_share_calls.size(), 1u);
  EXPECT_EQ(ui.set_share_calls[0].add, std::vector<std::string>{home + "/b"});
  // The pending changes are add a, add b, remove a. Folded, they leave b to add and a to remove,
  // although the service never had a from this window.
  EXPECT_EQ(ui.set_share_calls[0].remove, std::vector<std::string>{home + "/a"});

  // Adding and cancelling sends nothing and reloads the service's list.
  picked_ = a;
  window->OnBnClickedAddShare();
  window->OnBnClickedCancel();
  WaitWork(*window, work, "GetShare", 2);
  // The fake's shares did not change with SetShare, so the reloaded list holds the data folder
  // alone: b from the earlier OK is gone as well as the unsaved a.
  EXPECT_EQ(Column(*c.share_list, 1), std::vector<QString>{data});
  // Cancel has emptied the pending changes, so this OK finds no share change to send and the count
  // stays at one.
  window->OnBnClickedOk();
  QApplication::processEvents();
  EXPECT_EQ(ui.set_share_calls.size(), 1u);
}

TEST_F(PagesTest, AddingRefusesRootsListedAndSystemFolders) {
  PagesUIData ui;
  auto window = Window(&ui);
  Controls& c = window->PageControls();
  // The cases share one window and build on each other: the second puts the folder into the list,
  // which makes the third a duplicate. From then on rows stays at 1, as the refused folders add
  // none. A system folder and the installation's own folder are refused without a box.
  struct Case {
    QString path;
    const char* box;  // the message key, or null for none
    int rows;
  } cases[] = {
      {"/", "MSGBOX_SHAREROOTPATH", 0},
      {QString::fromStdString(files_.Path()), nullptr, 1},
      {QString::fromStdString(files_.Path()), "MSGBOX_SHARESAMEFOLDER", 1},
      {"/usr/share", nullptr, 1},
      {QString::fromStdString(tree_.Bin()), nullptr, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path.toStdString());
    picked_ = k.path;
    QString shown;
    // The first function opens the picker's result, the second acts on a message box if one comes
    // up; run.acted tells whether it did. A box where none is expected fails the check below.
    ModalRun<CDiyMessageBox> run = WhileModal<CDiyMessageBox>(
        [&] {
          window->OnBnClickedAddShare();
          return 0;
        },
        [&](CDiyMessageBox& box) {
          shown = box.Text();
          box.done(IDOK);
        });
    EXPECT_EQ(run.acted, k.box != nullptr);
    if (k.box) {
      EXPECT_EQ(shown, languages_->GetText("MESSAGEBOX", k.box));
    }
    EXPECT_EQ(c.share_list->topLevelItemCount(), k.rows);
  }
  // Of the five tries only the accepted one left a pending change, so a refused folder cannot
  // reach the service with the next OK.
  EXPECT_EQ(c.pending.size(), 1u);
}

TEST_F(PagesTest, DoubleClickOpensTheFolder) {
  PagesUIData ui;
  auto window = Window(&ui);
  UrlRecorder opened;
  // The handler takes file URLs for the whole process, so no file manager opens. It must be unset
  // before opened goes out of scope.
  QDesktopServices::setUrlHandler("file", &opened, "Open");
  picked_ = QString::fromStdString(files_.Path());
  window->OnBnClickedAddShare();
  window->OnShareListDblClk(0);
  window->OnShareListDblClk(5);  // no such row
  QDesktopServices::unsetUrlHandler("file");
  ASSERT_EQ(opened.urls.size(), 1u);
  // One URL from two calls: the row that does not exist opened nothing. The folder is passed with
  // a slash at its end.
  EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(QString::fromStdString(files_.Path() + "/")));
}

TEST_F(PagesTest, AutostartEntryFollowsTheCheckBoxOnOkOnly) {
  PagesUIData ui;
  auto window = Window(&ui);
  Controls& c = window->PageControls();
  window->OnPageGeneral();
  EXPECT_FALSE(c.autostart->isChecked());
  QTest::mouseClick(c.autostart, Qt::LeftButton);
  // An unsaved click shows as ticked when the page is opened again.
  window->OnPageShare();
  window->OnPageGeneral();
  EXPECT_TRUE(c.autostart->isChecked());
  // The click changes the check box only; the entry on disk waits for OK.
  EXPECT_FALSE(HasAutostartEntry());
  window->OnBnClickedOk();
  ASSERT_TRUE(HasAutostartEntry());
  // The program's path stands in quotes with the argument outside them, so a path with spaces
  // stays one word.
  EXPECT_NE(ReadFile(AutostartEntryPath()).find("Exec=\"" + tree_.Bin() + "/Vardel\" autostartup\n"),
            std::string::npos);
  // The entry lies in the test tree's own home folder, so the autostart of the user who runs the
  // tests is left alone.
  EXPECT_EQ(AutostartEntryPath(), tree_.Root() + "/home/.config/autostart/Vardel.desktop");

  // Cancel drops a click; OK after a click removes the entry.
  window->OnPageGeneral();
  QTest::mouseClick(c.autostart, Qt::LeftButton);
  window->OnBnClickedCancel();
  window->OnPageGeneral();
  // The box is ticked again because the dropped click had unticked it and the entry on disk still
  // exists.
  EXPECT_TRUE(c.autostart->isChecked());
  EXPECT_TRUE(HasAutostartEntry());
  QTest::mouseClick(c.autostart, Qt::LeftButton);
  window->OnBnClickedOk();
  EXPECT_FALSE(HasAutostartEntry());
}

// "Settings" of the tray menu shows the window on the page the user left it at; the general
// page reads its values again.
TEST_F(PagesTest, TraySettingsShowsTheSelectedPage) {
  PagesUIData ui;
  ui.account = "user@example.com";
  auto window = Window(&ui);
  Controls& c = window->PageControls();
  // Each handler selects its page directly; the tray command that follows must leave that choice
  // as it is.
  struct Case {
    int page;
    void (CSettingDlg::*handler)();
    QWidget* shown;
  } cases[] = {
      {Controls::kPageGeneral, &CSettingDlg::OnPageGeneral, c.language},
      {Controls::kPageAccount, &CSettingDlg::OnPageAccount, c.switch_account},
      {Controls::kPageTransfer, &CSettingDlg::OnPageTransfer, c.trans_list},
      {Controls::kPageShare, &CSettingDlg::OnPageShare, c.share_list},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.page);
    (window.get()->*k.handler)();
    // Hidden first, so that the window being visible afterwards is the doing of the tray command.
    window->hide();
    window->OnCommand(CSettingDlg::ID_SETTINGS);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(c.selected_page, k.page);
    EXPECT_TRUE(k.shown->isVisibleTo(window.get()));
  }

  PagesUIData fresh_ui;
  auto fresh = Window(&fresh_ui);
  QSignalSpy fresh_work(fresh.get(), &CSettingDlg::PageWorkDone);
  fresh->OnPageGeneral();
  WaitWork(*fresh, fresh_work, "GetAutoTiding");
  EXPECT_FALSE(fresh->PageControls().auto_sort->isChecked());
  {
    // The window is alive and may be asking at this moment, so the value is changed under the
    // lock.
    std::lock_guard guard(fresh_ui.lock);
    fresh_ui.auto_tiding = true;  // switched on elsewhere meanwhile
  }
  // The general page is still the selected one, so showing it asks for the switch again. Without
  // this second request the box would keep the old "off".
  fresh->OnCommand(CSettingDlg::ID_SETTINGS);
  WaitWork(*fresh, fresh_work, "GetAutoTiding", 2);
  EXPECT_TRUE(fresh->PageControls().auto_sort->isChecked());
}

TEST_F(PagesTest, AccountPageShowsTheStoredAccount) {
  // The fake reports the offline status in all cases, so the page goes by the stored account
  // alone. Text that is no mail address counts as not logged in, just like an empty account.
  struct Case {
    std::string account;
    const char* text;
    const char* button;
    bool link;
  } cases[] = {
      {"user@example.com", "SETTING_STATIC_ACCOUNT", "SETTING_BUTTON_SWITCH_ACCOUNT", true},
      {"not-an-address", "SETTING_STATIC_NOTLOGGEDIN", "SETTING_BUTTON_LOGIN", false},
      {"", "SETTING_STATIC_NOTLOGGEDIN", "SETTING_BUTTON_LOGIN", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.account);
    PagesUIData ui;
    ui.account = k.account;
    auto window = Window(&ui);
    window->show();
    QSignalSpy work(window.get(), &CSettingDlg::PageWorkDone);
    window->OnPageAccount();
    WaitWork(*window, work, "GetLogOnInfo");
    Controls& c = window->PageControls();
    QString expected = languages_->GetText("UI", k.text);
    // The label's text and the address are joined without a separator here; any space has to be
    // part of the language file's text.
    if (k.link) expected += QString::fromStdString(k.account);
    EXPECT_EQ(c.account_text->Text(), expected);
    EXPECT_EQ(c.switch_account->GetText(), languages_->GetText("UI", k.button));
    EXPECT_EQ(c.change_password->isVisibleTo(window.get()), k.link);
  }
}

// The change-password link opens the web host's page; without a web host it is greyed and its
// tooltip says why.
TEST_F(PagesTest, ChangePasswordLinkWithoutAddressIsGreyedAndSaysWhy) {
  for (const std::string host : {"https://web.test", ""}) {
    SCOPED_TRACE(host);
    PagesUIData ui;
    ui.account = "user@example.com";
    auto window = Window(&ui, host);
    window->show();
    QSignalSpy work(window.get(), &CSettingDlg::PageWorkDone);
    window->OnPageAccount();
    WaitWork(*window, work, "GetLogOnInfo");
    Controls& c = window->PageControls();
    // A stored account keeps the link visible with and without a web host. Only its enabled state
    // and its tooltip differ.
    ASSERT_TRUE(c.change_password->isVisibleTo(window.get()));
    EXPECT_EQ(c.change_password->isEnabled(), !host.empty());
    EXPECT_EQ(c.change_password->toolTip(),
              host.empty() ? languages_->GetText("TOOLTIP", "TOOLTIP_NOADDRESS") : QString());
    // Without this check a missing text would compare equal to an empty tooltip and the test would
    // pass with no reason shown.
    EXPECT_FALSE(languages_->GetText("TOOLTIP", "TOOLTIP_NOADDRESS").isEmpty());
  }
}

TEST_F(PagesTest, LanguageChangeRedrawsEveryTextInTheNewLanguage) {
  PagesUIData ui;
  auto window = Window(&ui);
  window->show();
  Controls& c = window->PageControls();
  // Taken on the share page. The second picture must be of the same page, or the two would differ
  // for reasons other than the language.
  const QImage chinese = window->grab().toImage();
  EXPECT_EQ(c.share_tip->Text(), languages_->GetText("UI", "SETTING_STATIC_SHARE_TIP"));
  const QString chinese_tip = c.share_tip->Text();

  window->OnPageGeneral();
  // Calls the handler directly with the list index; the same index is what the settings store as
  // "1".
  window->OnCbnSelchangeLanguage(1);
  window->OnPageShare();
  const QImage english = window->grab().toImage();
  EXPECT_NE(english, chinese);
  EXPECT_NE(c.share_tip->Text(), chinese_tip);
  EXPECT_EQ(c.autostart->width(), 220);
  EXPECT_EQ(c.share_list->Header().ColumnTexts(),
            (QStringList{languages_->GetText("UI", "SETTING_LISTBOX_FOLDER"),
                         languages_->GetText("UI", "SETTING_LISTBOX_PATH")}));
  // The header check above reads its expected texts from the same languages object, so it would
  // hold even if nothing had changed. This literal proves that the object itself has switched.
  EXPECT_EQ(languages_->GetText("UI", "SETTING_LISTBOX_PATH"), "Path");
  EXPECT_EQ(config_->GetLanguage(), "1");
  EXPECT_EQ(GetLanguageFile().file_name, "English.vdl");
  EXPECT_TRUE(CurrentSkinFile().endsWith("DuiSkin_english.rcc")) << CurrentSkinFile().toStdString();

  // The same as a window that started in English.
  auto fresh = Window(&ui);
  fresh->show();
  // A pixel comparison with a newly built window catches any text or picture which the change in
  // the running window left in the old language.
  EXPECT_EQ(fresh->grab().toImage(), english);
}

// Answers each message box that run shows, in order, with the next of answers (IDOK once they
// run out), and gives back the boxes' texts (UTF-8). before_answer, when set, runs while a box
// is up.
std::vector<std::string> AnswerBoxes(const std::function<void()>& run, std::vector<int> answers,
                                 const std::function<void()>& before_answer = {}) {
  std::vector<std::string> texts;
  QObject context;  // ends the polling with the run
  // The function refers to itself through a weak pointer only, as a strong one would keep it alive
  // for good. Each queued timer holds a strong copy until it has fired.
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [&, weak = std::weak_ptr(poll)] {
    // Polled on before acting: what before_answer does may open a box of its own.
    if (auto again = weak.lock()) QTimer::singleShot(0, &context, [again] { (*again)(); });
    auto* box = qobject_cast<CDiyMessageBox*>(QApplication::activeModalWidget());
    // A box that has been answered can still be around for a moment while its modal loop ends. The
    // visibility check keeps it from being recorded and answered twice. Other modal windows are
    // left alone.
    if (box == nullptr || !box->isVisible()) return;
    texts.push_back(box->Text().toStdString());
    if (before_answer) before_answer();
    // The box's own text is already in texts, so box number n takes answers[n - 1]. With answers
    // {IDCANCEL} the first box gets IDCANCEL; for the second the size 2 exceeds 1 and it gets
    // IDOK.
    box->done(texts.size() <= answers.size() ? answers[texts.size() - 1] : IDOK);
  };
  // The first poll fires only when run enters an event loop, which a modal box does by itself. A
  // run that waits for a box to come up later has to process events while it waits.
  QTimer::singleShot(0, &context, [poll] { (*poll)(); });
  run();
  return texts;
}

// The general page's move button: the checks before the move, the chosen folder handed to the
// request object, and the box of each of its answers.
TEST_F(PagesTest, MovingTheDataFolderShowsTheBoxOfEachResult) {
  const std::string root = files_.Path();
  const QString data = QString::fromStdString(root + "/Vardel");
  const QString disk = QString::fromStdString(root + "/disk");
  // The user chooses the parent folder and the window appends the data folder's name, so choosing
  // disk asks for disk/Vardel.
  const QString moved = disk + "/Vardel";
  for (const QString& folder : {data, disk}) fs::create_directories(folder.toStdString());
  // The notice comes up only after the checks on the chosen folder have passed; their refusals
  // show one box and send nothing. Choosing root is a conflict because root/Vardel is the data
  // folder itself. Of the answers, 0, 1 and -2 count as moved, -2 with a warning on top; -1, 1223
  // and other values such as 5 leave the old folder in place.
  struct Case {
    const char* name;
    QString chosen;
    int result;                   // the request object's answer
    std::vector<int> answers;     // to the boxes, in order (OK once they run out)
    std::vector<const char*> boxes;
    bool asked;                   // the folder reached the request object
    bool success;                 // the new folder is the data folder now
  } cases[] = {
      {"moved", disk, 0, {}, {"MSGBOX_MOVEFOLDER_NOTICE"}, true, true},
      {"same place found by the request object", disk, 1, {}, {"MSGBOX_MOVEFOLDER_NOTICE"},
       true, true},
      {"moved, the old folder stayed", disk, -2, {},
       {"MSGBOX_MOVEFOLDER_NOTICE", "MSGBOX_MOVEFOLDER_FAILED_DEL"}, true, true},
      {"refused", disk, -1, {}, {"MSGBOX_MOVEFOLDER_NOTICE", "MSGBOX_MOVEFOLDER_FAILED_COPY"},
       true, false},
      {"cancelled", disk, 1223, {}, {"MSGBOX_MOVEFOLDER_NOTICE", "MSGBOX_MOVEFOLDER_CANCELED"},
       true, false},
      {"failed otherwise", disk, 5, {}, {"MSGBOX_MOVEFOLDER_NOTICE", "MSGBOX_MOVEFOLDER_FAILED"},
       true, false},
      {"not confirmed", disk, 0, {IDCANCEL}, {"MSGBOX_MOVEFOLDER_NOTICE"}, false, false},
      {"the current place", QString::fromStdString(root), 0, {}, {"MSGBOX_MOVEFOLDER_CONFLICT"},
       false, false},
      {"inside the data folder", data + "/Photos", 0, {}, {"MSGBOX_MOVEFOLDER_RECURSE"}, false,
       false},
      {"a system folder", "/usr", 0, {}, {"MSGBOX_MOVEFOLDER_FAILED"}, false, false},
      {"nothing chosen", "", 0, {}, {}, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PagesUIData ui;
    ui.shares = {data.toStdString()};
    ui.move_result = k.result;
    auto window = Window(&ui);
    window->SetDataFolder(data);
    QSignalSpy work(window.get(), &CSettingDlg::PageWorkDone);
    window->OnBnClickedCancel();
    WaitWork(*window, work, "GetShare");
    window->show();
    window->OnPageGeneral();
    Controls& c = window->PageControls();
    ASSERT_EQ(c.folder_edit->text(), data);
    picked_ = k.chosen;
    // The fixture's counter runs on across the cases, so it starts afresh for each.
    picks_ = 0;

    // A second click while the first move waits for the user is ignored.
    bool clicked_again = false;
    const std::vector<std::string> texts = AnswerBoxes(
        [&] { QTest::mouseClick(c.move_folder, Qt::LeftButton); }, k.answers, [&] {
          // Only the first box of a case triggers the second click, so that a later result box
          // does not click again.
          if (std::exchange(clicked_again, true)) return;
          // The handler is called directly, since the modal box keeps mouse clicks from the
          // window. Had the call not been ignored, the picker would have opened again and picks_
          // would be 2.
          window->OnBnClickedMoveFolder();
        });

    EXPECT_EQ(picks_, 1);
    std::vector<std::string> expected;
    for (const char* key : k.boxes)
      expected.push_back(languages_->GetText("MESSAGEBOX", key).toStdString());
    EXPECT_EQ(texts, expected);
    // The folder must reach the request object exactly once, or not at all when a check or the
    // user stopped the move.
    EXPECT_EQ(ui.moves, k.asked ? std::vector<std::string>{moved.toStdString()}
                                : std::vector<std::string>{});
    const QString now = k.success ? moved : data;
    EXPECT_EQ(c.folder_edit->text(), now);
    // DataFolder() may end in a separator, which is cut off before comparing.
    EXPECT_EQ(CVDUtil::TrimTrailingBackslash(window->DataFolder()), now);
    // The share list holds the data folder as a row of its own, which has to follow a successful
    // move and stay after a failed one.
    EXPECT_EQ(Column(*c.share_list, 1), std::vector<QString>{now});
    EXPECT_EQ(ui.refreshes, k.success ? 1 : 0);

    // The move is over: the button works again.
    picked_.clear();
    QTest::mouseClick(c.move_folder, Qt::LeftButton);
    EXPECT_EQ(picks_, 2);
  }
}

// OK whose changes the service did not take says so, shows the page again and keeps the changes
// for another OK; nothing is dropped silently.
TEST_F(PagesTest, ChangesTheServiceDidNotTakeAreReportedAndKeptForAnotherTry) {
  PagesUIData ui;
  const QString a = QString::fromStdString(files_ / "a");
  fs::create_directories(a.toStdString());
  // Both kinds of change fail at the same OK, to see that they lead to one message and not to two.
  ui.set_share_result = false;
  ui.auto_tiding_result = -1;
  auto window = Window(&ui);
  window->show();
  Controls& c = window->PageControls();
  QSignalSpy work(window.get(), &CSettingDlg::PageWorkDone);
  picked_ = a;
  window->OnBnClickedAddShare();
  window->OnPageGeneral();
  // The stored value has to arrive before the click, or it would overwrite the tick the user has
  // just made.
  WaitWork(*window, work, "GetAutoTiding");
  QTest::mouseClick(c.auto_sort, Qt::LeftButton);
  ASSERT_TRUE(c.auto_sort->isChecked());

  bool answered = false;
  // The answers to OK come in later, after the handler has returned. The run therefore waits until
  // the box has been seen, which also lets the polling work.
  const std::vector<std::string> texts = AnswerBoxes(
      [&] {
        window->OnBnClickedOk();
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000)) << "no message";
      },
      {}, [&] { answered = true; });
  const QString expected = languages_->GetText("MESSAGEBOX", "MSGBOX_SETTINGS_NOT_SAVED");
  EXPECT_FALSE(expected.isEmpty());
  EXPECT_EQ(texts, std::vector<std::string>{expected.toStdString()}) << "one box for both";
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(Column(*c.share_list, 1), std::vector<QString>{a});
  // The failed addition is still pending and the switch still marked as changed; these are what
  // the next OK sends.
  ASSERT_EQ(c.pending.size(), 1u);
  EXPECT_TRUE(c.auto_sort_toggled);

  // The service is back: the same OK goes through, quietly.
  {
    std::lock_guard guard(ui.lock);
    ui.set_share_result = true;
    ui.auto_tiding_result = 0;
  }
  const std::vector<std::string> none = AnswerBoxes(
      [&] {
        window->OnBnClickedOk();
        // The refused try also ended with PageWorkDone, so the successful one is the second on
        // this spy.
        WaitWork(*window, work, "SetShare", 2);
        WaitWork(*window, work, "SetAutoTiding", 2);
      },
      {});
  EXPECT_TRUE(none.empty());
  // The fake records refused calls too: the first entry is the failed try and the second repeats
  // the same addition.
  ASSERT_EQ(ui.set_share_calls.size(), 2u);
  EXPECT_EQ(ui.set_share_calls[1].add, std::vector<std::string>{a.toStdString()});
  EXPECT_TRUE(ui.auto_tiding);
  EXPECT_TRUE(c.pending.empty());
  EXPECT_FALSE(c.auto_sort_toggled);
  // Once everything is stored OK closes the window, unlike the failed try, after which it was
  // visible.
  EXPECT_FALSE(window->isVisible());
}

// The folder list travels as lines: a folder whose name holds a line break would name other
// folders on the way. It is refused with a message, whether shared or chosen as data folder.
TEST_F(PagesTest, FolderNamesWithALineBreakAreRefusedWithAMessage) {
  const QString data = QString::fromStdString(files_ / "Vardel");
  fs::create_directories(data.toStdString());
  // In the CR LF cases the folder "x\r\n<files>/secret", read line by line, would turn into "x"
  // and the complete path "<files>/secret", a folder the user did not choose. A lone CR and a lone
  // LF are covered too.
  struct Case {
    const char* name;
    std::string folder;
    bool move;  // chosen as the data folder's new place, else added to the shares
  } cases[] = {
      {"shared, CR LF", files_ / ("x\r\n" + files_.Path() + "/secret"), false},
      {"shared, LF", files_ / "x\ny", false},
      {"data folder, CR LF", files_ / ("x\r\n" + files_.Path() + "/secret"), true},
      {"data folder, CR", files_ / "x\ry", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The folders really exist on disk, so the refusal is due to the name and not to a missing
    // folder.
    fs::create_directories(k.folder);
    PagesUIData ui;
    ui.data_folder = data.toStdString();
    auto window = Window(&ui);
    window->SetDataFolder(data);
    window->show();
    Controls& c = window->PageControls();
    // Compared with the count before the try, so the test does not depend on what the list shows
    // at the start.
    const int rows = c.share_list->topLevelItemCount();
    picked_ = QString::fromStdString(k.folder);
    const std::vector<std::string> texts = AnswerBoxes(
        [&] {
          if (k.move) window->OnBnClickedMoveFolder();
          else window->OnBnClickedAddShare();
        },
        {});
    const QString expected = languages_->GetText("MESSAGEBOX", "MSGBOX_PATH_LINEBREAK");
    EXPECT_FALSE(expected.isEmpty());
    EXPECT_EQ(texts, std::vector<std::string>{expected.toStdString()});
    // Neither a move request nor a pending addition may remain, or the name would still travel
    // with a later OK.
    EXPECT_TRUE(ui.moves.empty());
    EXPECT_TRUE(c.pending.empty());
    EXPECT_EQ(c.share_list->topLevelItemCount(), rows);
  }
}

// The media folders the window makes at login lie inside the data folder the service reports,
// joined with "/" whatever system type the service reports.
TEST_F(PagesTest, MediaFoldersAreMadeInsideTheDataFolder) {
  struct Case {
    const char* name;
    std::string data;
    int sys_type;
  } cases[] = {
      {"a PC's service (type 2)", files_ / "USB/Vardel", 2},
      {"a folder of another name", files_ / "MyData", 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::create_directories(k.data);
    PagesUIData ui;
    ui.sys_type = k.sys_type;
    ui.data_folder = k.data;
    std::vector<std::string> expected;
    for (const char* key : {"PICTURE", "MUSIC", "VIDEO", "DOCUMENT"})
      expected.push_back(k.data + "/" + CVDUtil::GetCategoryName(QString(key)).toStdString());
    auto window = Window(&ui);
    // The folders are made in the course of the login and may not be there yet when Window
    // returns, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return std::all_of(expected.begin(), expected.end(),
                             [](const std::string& path) { return fs::is_directory(path); });
        },
        10000));
    // Nothing was made outside the data folder (only its own parents are there).
    for (const auto& entry : fs::recursive_directory_iterator(files_.Path())) {
      const std::string path = entry.path().string();
      // An entry passes if it is the data folder, lies in it or is one of its parents. For
      // "<files>/USB/Vardel" the parent "<files>/USB" passes since the data path starts with
      // "<files>/USB/"; the added slash keeps a mere part of a name such as "<files>/US" from
      // passing.
      EXPECT_TRUE(path.starts_with(k.data) || k.data.starts_with(path + "/")) << path;
    }
    // Both cases use the same temporary folder, so leftovers of the first would count as strays in
    // the second.
    fs::remove_all(files_.Path() + "/USB");
    fs::remove_all(files_.Path() + "/MyData");
  }
}

// The wake-up button tells what came of it: "prepared" only when every wired adapter was set.
TEST_F(PagesTest, WakeUpSaysWhatHappened) {
  const std::string dir = files_.Path();
  // Imitates an adapter's entry in the system's network device folder, with the two things put
  // there: a device entry and a type file.
  auto adapter = [&](const std::string& net, const std::string& name) {
    fs::create_directories(net + "/" + name + "/device");
    WriteFile(net + "/" + name + "/type", "1\n");
  };
  auto script = [&](const std::string& name, const std::string& body) {
    const std::string path = dir + "/" + name;
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  };
  // This folder exists but holds no adapter, unlike missing, which cannot be listed at all. Both
  // must lead to the same message.
  fs::create_directories(dir + "/none");
  adapter(dir + "/one", "enp2s0");
  adapter(dir + "/two", "enp1s0");
  adapter(dir + "/two", "enp2s0");
  const std::string ethtool = script("ethtool", "exit 0");
  // NetworkManager manages enp1s0 but cannot change its profile.
  const std::string nmcli = script("nmcli",
                                   "case \"$*\" in\n"
                                   "  *'device show enp1s0') printf '100\\nWired one\\n';;\n"
                                   "  *'connection modify'*) exit 1;;\n"
                                   "  *) printf '10\\n--\\n';;\n"
                                   "esac");
  // One path that does not exist stands for an absent nmcli, an absent ethtool and an absent
  // adapter folder.
  const std::string missing = dir + "/missing";
  struct Case {
    const char* name;
    std::string net;
    std::string nmcli, ethtool;
    ElevatedResult prompt;
    const char* key;
    const char* adapters;  // named after the text; empty: none
  } cases[] = {
      {"prepared", dir + "/one", missing, ethtool, ElevatedResult::kDone,
       "MSGBOX_WAKEUP_NOTICE", ""},
      {"no wired adapter", dir + "/none", missing, ethtool, ElevatedResult::kDone,
       "MSGBOX_WAKEUP_NOADAPTER", ""},
      {"adapters not listed", missing, missing, ethtool, ElevatedResult::kDone,
       "MSGBOX_WAKEUP_NOADAPTER", ""},
      {"neither NetworkManager nor ethtool", dir + "/one", missing, missing, ElevatedResult::kDone,
       "MSGBOX_WAKEUP_NOTOOL", ""},
      {"prompt refused", dir + "/one", missing, ethtool, ElevatedResult::kRefused,
       "MSGBOX_WAKEUP_FAILED", "enp2s0"},
      {"one of two set", dir + "/two", nmcli, ethtool, ElevatedResult::kDone,
       "MSGBOX_WAKEUP_FAILED", "enp1s0"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Must come before Window, which hands the tools over when it builds the window.
    wake_tools_ = {k.nmcli, k.ethtool, k.net};
    platform_.elevated_runner->result = k.prompt;
    PagesUIData ui;
    auto window = Window(&ui);
    window->show();
    window->OnPageAccount();
    const std::vector<std::string> texts = AnswerBoxes(
        [&] {
          QSignalSpy work(window.get(), &CSettingDlg::PageWorkDone);
          QTest::mouseClick(window->PageControls().wake_up, Qt::LeftButton);
          WaitWork(*window, work, "SetWakeOnLan");
        },
        {});
    QString expected = languages_->GetText("MESSAGEBOX", k.key);
    ASSERT_FALSE(expected.isEmpty());
    // The failed adapter follows the text after a space; the other messages stand alone.
    if (*k.adapters) expected += QStringLiteral(" ") + k.adapters;
    EXPECT_EQ(texts, std::vector<std::string>{expected.toStdString()});
  }
}

// The pages against a real VardelClient in its own tree, logged on at a stand-in device server.
TEST_F(PagesTest, SharePageAndPhotoSortingReachTheRealService) {
  InstallTree service_tree;
  FakeDeviceServer server{"127.0.0.1"};
  // The link settings are shared by the whole process. They are put back at the end so that other
  // tests do not talk to this service's ports.
  const LinkSettings saved = GetLinkSettings();
  const int gui_port = FreeTcpPort();
  GuiServiceRun service = StartServiceForGui(service_tree, server.Port(), gui_port, "out");
  ASSERT_NE(service.port, 0) << service.process->Output();
  const int port = service.port;
  GetLinkSettings().service_port = static_cast<uint16_t>(port);
  GetLinkSettings().gui_port = static_cast<uint16_t>(gui_port);
  GetLinkSettings().request_recv_timeout = 10s;
  // An hour keeps the periodic check from running during the test.
  GetLinkSettings().network_check_interval = std::chrono::hours(1);
  {
    // This scope ends the client's side before the settings are restored and the service is
    // stopped.
    CUIData ui;
    LoginRecord record{"user@example.com", "secret", true, false};
    ASSERT_EQ(ui.LogOn(record, true), 0);
    // LogOn returning 0 does not yet mean online; that status comes later and is waited for before
    // the window starts.
    ASSERT_TRUE(WaitFor([&] { return ui.GetLogOnStatus() == LOGIN_STATUS_ONLINE; }, 20s));
    for (const char* sub : {"a", "b", "c"}) fs::create_directories(files_ / sub);
    const QString a = QString::fromStdString(files_ / "a");
    const QString b = QString::fromStdString(files_ / "b");
    const QString c_folder = QString::fromStdString(files_ / "c");

    auto window = Window(&ui);
    QSignalSpy work(window.get(), &CSettingDlg::PageWorkDone);
    Controls& c = window->PageControls();
    int reloads = 0;
    // Cancel makes the window fetch the list from the service, so the result shows what is stored
    // there and not what the page had in memory. The counter rises with each reload because
    // WaitWork counts from the spy's start.
    auto reload = [&] {
      window->OnBnClickedCancel();
      WaitWork(*window, work, "GetShare", ++reloads);
      return Column(*c.share_list, 1);
    };
    // The service may have shares of its own from the start, so later lists are compared with this
    // one.
    const std::vector<QString> before = reload();

    // Add a and b, apply; the service keeps both.
    for (const QString& folder : {a, b}) {
      picked_ = folder;
      window->OnBnClickedAddShare();
    }
    window->OnBnClickedOk();
    WaitWork(*window, work, "SetShare");
    std::vector<QString> expected = before;
    expected.push_back(a);
    expected.push_back(b);
    // The new folders follow the existing ones in the order they were added.
    EXPECT_EQ(reload(), expected);

    // Add c and cancel: the service's list stays.
    picked_ = c_folder;
    window->OnBnClickedAddShare();
    EXPECT_EQ(reload(), expected);

    // Remove a, apply.
    SelectRows(*c.share_list, {a});
    window->OnBnClickedDeleteShare();
    window->OnBnClickedOk();
    WaitWork(*window, work, "SetShare", 2);
    expected.erase(std::find(expected.begin(), expected.end(), a));
    EXPECT_EQ(reload(), expected);

    // The photo-sorting switch: off as shipped, on after a click and OK.
    window->OnPageGeneral();
    // The stored value must be in before the click, or its late arrival would undo the tick.
    WaitWork(*window, work, "GetAutoTiding");
    EXPECT_FALSE(c.auto_sort->isChecked());
    QTest::mouseClick(c.auto_sort, Qt::LeftButton);
    window->OnBnClickedOk();
    // Every OK sends the switch: this is the third.
    WaitWork(*window, work, "SetAutoTiding", 3);
    bool on = false;
    // Asks the service directly instead of reading the check box, and repeats until the value has
    // arrived there.
    EXPECT_TRUE(WaitFor([&] { return ui.GetAutoTiding(on) == 0 && on; }, 20s))
        << service.process->Output();
    window.reset();
  }
  GetLinkSettings() = saved;
  service.process->Signal(SIGTERM);
  // The service has to end by itself on SIGTERM with exit code 0; its output is printed if it does
  // not.
  EXPECT_EQ(service.process->Wait(30s), 0) << service.process->Output();
}

}  // namespace


#include "setting_dlg_pages_test.moc"
