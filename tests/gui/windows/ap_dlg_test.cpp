// The Wi-Fi hotspot: the nmcli layer's argument vectors and readings, the window's states over
// the fake nmcli's answers, the process-wide started flag, the key's check and its absence from
// the log, and the main window's command and exit stop.
#include "gui/windows/ap_dlg.h"

#include <QAbstractButton>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gui/app/vd_config.h"
#include "gui/app/vd_log.h"
#include "gui/app/vd_util.h"
#include "gui/widgets/diy_message_box.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/setting_dlg.h"
#include "tests/gui/app/app_tree.h"
#include "tests/support/gui/fake_gui_platform.h"
#include "tests/support/gui/fake_languages.h"
#include "tests/support/gui/fake_tray_shell.h"
#include "tests/support/gui/while_modal.h"
#include "tests/support/temp_dir.h"

namespace {

using Args = std::vector<std::string>;

const Args kDevices = {"-t", "-f", "DEVICE,TYPE", "device"};
const Args kApOfWlan0 = {"-t", "-f", "WIFI-PROPERTIES.AP", "device", "show", "wlan0"};
const Args kApOfWlan1 = {"-t", "-f", "WIFI-PROPERTIES.AP", "device", "show", "wlan1"};
const Args kState = {"-t", "-f", "GENERAL.STATE", "connection", "show", "vardel-hotspot"};
const Args kDown = {"connection", "down", "vardel-hotspot"};
// Our profile's settings: an access point "vardel" with WPA2, whose pass phrase is not kept.
const Args kSettings = {
    "connection.autoconnect", "no", "802-11-wireless.mode", "ap", "802-11-wireless.ssid",
    "vardel", "802-11-wireless.band", "bg", "ipv4.method", "shared", "ipv6.method", "ignore",
    "802-11-wireless-security.key-mgmt", "wpa-psk", "802-11-wireless-security.proto", "rsn",
    "802-11-wireless-security.pairwise", "ccmp", "802-11-wireless-security.group", "ccmp",
    "802-11-wireless-security.psk-flags", "2"};
Args Join(Args head, const Args& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}
const Args kModify = Join({"connection", "modify", "vardel-hotspot"}, kSettings);
const Args kAdd = Join({"connection", "add", "type", "wifi", "con-name", "vardel-hotspot"}, kSettings);
const Args kUp = {"connection", "up", "vardel-hotspot", "passwd-file", "/dev/stdin"};

FakeLanguages& Texts() {
  static FakeLanguages languages = [] {
    FakeLanguages l(1);
    for (const char* key : {"AP_OK", "AP_STARTED", "AP_NOWLAN", "AP_DEVICE_UNAVAILABLE",
                            "AP_STATIC_TITLE", "AP_BUTTON_START", "AP_BUTTON_STOP"})
      l.Set("UI", key, QString("ui:") + key);
    l.Set("MESSAGEBOX", "MSGBOX_AP_BADKEY", "box:MSGBOX_AP_BADKEY");
    return l;
  }();
  return languages;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class HotspotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTree::WriteDefaults(tree_.Conf(), "[vd_config]\nHotspotKey=Secret-Key-77\n");
    CVDUtil::SetProgramPath(tree_.Bin() + "/Vardel");
    config_ = std::make_unique<CVDConfig>();
    CApDlg::SetHostedNetworkStarted(false);
  }
  void TearDown() override {
    CApDlg::SetHostedNetworkStarted(false);
    CVDUtil::SetProgramPath("");
  }

  // A machine with one Wi-Fi device able to be an access point.
  void ReadyMachine() {
    platform_.nmcli->SetInstalled(true);
    platform_.nmcli->Answer(kDevices, 0, "eth0:ethernet\nwlan0:wifi\nlo:loopback\n");
    platform_.nmcli->Answer(kApOfWlan0, 0, "WIFI-PROPERTIES.AP:yes\n");
  }

  // A shown window, once its first state is on screen.
  std::unique_ptr<CApDlg> Open() {
    auto dlg = std::make_unique<CApDlg>(&Texts(), config_.get());
    dlg->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg->Busy() && !dlg->StatusKey().isEmpty(); },
                                10000));
    return dlg;
  }
  static QAbstractButton* Button(CApDlg& dlg, int id) {
    return dlg.findChild<QAbstractButton*>(QString::number(id));
  }
  static void Click(CApDlg& dlg, int id) {
    QSignalSpy shown(&dlg, &CApDlg::StateShown);
    Button(dlg, id)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() > 0 && !dlg.Busy(); }, 10000));
  }

  AppTree tree_;
  FakeGuiPlatform platform_;
  std::unique_ptr<CVDConfig> config_;
};

}  // namespace

