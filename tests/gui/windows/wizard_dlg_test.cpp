// The first-run wizard: its steps in the three languages, the data folder and the shares it
// hands over, the folders it refuses, and the first start against a real VardelClient (the
// wizard finished, and closed three times before the default set-up).
#include "gui/link/null_ui_data.h"
#include "gui/windows/wizard_dlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "gui/app/languages.h"
#include "gui/app/vd_config.h"
#include "gui/app/vd_util.h"
#include "gui/link/link_settings.h"
#include "gui/link/ui_data.h"
#include "gui/widgets/color_button.h"
#include "gui/widgets/diy_message_box.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/folder_list.h"
#include "gui/widgets/link_button.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/setting_dlg.h"
#include "tests/gui/app/app_tree.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_device_server.h"
#include "tests/support/gui/fake_gui_platform.h"
#include "tests/support/gui/fake_tray_shell.h"
#include "tests/support/gui/while_modal.h"
#include "tests/support/gui_service.h"
#include "tests/support/install_tree.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Records what the wizard hands over; the rest answers nothing.
class WizardUIData final : public NullUIData {
 public:
  bool SetShare(const std::vector<std::string>* add,
                const std::vector<std::string>* remove) override {
    std::lock_guard guard(lock);
    calls.push_back("SetShare");
    shares = add ? *add : std::vector<std::string>{"(null)"};
    removed_list = remove != nullptr;
    return take_shares;
  }
  int GetLogOnStatus() override { return LOGIN_STATUS_OFFLINE; }
  int GetTransState() override { return TRANS_STATE_NO_MOBILE; }
  int SetDefShare(const std::string& folder) override {
    std::lock_guard guard(lock);
    calls.push_back("SetDefShare");
    data_folder = folder;
    return 0;
  }

  std::mutex lock;
  std::vector<std::string> calls;
  std::string data_folder;
  std::vector<std::string> shares;
  bool removed_list = false;
  bool take_shares = true;
};

class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTree::WriteDefaults(tree_.Conf(), "[vd_config]\nRemPass=true\nLanguage=1\n");
    for (const char* file : {"ChineseSimplified.vdl", "English.vdl", "ChineseTrad.vdl"})
      fs::copy_file(fs::path(VARDEL_SOURCE_DIR) / "resources" / file,
                    fs::path(tree_.Conf()) / file);
    CVDUtil::SetProgramPath(tree_.Bin() + "/Vardel");
    home_ = files_.Path() + "/home";
    fs::create_directories(home_);
    tree_.SetEnv("HOME", home_);
    UseLanguage(1);
  }
  void TearDown() override { CVDUtil::SetProgramPath(""); }

  void UseLanguage(int language) {
    languages_.reset();
    GetLanguageFile() = MakeLanguageFile(language, std::to_string(language));
    languages_ = std::make_unique<CLanguages>();
  }
  QString Ui(const char* key) const { return languages_->GetText("UI", key); }

  std::unique_ptr<CWizardDlg> Wizard(IUIData* ui) {
    auto wizard = std::make_unique<CWizardDlg>(languages_.get(), ui);
    wizard->SetFolderPicker([this](const QString& title) {
      titles_.push_back(title);
      return picked_;
    });
    wizard->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(wizard.get()));
    return wizard;
  }
  static QAbstractButton* Button(CWizardDlg& w, int id) {
    return w.findChild<QAbstractButton*>(QString::number(id));
  }
  static QWidget* Control(CWizardDlg& w, int id) {
    return w.findChild<QWidget*>(QString::number(id));
  }
  // The ids of the shown controls among the wizard's own.
  static std::set<int> Shown(CWizardDlg& w) {
    std::set<int> shown;
    for (int id : {1036, 1145, 1146, 1143, 1025, 1028, 1029, 1033, 1034, 1035, 1039, 1076,
                   1064, 1030, 1038, 1142})
      if (Control(w, id) != nullptr && Control(w, id)->isVisible()) shown.insert(id);
    return shown;
  }
  static QStringList Paths(CWizardDlg& w) {
    QStringList paths;
    for (int row = 0; row < w.FolderList()->topLevelItemCount(); ++row)
      paths << w.FolderList()->topLevelItem(row)->text(1);
    return paths;
  }
  // Runs what clicks a button and answers the message boxes it opens; their texts.
  static std::vector<QString> Boxes(const std::function<void()>& run) {
    std::vector<QString> texts;
    QObject context;
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [&, weak = std::weak_ptr(poll)] {
      if (auto again = weak.lock()) QTimer::singleShot(0, &context, [again] { (*again)(); });
      auto* box = qobject_cast<CDiyMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      texts.push_back(box->Text());
      box->done(IDOK);
    };
    QTimer::singleShot(0, &context, [poll] { (*poll)(); });
    run();
    return texts;
  }

  AppTree tree_;
  TempDir files_;
  std::string home_;
  FakeGuiPlatform platform_;
  std::unique_ptr<CLanguages> languages_;
  QString picked_;
  QStringList titles_;
};

}  // namespace

