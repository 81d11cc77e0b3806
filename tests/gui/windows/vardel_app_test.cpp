// The application object: the wait for the service, the start-at-logon flag, a whole first
// start inside the test process, a second start, and the main window's frame.
#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "common/instance_names.h"
#include "gui/app/gui_platform.h"
#include "gui/app/vd_config.h"
#include "gui/widgets/diy_menu.h"
#include "gui/widgets/png_resources.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/setting_dlg.h"
#include "gui/windows/single_instance.h"
#include "gui/windows/vardel_app.h"
#include "tests/gui/app/app_tree.h"
#include "tests/gui/sync/fake_sync_programs.h"
#include "tests/support/fake_platform.h"
#include "tests/support/gui/fake_languages.h"
#include "tests/support/gui/fake_tray_shell.h"

using std::chrono::milliseconds;

namespace {

// Records which programs were ended by name.
class RecordingProcessTable : public ProcessTable {
 public:
  bool IsRunning(const std::string&) override { return false; }
  bool Kill(const std::string& name) override {
    std::lock_guard guard(lock_);
    killed_.push_back(name);
    return true;
  }
  std::vector<std::string> Killed() {
    std::lock_guard guard(lock_);
    return killed_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> killed_;
};

// Synchronisation programs as an earlier run left them: our edge still runs.
struct SyncLeftovers {
  SyncLeftovers() {
    programs->net = true;
    CSyncLogic::SetPrograms(programs);
  }
  ~SyncLeftovers() { CSyncLogic::SetPrograms(nullptr); }
  std::shared_ptr<FakePrograms> programs = std::make_shared<FakePrograms>();
};

class FakeProcesses {
 public:
  FakeProcesses() {
    GuiPlatform layers;
    layers.process_table = table;
    layers.service_manager = service_manager;
    SetGuiPlatform(layers);
    service_manager->SetEnabled("Vardel");
    service_manager->SetActive("Vardel");
  }
  ~FakeProcesses() { SetGuiPlatform({}); }
  std::shared_ptr<RecordingProcessTable> table = std::make_shared<RecordingProcessTable>();
  std::shared_ptr<FakeServiceManager> service_manager = std::make_shared<FakeServiceManager>();
};

std::string CfgWith(const std::string& lines) { return "[vd_config]\n" + lines; }

}  // namespace

TEST(VardelApp, WaitsForTheServiceAtMost32Tests) {
  GuiStartTimes times;
  times.service_poll = milliseconds(1000);
  times.service_settle = milliseconds(5000);
  struct Case {
    const char* what;
    int runs_from;  // the service runs from this test on; 0: never
    int tests;
    int polls;      // sleeps of service_poll
  };
  const Case cases[] = {
      {"running at once", 1, 1, 0},
      {"comes up at the third test", 3, 3, 2},
      {"comes up at the last test", 32, 32, 31},
      {"never comes", 0, 32, 31},
  };
  for (const Case& c : cases) {
    int tested = 0, polls = 0, settles = 0;
    std::vector<milliseconds> order;
    int made = WaitForService(
        times, [&] { return ++tested >= c.runs_from && c.runs_from > 0; },
        [&](milliseconds pause) { order.push_back(pause); });
    for (milliseconds pause : order) (pause == times.service_poll ? polls : settles)++;
    EXPECT_EQ(made, c.tests) << c.what;
    EXPECT_EQ(tested, c.tests) << c.what;
    EXPECT_EQ(polls, c.polls) << c.what;
    EXPECT_EQ(settles, 1) << c.what;
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), times.service_settle) << c.what << ": the settle comes last";
  }
}

TEST(VardelApp, TimesComeFromTheSettingsText) {
  GuiStartTimes times;
  ApplyGuiStartTimes("service_poll_ms=20,bogus=5,service_settle_ms=x,service_settle_ms=70",
                     times);
  EXPECT_EQ(times.service_poll, milliseconds(20));
  EXPECT_EQ(times.service_settle, milliseconds(70));
}