// What the machine offers decides the first state: Start is enabled only with a device that can
// be an access point.
TEST_F(HotspotTest, AbilityDecidesTheFirstState) {
  struct Case {
    const char* name;
    bool installed;
    int devices_exit;
    const char* devices;
    const char* ap;  // the answer for wlan0, null: none
    const char* key;
    bool start_enabled;
  } cases[] = {
      {"no nmcli", false, 0, "", nullptr, "AP_DEVICE_UNAVAILABLE", false},
      {"NetworkManager not running", true, 8, "", nullptr, "AP_DEVICE_UNAVAILABLE", false},
      {"no Wi-Fi device", true, 0, "eth0:ethernet\nlo:loopback\n", nullptr, "AP_NOWLAN", false},
      {"no AP support", true, 0, "wlan0:wifi\n", "WIFI-PROPERTIES.AP:no\n",
       "AP_DEVICE_UNAVAILABLE", false},
      {"AP support", true, 0, "eth0:ethernet\nwlan0:wifi\n", "WIFI-PROPERTIES.AP:yes\n", "AP_OK",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGuiPlatform platform;
    platform.nmcli->SetInstalled(c.installed);
    platform.nmcli->Answer(kDevices, c.devices_exit, c.devices);
    if (c.ap != nullptr) platform.nmcli->Answer(kApOfWlan0, 0, c.ap);
    auto dlg = std::make_unique<CApDlg>(&Texts(), config_.get());
    dlg->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->Busy() && !dlg->StatusKey().isEmpty(); },
                                10000));
    EXPECT_EQ(dlg->StatusKey(), c.key);
    EXPECT_EQ(dlg->findChild<CDiyStatic*>("1123")->Text(), QString("ui:") + c.key);
    EXPECT_EQ(dlg->StatusPicture(), c.start_enabled ? 331 : 266);
    EXPECT_TRUE(Button(*dlg, CApDlg::kStartId)->isVisible());
    EXPECT_EQ(Button(*dlg, CApDlg::kStartId)->isEnabled(), c.start_enabled);
    EXPECT_FALSE(Button(*dlg, CApDlg::kStopId)->isVisible());
    EXPECT_EQ(dlg->size(), QSize(322, 198));
  }
}

// Reading nmcli's terse lines: the second Wi-Fi device may be the one that can serve, and
// escaped colons belong to the name.
TEST_F(HotspotTest, AnyWifiDeviceWithApSupportWillDo) {
  platform_.nmcli->SetInstalled(true);
  platform_.nmcli->Answer(kDevices, 0, "wlan0:wifi\nwlan1:wifi\nweird\\:name:wifi\n");
  platform_.nmcli->Answer(kApOfWlan0, 0, "WIFI-PROPERTIES.AP:no\n");
  platform_.nmcli->Answer(kApOfWlan1, 0, "WIFI-PROPERTIES.AP:yes\n");
  EXPECT_EQ(platform_.hosted_network->Ability(), HotspotAbility::kReady);
  platform_.nmcli->Answer(kApOfWlan1, 0, "WIFI-PROPERTIES.AP:no\n");
  EXPECT_EQ(platform_.hosted_network->Ability(), HotspotAbility::kNoApSupport);
  bool asked_escaped = false;
  for (const Args& call : platform_.nmcli->Calls())
    asked_escaped |= call.back() == "weird:name";
  EXPECT_TRUE(asked_escaped);
}