// Every step shows its own controls and the texts of the language; Next and Back move between
// them, and the data folder is the list's first row once, however often step 2 is entered.
TEST_F(WizardTest, StepsControlsAndTextsInThreeLanguages) {
  const std::set<int> step1 = {1036, 1145, 1146, 1143, 1025, 1028, 1029, 1142};
  const std::set<int> step2 = {1036, 1029, 1033, 1034, 1035, 1039, 1142};
  const std::set<int> step3 = {1036, 1039, 1076, 1064, 1030, 1142};
  for (int language : {0, 1, 2}) {
    SCOPED_TRACE(language);
    UseLanguage(language);
    WizardUIData ui;
    auto w = Wizard(&ui);
    QTest::qWait(0);
    w->repaint();
    const QString data = QString::fromStdString(home_ + "/Vardel");
    EXPECT_EQ(Shown(*w), step1);
    EXPECT_EQ(w->size(), QSize(717, 466));
    EXPECT_EQ(w->findChild<CDiyStatic*>("1036")->Text(), Ui("WIZARD_STATIC_TITLESTEP1"));
    EXPECT_EQ(w->findChild<CDiyStatic*>("1143")->Text(),
              Ui("WIZARD_STATIC_FLODER1") + data + Ui("WIZARD_STATIC_FLODER2"));
    EXPECT_EQ(w->findChild<QLineEdit*>("1025")->text(), data);
    EXPECT_EQ(static_cast<CColorButton*>(Button(*w, 1145))->GetText(), Ui("WIZARD_RADIO_DEF"));
    EXPECT_EQ(static_cast<CColorButton*>(Button(*w, 1146))->GetText(), Ui("WIZARD_RADIO_USER"));
    EXPECT_TRUE(Button(*w, 1145)->isChecked());
    EXPECT_EQ(static_cast<CColorButton*>(Button(*w, 1029))->GetText(), Ui("WIZARD_BUTTON_NEXT"));
    EXPECT_FALSE(Ui("WIZARD_BUTTON_NEXT").isEmpty());

    Button(*w, 1029)->click();
    EXPECT_EQ(w->Step(), 2);
    EXPECT_EQ(Shown(*w), step2);
    EXPECT_EQ(w->findChild<CDiyStatic*>("1036")->Text(), Ui("WIZARD_STATIC_TITLESTEP2"));
    EXPECT_EQ(w->FolderList()->Header().ColumnTexts(),
              QStringList({Ui("WIZARD_LISTBOX_FOLDER"), Ui("WIZARD_LISTBOX_PATH")}));
    EXPECT_EQ(Paths(*w), QStringList{data});
    EXPECT_FALSE(Button(*w, 1035)->isEnabled());

    Button(*w, 1039)->click();
    EXPECT_EQ(Shown(*w), step1);
    Button(*w, 1029)->click();
    EXPECT_EQ(Paths(*w), QStringList{data}) << "entered twice, listed once";
    Button(*w, 1029)->click();
    EXPECT_EQ(w->Step(), 3);
    EXPECT_EQ(Shown(*w), step3);
    EXPECT_EQ(w->findChild<CDiyStatic*>("1036")->Text(), Ui("WIZARD_STATIC_TITLESTEP3"));
    EXPECT_EQ(w->findChild<CDiyStatic*>("1076")->Text(), Ui("WIZARD_STATIC2"));
    EXPECT_EQ(static_cast<CColorButton*>(Button(*w, 1030))->GetText(),
              Ui("WIZARD_BUTTON_FINISH"));
    EXPECT_EQ(w->findChild<CLinkButtonCtrl*>("1064")->Tail(), Ui("WIZARD_MFCLINK2"));
    EXPECT_EQ(platform_.registry->values[QStringLiteral("SetupWizard")], 1u)
        << "written when the wizard opens";
  }
}