TEST(VardelApp, StartAtLogonFlagAfterTheProgramPath) {
  struct Case {
    QStringList arguments;
    bool flag;
  };
  const Case cases[] = {
      {{"/opt/Vardel/bin/Vardel"}, false},
      {{"/opt/Vardel/bin/Vardel", "autostartup"}, true},
      {{"/opt/Vardel/bin/Vardel", "-x", "--autostartup"}, true},
      {{"/home/autostartup/bin/Vardel"}, false},
      {{"/opt/Vardel/bin/Vardel", "AutoStartup"}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HasStartAtLogonFlag(c.arguments), c.flag) << qPrintable(c.arguments.join(' '));
}

// A start at logon waits for the service only where a user service manager answers.
TEST(VardelApp, StartAtLogonWaitsOnlyWhereAManagerAnswers) {
  struct Case {
    QStringList arguments;
    bool answers;
    bool waits;
  } cases[] = {
      {{"/opt/Vardel/bin/Vardel", "autostartup"}, true, true},
      {{"/opt/Vardel/bin/Vardel", "autostartup"}, false, false},
      {{"/opt/Vardel/bin/Vardel"}, true, false},
  };
  for (const Case& c : cases) {
    FakeServiceManager manager;
    manager.answers = c.answers;
    EXPECT_EQ(WaitsForServiceAtStart(c.arguments, manager), c.waits)
        << qPrintable(c.arguments.join(' ')) << " " << c.answers;
  }
}

// A first start from a fresh installation: the defaults are restored, synchronisation is off,
// the log is in the configuration folder, activation shows the window, the close button ends
// the program, and the synchronisation programs are ended at start and at exit.
TEST(VardelApp, FirstStartRunsUntilTheWindowEnds) {
  AppTree tree;
  FakeProcesses processes;
  SyncLeftovers sync;
  AppTree::WriteDefaults(tree.Roaming(), CfgWith("SyncOn=true\nGlobalLoggerOn=true\n"));

  CVardelApp app;
  bool shown = false;
  std::thread second;
  app.SetMainWindowHook([&](CSettingDlg& dialog) {
    EXPECT_FALSE(dialog.isVisible()) << "the window lives hidden in the tray";
    EXPECT_TRUE(dialog.CloseRequest());
    EXPECT_EQ(ReadFile(tree.Conf() + "/vd_config.cfg").find("SyncOn=true"), std::string::npos);
    // The second start's message reaches the window first; the program then ends.
    QObject::connect(&dialog, &CSettingDlg::TrayIconNotify, &dialog, [&shown, &dialog] {
      shown = true;
      dialog.OnExit();
    }, Qt::QueuedConnection);
    second = std::thread([&] {
      CSingleInstance::SendActivate(QString::fromStdString(tree.Root() + "/run/vardel"));
    });
  });
  EXPECT_FALSE(app.InitInstance({"Vardel"}));
  if (second.joinable()) second.join();
  EXPECT_TRUE(shown);
  EXPECT_EQ(app.ExitInstance(), 0);

  const std::string log = ReadFile(tree.Conf() + "/vd_log.log");
  EXPECT_NE(log.find("CVardelApp::init"), std::string::npos) << log;
  EXPECT_NE(log.find("Config Loaded."), std::string::npos) << log;
  EXPECT_NE(log.find("shown by another start"), std::string::npos) << log;
  EXPECT_NE(log.find("CSettingDlg::~CSettingDlg() end"), std::string::npos) << log;
  EXPECT_NE(ReadFile(tree.Conf() + "/vd_config.cfg").find("SyncOn=false"), std::string::npos);
  // The edge an earlier run left is ended through the helper; nothing is ended by its name.
  EXPECT_EQ(sync.programs->Count("stop-net"), 1u);
  EXPECT_TRUE(processes.table->Killed().empty());
}

// The tray's pages take their hosts from the configuration: the download and help pages from
// "WebHost", the feedback page from "BlogHost"; a page without its host is greyed.
TEST(VardelApp, TrayPagesFollowTheConfiguredHosts) {
  const struct {
    const char* lines;
    bool web;   // download and help enabled
    bool blog;  // feedback enabled
  } cases[] = {
      {"", false, false},
      {"WebHost=web.test\n", true, false},
      {"BlogHost=blog.test:8080\n", false, true},
      {"WebHost=web.test\nBlogHost=https://blog.test/\n", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    AppTree tree;
    FakeProcesses processes;
    SyncLeftovers sync;
    AppTree::WriteDefaults(tree.Roaming(), CfgWith(c.lines));
    CVardelApp app;
    std::map<unsigned, bool> enabled;
    app.SetMainWindowHook([&](CSettingDlg& dialog) {
      std::function<void(QMenu*)> look = [&](QMenu* menu) {
        for (QAction* action : menu->actions()) {
          if (action->menu() != nullptr) look(action->menu());
          else if (!action->isSeparator()) enabled[CDiyMenu::CommandId(action)] = action->isEnabled();
        }
      };
      look(dialog.TrayMenu(CSettingDlg::kLoggedInMenu));
      QTimer::singleShot(0, &dialog, [&dialog] { dialog.OnExit(); });
    });
    EXPECT_FALSE(app.InitInstance({"Vardel"}));
    EXPECT_EQ(app.ExitInstance(), 0);
    ASSERT_EQ(enabled.count(CSettingDlg::ID_FEEDBACK_PAGE), 1u);
    EXPECT_EQ(enabled[CSettingDlg::ID_DOWNLOAD_PAGE], c.web);
    EXPECT_EQ(enabled[CSettingDlg::ID_HELP_PAGE], c.web);
    EXPECT_EQ(enabled[CSettingDlg::ID_FEEDBACK_PAGE], c.blog);
  }
}

// A second start only wakes the first: it opens no log and ends none of the first one's
// synchronisation programs.
// With synchronisation off already, a start leaves the configuration file alone: a rewrite (with
// its flush to the disk) on the way to the first window changes nothing.
TEST(VardelApp, StartRewritesTheConfigurationOnlyToTurnSyncOff) {
  AppTree tree;
  FakeProcesses processes;
  AppTree::WriteDefaults(tree.Roaming(), CfgWith("SyncOn=true\n"));
  const std::string path = tree.Conf() + "/vd_config.cfg";
  auto inode = [&path] {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  CVardelApp app;
  ASSERT_TRUE(app.init());  // restores the defaults, then turns synchronisation off
  EXPECT_NE(ReadFile(path).find("SyncOn=false"), std::string::npos) << ReadFile(path);
  const ino_t written = inode();
  ASSERT_NE(written, 0u);
  EXPECT_TRUE(app.init());
  EXPECT_EQ(inode(), written) << "the file was written again";
  EXPECT_NE(ReadFile(path).find("SyncOn=false"), std::string::npos);
  app.ExitInstance();
}

TEST(VardelApp, SecondStartActivatesTheFirstAndEndsNothing) {
  AppTree tree;
  FakeProcesses processes;
  SyncLeftovers sync;
  AppTree::WriteDefaults(tree.Conf(), CfgWith("GlobalLoggerOn=true\n"));
  CSingleInstance first;
  ASSERT_EQ(first.Acquire(kGuiInstanceName), CSingleInstance::Outcome::kFirst);
  ASSERT_TRUE(first.Listen());
  QSignalSpy activated(&first, &CSingleInstance::ActivateMain);

  CVardelApp second;
  EXPECT_FALSE(second.InitInstance({"Vardel"}));
  EXPECT_EQ(second.ExitInstance(), 0);
  EXPECT_TRUE(activated.wait(5000));
  EXPECT_TRUE(processes.table->Killed().empty());
  EXPECT_EQ(sync.programs->Count("stop-net"), 0u);
  EXPECT_FALSE(std::filesystem::exists(tree.Conf() + "/vd_log.log"));
  EXPECT_TRUE(first.Held());
}

// The main window's frame lives hidden; its close button hides it and the program goes on.
TEST(SettingDlg, FrameAndCloseButton) {
  FakeProcesses processes;
  FakeLanguages languages(1);
  FakeTrayShell tray;
  SettingDlgServices services;
  services.languages = &languages;
  services.tray_shell = &tray;
  CSettingDlg dialog(services);
  dialog.OnInitDialog();
  EXPECT_EQ(dialog.size(), QSize(484, 426));
  EXPECT_EQ(LoadPngResource(CSettingDlg::kBackgroundImageId).size(), QSize(484, 426));
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(tray.entries.size(), 1u) << "the tray icon is there";

  QSignalSpy finished(&dialog, &QDialog::finished);
  dialog.OnCommand(CSettingDlg::ID_SETTINGS);
  EXPECT_TRUE(dialog.isVisible());
  // Enter and Escape leave it open.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  QTest::keyClick(&dialog, Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());

  dialog.SetCloseRequest(true);
  dialog.CloseButton()->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(dialog.ExitFlag());
  EXPECT_EQ(finished.count(), 0);
}

// The banners of the default files are GIF pictures of their SVG sources, pixel for pixel
// after the reduction to 256 colours, at their size and at twice it for screens of ratio 2.
TEST(DefaultFiles, BannersDecodeToTheirPictures) {
  struct Case {
    const char* gif;
    const char* svg;
    QSize size;
  };
  const Case cases[] = {{"banner_ch.gif", "banner-zh-cn.svg", {483, 113}},
                        {"banner_en.gif", "banner-en.svg", {483, 113}},
                        {"banner_tw.gif", "banner-zh-tw.svg", {483, 113}},
                        {"banner_ch@2x.gif", "banner-zh-cn.svg", {966, 226}},
                        {"banner_en@2x.gif", "banner-en.svg", {966, 226}},
                        {"banner_tw@2x.gif", "banner-zh-tw.svg", {966, 226}}};
  for (const Case& c : cases) {
    QImage gif(QString(VARDEL_BUILD_DIR "/gui/install/roaming/") + c.gif, "GIF");
    ASSERT_FALSE(gif.isNull()) << c.gif;
    EXPECT_EQ(gif.size(), c.size) << c.gif;
    QSvgRenderer renderer(QString(VARDEL_SOURCE_DIR "/resources/roaming/") + c.svg);
    QImage expected(c.size, QImage::Format_RGB32);
    expected.fill(Qt::white);
    QPainter painter(&expected);
    renderer.render(&painter, QRectF(QPointF(0, 0), c.size));
    painter.end();
    expected = expected.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither)
                   .convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(gif.convertToFormat(QImage::Format_RGB32), expected) << c.gif;
  }
}