// A start is believed only when our profile is then activated; the exact commands run (our
// profile changed, or made when it is missing, then brought up), the key reaches nmcli only on
// its standard input, never on a command line nor in the log, and Stop brings down only our
// profile.
TEST_F(HotspotTest, StartIsCheckedAndStopDownsOnlyOurProfile) {
  struct Case {
    const char* name;
    int modify_exit;    // 10: no such profile
    int add_exit;
    int up_exit;
    const char* state;  // the profile's state, null: the profile is unknown
    std::vector<Args> calls;
    bool started;
  } cases[] = {
      {"started and activated", 0, 0, 0, "GENERAL.STATE:activated\n", {kModify, kUp, kState},
       true},
      {"profile made first", 10, 0, 0, "GENERAL.STATE:activated\n",
       {kModify, kAdd, kUp, kState}, true},
      {"started, still activating", 0, 0, 0, "GENERAL.STATE:activating\n",
       {kModify, kUp, kState}, false},
      {"profile cannot be made", 10, 2, 0, nullptr, {kModify, kAdd}, false},
      {"start fails", 0, 0, 4, nullptr, {kModify, kUp}, false},
  };
  const std::string log_file = tree_.Conf() + "/vd_log.log";
  CVDLog::GetInstance()->SetFileName(log_file.c_str());
  ASSERT_EQ(CVDLog::GetInstance()->Init(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CApDlg::SetHostedNetworkStarted(false);
    FakeGuiPlatform platform;
    platform.nmcli->SetInstalled(true);
    platform.nmcli->Answer(kDevices, 0, "wlan0:wifi\n");
    platform.nmcli->Answer(kApOfWlan0, 0, "WIFI-PROPERTIES.AP:yes\n");
    platform.nmcli->Answer(kModify, c.modify_exit, "");
    platform.nmcli->Answer(kAdd, c.add_exit, "");
    platform.nmcli->Answer(kUp, c.up_exit, "");
    if (c.state != nullptr) platform.nmcli->Answer(kState, 0, c.state);
    platform.nmcli->Answer(kDown, 0, "");
    auto dlg = std::make_unique<CApDlg>(&Texts(), config_.get());
    dlg->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->StatusKey() == "AP_OK" && !dlg->Busy(); },
                                10000));
    platform.nmcli->ClearCalls();
    Click(*dlg, CApDlg::kStartId);

    std::vector<Args> expected;
    for (const Args& call : c.calls) expected.push_back(Join({"nmcli"}, call));
    EXPECT_EQ(platform.nmcli->Calls(), expected);
    const auto calls = platform.nmcli->Calls();
    const auto inputs = platform.nmcli->Inputs();
    for (size_t i = 0; i < calls.size(); ++i) {
      for (const std::string& arg : calls[i])
        EXPECT_EQ(arg.find("Secret-Key-77"), std::string::npos) << "on a command line: " << arg;
      EXPECT_EQ(inputs[i], calls[i] == Join({"nmcli"}, kUp)
                               ? "802-11-wireless-security.psk:Secret-Key-77\n"
                               : "");
    }
    EXPECT_EQ(CApDlg::HostedNetworkStarted(), c.started);
    EXPECT_EQ(dlg->StatusKey(), c.started ? "AP_STARTED" : "AP_DEVICE_UNAVAILABLE");
    EXPECT_EQ(Button(*dlg, CApDlg::kStopId)->isVisible(), c.started);
    EXPECT_EQ(Button(*dlg, CApDlg::kStartId)->isVisible(), !c.started);
    if (!c.started) {
      EXPECT_TRUE(Button(*dlg, CApDlg::kStartId)->isEnabled()) << "the user may try again";
      continue;
    }
    platform.nmcli->ClearCalls();
    Click(*dlg, CApDlg::kStopId);
    const auto stop_calls = platform.nmcli->Calls();
    ASSERT_FALSE(stop_calls.empty());
    EXPECT_EQ(stop_calls[0], (Args{"nmcli", "connection", "down", "vardel-hotspot"}));
    for (const Args& call : stop_calls) EXPECT_NE(call[1], "device") << "no device is disconnected";
    EXPECT_FALSE(CApDlg::HostedNetworkStarted());
    EXPECT_EQ(dlg->StatusKey(), "AP_OK");
    EXPECT_TRUE(Button(*dlg, CApDlg::kStartId)->isVisible());
    EXPECT_TRUE(Button(*dlg, CApDlg::kStartId)->isEnabled());
  }
  CVDLog::Release();
  const std::string log = FileText(log_file);
  EXPECT_NE(log.find("the hotspot runs"), std::string::npos) << log;
  EXPECT_EQ(log.find("Secret-Key-77"), std::string::npos) << log;
}

// WPA2 refuses keys outside 8..63 characters: they are refused with a message, and nmcli is
// not asked to start anything.
TEST_F(HotspotTest, KeyWpa2RefusesNeverReachesNmcli) {
  struct Case {
    std::string key;
    bool valid;
  } cases[] = {{"1234567", false}, {"12345678", true}, {std::string(63, 'k'), true},
               {std::string(64, 'k'), false}, {"", false}, {"tab\there!", false}};
  for (const Case& c : cases) EXPECT_EQ(CApDlg::IsValidKey(c.key), c.valid) << c.key;

  AppTree::WriteDefaults(tree_.Conf(), "[vd_config]\nHotspotKey=1234567\n");
  config_ = std::make_unique<CVDConfig>();
  ReadyMachine();
  auto dlg = Open();
  platform_.nmcli->ClearCalls();
  QString shown;
  const auto run = WhileModal<CDiyMessageBox>(
      [&] { Button(*dlg, CApDlg::kStartId)->click(); return 0; },
      [&](CDiyMessageBox& box) {
        shown = box.findChild<CDiyStatic*>("1101")->Text();
        box.done(IDOK);
      });
  EXPECT_TRUE(run.acted);
  EXPECT_EQ(shown, "box:MSGBOX_AP_BADKEY");
  EXPECT_TRUE(platform_.nmcli->Calls().empty());
  EXPECT_FALSE(CApDlg::HostedNetworkStarted());
}