// The step title stands in one place in every step: its first line of ink starts at the same
// height, in each language.
TEST_F(WizardTest, TheTitleKeepsItsPlaceThroughTheSteps) {
  // The first row of dark pixels between the caption band and the list of step 2, right of
  // the picture column.
  const auto title_top = [](CWizardDlg& w) {
    const QImage image = w.grab().toImage();
    for (int y = 41; y < 112; ++y)
      for (int x = 230; x < 692; ++x)
        if (qGray(image.pixel(x, y)) < 0x80) return y;
    return -1;
  };
  for (int language : {0, 1, 2}) {
    SCOPED_TRACE(language);
    UseLanguage(language);
    WizardUIData ui;
    auto w = Wizard(&ui);
    std::vector<int> tops = {title_top(*w)};
    Button(*w, 1029)->click();
    tops.push_back(title_top(*w));
    Button(*w, 1029)->click();
    tops.push_back(title_top(*w));
    ASSERT_GT(tops[0], 41);
    EXPECT_EQ(tops, std::vector<int>(3, tops[0]));
  }
}

// Browse works only with "own folder"; the own folder gets exactly one "/Vardel"; Finish hands
// over the data folder and the added shares; the default radio brings the default back.
TEST_F(WizardTest, FinishSendsTheDataFolderAndTheAddedShares) {
  const std::string root = files_.Path();
  for (const char* sub : {"disk", "a", "b"}) fs::create_directories(root + "/" + sub);
  struct Case {
    const char* name;
    bool own;
    std::vector<std::string> shares;
    std::string data;
  } cases[] = {
      {"default, no shares", false, {}, home_ + "/Vardel"},
      {"own folder, two shares", true, {root + "/a", root + "/b"}, root + "/disk/Vardel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WizardUIData ui;
    auto w = Wizard(&ui);
    EXPECT_FALSE(Button(*w, 1028)->isEnabled());
    if (c.own) {
      Button(*w, 1146)->click();
      EXPECT_TRUE(Button(*w, 1028)->isEnabled());
      picked_ = QString::fromStdString(root + "/disk/");
      Button(*w, 1028)->click();
      EXPECT_EQ(titles_.back(), languages_->GetText("OTHER", "OTHER_SELECT_DEFAULTFLODER"));
      EXPECT_EQ(w->findChild<QLineEdit*>("1025")->text().toStdString(), c.data);
    }
    Button(*w, 1029)->click();
    for (const std::string& share : c.shares) {
      picked_ = QString::fromStdString(share);
      Button(*w, 1034)->click();
    }
    // The same folder again: said so, and listed once.
    if (!c.shares.empty()) {
      picked_ = QString::fromStdString(c.shares[0]);
      const auto texts = Boxes([&] { Button(*w, 1034)->click(); });
      EXPECT_EQ(texts, std::vector<QString>{
                           languages_->GetText("MESSAGEBOX", "MSGBOX_SHARESAMEFOLDER")});
    }
    // A system folder is refused without a word.
    picked_ = QStringLiteral("/usr");
    EXPECT_TRUE(Boxes([&] { Button(*w, 1034)->click(); }).empty());
    EXPECT_EQ(Paths(*w).size(), static_cast<qsizetype>(1 + c.shares.size()));

    Button(*w, 1029)->click();
    QSignalSpy finished(w.get(), &QDialog::finished);
    Button(*w, 1030)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 10000));
    EXPECT_EQ(finished[0][0].toInt(), IDOK);
    std::lock_guard guard(ui.lock);
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"SetDefShare", "SetShare"}));
    EXPECT_EQ(ui.data_folder, c.data);
    EXPECT_EQ(ui.shares, c.shares);
    EXPECT_FALSE(ui.removed_list);
  }
}

