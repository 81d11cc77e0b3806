// The first-run wizard's three steps (step 2 with rows, step 1 with an own folder), the
// registration dialog (empty, a refused address, a network error, busy), the switch-account
// question and the hotspot window (unavailable, ready, started). Shown without their modal runs.
#include <QAbstractButton>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

#include "gui/app/gui_platform.h"
#include "gui/tools/screens.h"
#include "gui/widgets/folder_list.h"
#include "gui/windows/ap_dlg.h"
#include "gui/windows/register_account_dlg.h"
#include "gui/windows/switch_account_dlg.h"
#include "gui/windows/wizard_dlg.h"

namespace {

// The hotspot as a machine with or without a Wi-Fi device that can serve.
class SceneHotspot final : public HostedNetwork {
 public:
  // The ability is fixed for the object's life, so kHotspot makes a new one for each state it
  // pictures.
  explicit SceneHotspot(HotspotAbility ability) : ability_(ability) {}
  HotspotAbility Ability() override { return ability_; }
  bool Start(const std::string&) override { return true; }
  // True even when Start was not called. The ready and started pictures both use kReady, so only
  // the flag given to CApDlg tells them apart.
  bool IsActive() override { return true; }
  void Stop() override {}
  void StopAtExit() override {}

 private:
  HotspotAbility ability_;
};

// Every layer as it is, with the hotspot given (null: the real one again).
void UseHotspot(std::shared_ptr<HostedNetwork> hotspot) {
  // SetGuiPlatform takes the whole set at once, so each other layer is read back and handed over
  // again; one left out here would go in as its default value.
  GuiPlatform layers;
  layers.service_manager = GuiServiceManager();
  layers.elevated_runner = GuiElevatedRunner();
  layers.desktop_opener = GuiDesktopOpener();
  layers.process_table = GuiProcessTable();
  layers.login_session = GuiLoginSession();
  layers.network_status = GuiNetworkStatus();
  layers.registry = GuiRegistry();
  layers.hosted_network = std::move(hotspot);
  SetGuiPlatform(layers);
}

// Finds the button by its object name, the id in decimal digits. The button must exist by then, as
// the result is used at once. click() runs directly connected handlers before it returns, and does
// nothing on a disabled button.
void Click(QWidget& window, int id) {
  window.findChild<QAbstractButton*>(QString::number(id))->click();
}

const ScreenRegistration kWizard([](const ScreenContext& context, ScreenSink& sink) {
  CWizardDlg wizard(context.languages, nullptr);
  // Gives a fixed path without asking anyone. An empty title gives an empty path, so the
  // own-folder picture also depends on the wizard passing a title.
  wizard.SetFolderPicker([](const QString& title) {
    return title.isEmpty() ? QString() : QStringLiteral("/media/data");
  });
  wizard.show();
  QTest::qWaitForWindowExposed(&wizard);
  sink.Save(QStringLiteral("CWizardDlg-step1"), wizard);
  Click(wizard, CWizardDlg::kOwnRadioId);
  Click(wizard, CWizardDlg::kBrowseId);
  sink.Save(QStringLiteral("CWizardDlg-step1-own-folder"), wizard);
  // Back to the default choice, so the wizard does not leave step 1 with /media/data.
  Click(wizard, CWizardDlg::kDefaultRadioId);
  Click(wizard, CWizardDlg::kNextId);
  int n = 0;
  // Calls 0, 1 and 2 give the three paths in order, and a fourth would start again at
  // /srv/photos/2024. The picker holds n by reference, so it may run only while this scene's n
  // lives.
  wizard.SetFolderPicker([&n](const QString&) {
    return QStringList{"/srv/photos/2024", "/srv/music", "/mnt/backup/Documents"}[n++ % 3];
  });
  for (int i = 0; i < 3; ++i) Click(wizard, CWizardDlg::kAddId);
  // Rows count from zero, so this is the third; the adds must come first.
  wizard.FolderList()->topLevelItem(2)->setSelected(true);
  sink.Save(QStringLiteral("CWizardDlg-step2"), wizard);
  Click(wizard, CWizardDlg::kNextId);
  sink.Save(QStringLiteral("CWizardDlg-step3"), wizard);
});

const ScreenRegistration kRegister([](const ScreenContext& context, ScreenSink& sink) {
  CRegisterAccountDlg dialog(context.languages, nullptr);
  dialog.show();
  QTest::qWaitForWindowExposed(&dialog);
  sink.Save(QStringLiteral("CRegisterAccountDlg-empty"), dialog);

  // Both 1121 and 1149 get the same text, so the two calls differ in the address alone.
  const auto fill = [&](const QString& email) {
    dialog.findChild<QLineEdit*>("1101")->setText(email);
    dialog.findChild<QLineEdit*>("1121")->setText(QStringLiteral("secret12"));
    dialog.findChild<QLineEdit*>("1149")->setText(QStringLiteral("secret12"));
  };
  // No @ in the address: the dialog refuses it at the click, and the picture needs no wait.
  fill(QStringLiteral("anna.example.com"));
  Click(dialog, CRegisterAccountDlg::kRegisterButtonId);
  sink.Save(QStringLiteral("CRegisterAccountDlg-bad-address"), dialog);

  // Without an address nothing is sent: the network error text.
  fill(QStringLiteral("anna@example.com"));
  // Created after the refused attempt, so the count starts with the next one: 1 after the network
  // error, 2 after the silent service.
  QSignalSpy finished(&dialog, &CRegisterAccountDlg::RegisterFinished);
  Click(dialog, CRegisterAccountDlg::kRegisterButtonId);
  // Runs the event loop until the signal comes, for 10 seconds at most. The result is not checked,
  // so after a timeout the picture shows whatever state the dialog is in.
  QTest::qWaitFor([&] { return finished.count() == 1; }, 10000);
  sink.Save(QStringLiteral("CRegisterAccountDlg-error"), dialog);

  // A web service that takes the form and keeps silent.
  QTcpServer silent;
  // No port is given, so the system picks a free one; serverPort() is known only after this call.
  silent.listen(QHostAddress::LocalHost);
  RegisterSettings settings;
  settings.url = "http://127.0.0.1:" + std::to_string(silent.serverPort()) + "/vardel/register.html";
  settings.salt = "pomtek";
  settings.idle_timeout_ms = 1000;
  dialog.SetSettings(settings);
  // The fields are not filled again: this attempt relies on the address and texts of the second
  // fill.
  Click(dialog, CRegisterAccountDlg::kRegisterButtonId);
  // Taken before the wait below, while the request is still open.
  sink.Save(QStringLiteral("CRegisterAccountDlg-busy"), dialog);
  // Lets the request end while the dialog, the spy and the server still exist.
  QTest::qWaitFor([&] { return finished.count() == 2; }, 20000);
});

const ScreenRegistration kSwitchAccount([](const ScreenContext& context, ScreenSink& sink) {
  CSwitchAccountDlg question(context.languages);
  question.show();
  QTest::qWaitForWindowExposed(&question);
  sink.Save(QStringLiteral("CSwitchAccountDlg"), question);
});

const ScreenRegistration kHotspot([](const ScreenContext& context, ScreenSink& sink) {
  const struct {
    const char* state;
    HotspotAbility ability;
    bool started;
  } states[] = {{"unavailable", HotspotAbility::kNoApSupport, false},
                {"no-wifi", HotspotAbility::kNoWifi, false},
                {"ready", HotspotAbility::kReady, false},
                {"started", HotspotAbility::kReady, true}};
  for (const auto& state : states) {
    // The layer and the started flag are both set before the dialog is built, so it meets them
    // from its first query.
    UseHotspot(std::make_shared<SceneHotspot>(state.ability));
    CApDlg::SetHostedNetworkStarted(state.started);
    CApDlg dialog(context.languages, nullptr);
    dialog.show();
    // The status arrives through the event loop; a picture taken earlier could show the dialog
    // still busy or without its text.
    QTest::qWaitFor([&] { return !dialog.Busy() && !dialog.StatusKey().isEmpty(); }, 10000);
    sink.Save(QStringLiteral("CApDlg-") + state.state, dialog);
  }
  // The flag and the layer outlive this scene, and the scenes run again for the next language in
  // the same process, so both are put back.
  CApDlg::SetHostedNetworkStarted(false);
  UseHotspot(nullptr);
});

}  // namespace