// The started flag outlives the window: a new window shows the running hotspot; the main
// window's command replaces its window, and its end brings our profile down.
TEST_F(HotspotTest, MainWindowCommandAndExitStop) {
  ReadyMachine();
  FakeTrayShell tray;
  {
    SettingDlgServices services;
    services.languages = &Texts();
    services.config = config_.get();
    services.tray_shell = &tray;
    services.process_exit = [] { FAIL() << "the process would end"; };
    platform_.service_manager->SetEnabled("Vardel");
    platform_.service_manager->SetActive("Vardel");
    CSettingDlg window(services);
    window.OnInitDialog();

    window.OnCommand(CSettingDlg::ID_HOTSPOT);
    QPointer<CApDlg> first = window.HotspotDialog();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    window.OnCommand(CSettingDlg::ID_HOTSPOT);
    EXPECT_TRUE(first.isNull()) << "the first window is gone";
    ASSERT_NE(window.HotspotDialog(), nullptr);
    EXPECT_TRUE(window.HotspotDialog()->isVisible());

    CApDlg::SetHostedNetworkStarted(true);
    window.OnCommand(CSettingDlg::ID_HOTSPOT);
    CApDlg* dlg = window.HotspotDialog();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->StatusKey() == "AP_STARTED"; }, 10000));
    EXPECT_TRUE(Button(*dlg, CApDlg::kStopId)->isVisible());
    EXPECT_FALSE(Button(*dlg, CApDlg::kStartId)->isVisible());
    platform_.nmcli->ClearCalls();
  }
  const auto calls = platform_.nmcli->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), (Args{"nmcli", "connection", "down", "vardel-hotspot"}));
}

// The real layer runs nmcli itself, each argument as it is (no shell reads them); the key is on
// none of its command lines (/proc/PID/cmdline, which any local user reads) but in the
// passwd-file nmcli reads, its standard input, a file only the user may read. Without the
// program nothing runs and nothing is possible.
TEST(NmcliLayer, RunsTheProgramWithTheKeyOffItsCommandLine) {
  TempDir dir;
  const std::string calls = dir / "calls";
  const std::string nmcli = dir / "nmcli";
  {
    std::ofstream script(nmcli);
    script << "#!/bin/sh\n"
              "for a in \"$@\"; do printf '[%s]' \"$a\" >> '" << calls << "'; done\n"
              "echo >> '" << calls << "'\n"
              "tr '\\0' ' ' < /proc/$$/cmdline >> '" << calls << "'; echo >> '" << calls << "'\n"
              "case \"$*\" in\n"
              "  *DEVICE,TYPE*) echo 'wlan0:wifi' ;;\n"
              "  *WIFI-PROPERTIES.AP*) echo 'WIFI-PROPERTIES.AP:yes' ;;\n"
              "  *GENERAL.STATE*) echo 'GENERAL.STATE:activated' ;;\n"
              "  *modify*) exit 10 ;;\n"
              "  *passwd-file*) stat -L -c 'mode %a' \"$5\" >> '" << calls << "'\n"
              "                 cat \"$5\" >> '" << calls << "' ;;\n"
              "esac\n";
  }
  std::filesystem::permissions(nmcli, std::filesystem::perms::owner_all);
  const std::string key = "it's a \"key\" $HOME";
  auto network = MakeNmcliHostedNetwork({}, nmcli);
  EXPECT_EQ(network->Ability(), HotspotAbility::kReady);
  EXPECT_TRUE(network->Start(key));
  EXPECT_TRUE(network->IsActive());
  network->Stop();
  const std::string seen = FileText(calls);
  std::string expected;
  for (const Args& args :
       {Args{"-t", "-f", "DEVICE,TYPE", "device"}, kApOfWlan0, kModify, kAdd, kUp, kState, kDown}) {
    std::string line, cmdline = "/bin/sh " + nmcli;
    for (const std::string& arg : args) {
      line += "[" + arg + "]";
      cmdline += " " + arg;
    }
    expected += line + "\n" + cmdline + " \n";
    if (args == kUp) expected += "mode 600\n802-11-wireless-security.psk:" + key + "\n";
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(seen.find(key), seen.rfind(key)) << "once, in the passwd-file only";

  auto missing = MakeNmcliHostedNetwork({}, dir / "no-such-nmcli");
  EXPECT_EQ(missing->Ability(), HotspotAbility::kNoTool);
  EXPECT_FALSE(missing->Start("12345678"));
  EXPECT_FALSE(missing->IsActive());
  missing->StopAtExit();
}