// Deleting rows takes them from what Finish sends; the data folder's own row stays; closing the
// wizard sends nothing.
TEST_F(WizardTest, DeleteAndCloseSendNothingOfWhatWasRemoved) {
  const std::string root = files_.Path();
  for (const char* sub : {"a", "b", "c"}) fs::create_directories(root + "/" + sub);
  WizardUIData ui;
  auto w = Wizard(&ui);
  Button(*w, 1029)->click();
  for (const char* sub : {"a", "b", "c"}) {
    picked_ = QString::fromStdString(root + "/" + sub);
    Button(*w, 1034)->click();
  }
  CVDListCtrl* list = w->FolderList();
  list->clearSelection();
  list->topLevelItem(1)->setSelected(true);
  list->topLevelItem(2)->setSelected(true);
  EXPECT_TRUE(Button(*w, 1035)->isEnabled());
  Button(*w, 1035)->click();
  EXPECT_EQ(Paths(*w), QStringList({QString::fromStdString(home_ + "/Vardel"),
                                    QString::fromStdString(root + "/c")}));
  EXPECT_EQ(w->AddedFolders(), std::vector<std::string>{root + "/c"});
  list->clearSelection();
  list->topLevelItem(0)->setSelected(true);
  EXPECT_FALSE(Button(*w, 1035)->isEnabled()) << "the data folder's row stays";

  QSignalSpy finished(w.get(), &QDialog::finished);
  w->CloseButton()->click();
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished[0][0].toInt(), IDCANCEL);
  QTest::qWait(0);
  std::lock_guard guard(ui.lock);
  EXPECT_TRUE(ui.calls.empty());
}

// The list is what Finish sends, each folder once: Back and Next keep the added folders, the
// first row follows the data folder (also where it was added as a share), a folder added again
// is said to be listed.
TEST_F(WizardTest, BackAndNextKeepOneList) {
  const std::string root = files_.Path();
  for (const char* sub : {"a", "b", "own", "own/Vardel"}) fs::create_directories(root + "/" + sub);
  const QString a = QString::fromStdString(root + "/a");
  const QString b = QString::fromStdString(root + "/b");
  const QString own_data = QString::fromStdString(root + "/own/Vardel");
  WizardUIData ui;
  auto w = Wizard(&ui);
  Button(*w, 1029)->click();
  for (const QString& share : {a, b, own_data}) {
    picked_ = share;
    Button(*w, 1034)->click();
  }
  Button(*w, 1039)->click();
  Button(*w, 1029)->click();
  const QString data = QString::fromStdString(home_ + "/Vardel");
  EXPECT_EQ(Paths(*w), QStringList({data, a, b, own_data}));
  picked_ = a;
  EXPECT_EQ(Boxes([&] { Button(*w, 1034)->click(); }),
            std::vector<QString>{languages_->GetText("MESSAGEBOX", "MSGBOX_SHARESAMEFOLDER")});
  EXPECT_EQ(Paths(*w).size(), 4);

  // The data folder becomes one of the shares: listed once, as the data folder.
  Button(*w, 1039)->click();
  Button(*w, 1146)->click();
  picked_ = QString::fromStdString(root + "/own");
  Button(*w, 1028)->click();
  Button(*w, 1029)->click();
  EXPECT_EQ(Paths(*w), QStringList({own_data, a, b}));
  EXPECT_FALSE(Button(*w, 1035)->isEnabled());

  Button(*w, 1029)->click();
  QSignalSpy finished(w.get(), &QDialog::finished);
  Button(*w, 1030)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 10000));
  std::lock_guard guard(ui.lock);
  EXPECT_EQ(ui.data_folder, own_data.toStdString());
  EXPECT_EQ(ui.shares, (std::vector<std::string>{a.toStdString(), b.toStdString()}));
}

// A share list the service refuses is said, and the wizard goes back to the list; Finish again
// ends it once the service takes the list.
TEST_F(WizardTest, RefusedShareListIsSaidAndTheListStays) {
  const std::string root = files_.Path();
  fs::create_directories(root + "/a");
  WizardUIData ui;
  ui.take_shares = false;
  auto w = Wizard(&ui);
  Button(*w, 1029)->click();
  picked_ = QString::fromStdString(root + "/a");
  Button(*w, 1034)->click();
  Button(*w, 1029)->click();
  QSignalSpy refused(w.get(), &CWizardDlg::FinishRefused);
  QSignalSpy finished(w.get(), &QDialog::finished);
  const auto texts = Boxes([&] {
    Button(*w, 1030)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused.count() == 1; }, 10000));
  });
  EXPECT_EQ(texts, std::vector<QString>{
                       languages_->GetText("MESSAGEBOX", "MSGBOX_WIZARD_NOT_SAVED")});
  // The text names the wizard's own button (it has no OK), in each language.
  for (const char* file : {"ChineseSimplified.vdl", "English.vdl", "ChineseTrad.vdl"}) {
    const QString path = QString(VARDEL_SOURCE_DIR) + "/resources/" + file;
    const QString text = ReadIniString("MESSAGEBOX", "MSGBOX_WIZARD_NOT_SAVED", path);
    const QString finish = ReadIniString("UI", "WIZARD_BUTTON_FINISH", path);
    ASSERT_FALSE(finish.isEmpty()) << file;
    EXPECT_TRUE(text.contains(finish)) << file << ": " << text.toStdString();
  }
  EXPECT_EQ(finished.count(), 0);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->Step(), 2);
  EXPECT_EQ(Paths(*w).size(), 2);

  {
    std::lock_guard guard(ui.lock);
    ui.take_shares = true;
  }
  Button(*w, 1029)->click();
  Button(*w, 1030)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 10000));
  EXPECT_EQ(finished[0][0].toInt(), IDOK);
  std::lock_guard guard(ui.lock);
  EXPECT_EQ(ui.shares, std::vector<std::string>{root + "/a"});
}

// A data folder in a system folder or in the installation is refused at once; a place that is
// gone by Finish is refused there, and the wizard stays on step 3.
TEST_F(WizardTest, RefusedDataFolders) {
  const std::string root = files_.Path();
  fs::create_directories(root + "/gone");
  struct Case {
    const char* name;
    std::string picked;
    const char* key;
  } cases[] = {
      {"system folder", "/etc", "MSGBOX_WIZARD_SYSTEMFOLDER"},
      {"installation", tree_.Root() + "/conf", "MSGBOX_WIZARD_SYSTEMFOLDER"},
      {"line break", root + "/a\nb", "MSGBOX_PATH_LINEBREAK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WizardUIData ui;
    auto w = Wizard(&ui);
    Button(*w, 1146)->click();
    picked_ = QString::fromStdString(c.picked);
    const auto texts = Boxes([&] { Button(*w, 1028)->click(); });
    EXPECT_EQ(texts, std::vector<QString>{languages_->GetText("MESSAGEBOX", c.key)});
    EXPECT_EQ(w->findChild<QLineEdit*>("1025")->text().toStdString(), home_ + "/Vardel");
  }

  WizardUIData ui;
  auto w = Wizard(&ui);
  Button(*w, 1146)->click();
  picked_ = QString::fromStdString(root + "/gone");
  Button(*w, 1028)->click();
  Button(*w, 1029)->click();
  Button(*w, 1029)->click();
  fs::remove(root + "/gone");  // the disk went away
  QSignalSpy refused(w.get(), &CWizardDlg::FinishRefused);
  const auto texts = Boxes([&] { Button(*w, 1030)->click(); });
  EXPECT_EQ(texts,
            std::vector<QString>{languages_->GetText("MESSAGEBOX", "MSGBOX_NO_DISK_SPACE")});
  EXPECT_EQ(refused.count(), 1);
  EXPECT_EQ(w->Step(), 3);
  EXPECT_TRUE(w->isVisible());
  std::lock_guard guard(ui.lock);
  EXPECT_TRUE(ui.calls.empty());
}

// A language change while the wizard is open changes its buttons at the next paint, not the
// step title.
TEST_F(WizardTest, LanguageChangeRenamesButtonsAtTheNextPaint) {
  WizardUIData ui;
  auto w = Wizard(&ui);
  w->repaint();
  const QString title = w->findChild<CDiyStatic*>("1036")->Text();
  const QString english_next = Ui("WIZARD_BUTTON_NEXT");
  GetLanguageFile() = MakeLanguageFile(0, "0");
  languages_->SetLanguage(0);
  const QString chinese_next = languages_->GetText("UI", "WIZARD_BUTTON_NEXT");
  ASSERT_NE(chinese_next, english_next);
  EXPECT_EQ(static_cast<CColorButton*>(Button(*w, 1029))->GetText(), english_next);
  w->repaint();
  EXPECT_EQ(static_cast<CColorButton*>(Button(*w, 1029))->GetText(), chinese_next);
  EXPECT_EQ(w->findChild<CDiyStatic*>("1036")->Text(), title);
}

// The first start against a real VardelClient: with no data folder the wizard comes; what it
// chose is what the service holds. Closed three times, the default set-up of ~/Vardel follows.
TEST_F(WizardTest, FirstStartAgainstTheRealService) {
  const std::string root = files_.Path();
  fs::create_directories(root + "/own");
  fs::create_directories(root + "/shared");
  for (bool finish : {true, false}) {
    SCOPED_TRACE(finish ? "finished" : "closed three times");
    InstallTree service_tree;
    FakeDeviceServer server{"127.0.0.1"};
    const LinkSettings saved = GetLinkSettings();
    const int gui_port = FreeTcpPort();
    GuiServiceRun service = StartServiceForGui(service_tree, server.Port(), gui_port, "out");
    ASSERT_NE(service.port, 0) << service.process->Output();
    GetLinkSettings().service_port = static_cast<uint16_t>(service.port);
    GetLinkSettings().gui_port = static_cast<uint16_t>(gui_port);
    GetLinkSettings().request_recv_timeout = 10s;
    GetLinkSettings().network_check_interval = std::chrono::hours(1);
    platform_.service_manager->SetEnabled("Vardel");
    platform_.service_manager->SetActive("Vardel");
    {
      CUIData ui;
      CVDConfig config;
      FakeTrayShell tray;
      SettingDlgServices services;
      services.languages = languages_.get();
      services.ui_data = &ui;
      services.config = &config;
      services.tray_shell = &tray;
      services.times.status_poll = 1h;
      services.times.connect_tick = 1h;
      services.times.tray_animation = 1h;
      services.process_exit = [] { FAIL() << "the process would end"; };
      CSettingDlg window(services);
      window.SetFolderPicker([&](const QString& title) {
        return title == languages_->GetText("OTHER", "OTHER_SELECT_DEFAULTFLODER")
                   ? QString::fromStdString(root + "/own")
                   : QString::fromStdString(root + "/shared");
      });
      QSignalSpy started(&window, &CSettingDlg::StartLogin);
      int wizards = 0;
      bool finish_now = finish;
      QObject context;
      auto poll = std::make_shared<std::function<void()>>();
      // Answers each wizard as it comes: finish it with an own folder and a share, or close it.
      *poll = [&, weak = std::weak_ptr(poll)] {
        if (auto again = weak.lock()) QTimer::singleShot(5, &context, [again] { (*again)(); });
        auto* w = qobject_cast<CWizardDlg*>(QApplication::activeModalWidget());
        if (w == nullptr || !w->isVisible() || w->property("answered").toBool()) return;
        w->setProperty("answered", true);
        ++wizards;
        if (!finish_now) {
          w->CloseButton()->click();
          return;
        }
        Button(*w, 1146)->click();
        Button(*w, 1028)->click();
        Button(*w, 1029)->click();
        Button(*w, 1034)->click();
        Button(*w, 1029)->click();
        Button(*w, 1030)->click();
      };
      QTimer::singleShot(0, &context, [poll] { (*poll)(); });
      window.OnInitDialog();
      ASSERT_TRUE(QTest::qWaitFor([&] { return started.count() > 0; }, 30000));
      EXPECT_EQ(wizards, finish ? 1 : 3);
      const std::string data = finish ? root + "/own/Vardel" : home_ + "/Vardel";
      // The service holds the data folder (the default one once the login's set-up ran).
      QString held;
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            CUIData fresh;
            held.clear();
            fresh.GetDefShare(held, false);
            return held.toStdString() == data;
          },
          30000))
          << held.toStdString();
      EXPECT_TRUE(fs::is_directory(data));
      if (finish) {
        std::string rows;
        auto stored = [&] {
          rows.clear();
          return RunProgram({"/usr/bin/sqlite3", "-batch", "-cmd", ".timeout 10000",
                             service_tree.Db(), "select path from vd_share"},
                            {"PATH=/usr/bin:/bin"}, &rows) == 0 &&
                 rows.find(root + "/shared") != std::string::npos;
        };
        EXPECT_TRUE(QTest::qWaitFor(stored, 20000)) << rows;
      }
    }
    GetLinkSettings() = saved;
    service.process->Signal(SIGTERM);
    EXPECT_EQ(service.process->Wait(30s), 0) << service.process->Output();
  }
}
