// The update notice (a sample new version), the update-installed window, the about box, and the
// main window with its banner strip on the local page. Shown without their modal runs.
#include <QCoreApplication>
#include <QTest>

#include "gui/tools/screens.h"
#include "gui/tools/screens/no_tray.h"
#include "gui/update/update_dlgs.h"
#include "gui/widgets/tray_icon.h"
#include "gui/windows/about_dlg.h"
#include "gui/windows/html_dlg.h"
#include "gui/windows/setting_dlg.h"

namespace {

// Waits until the banner view has shown its page.
void WaitForBanner(CHtmlDlg* banner) {
  if (banner == nullptr) return;
  if (!QTest::qWaitFor([banner] { return !banner->PictureShown().isEmpty(); }, 5000))
    qWarning("the banner never showed its page");
}

const ScreenRegistration kUpdateAbout([](const ScreenContext& context, ScreenSink& sink) {
  {
    CUpdateNoticeDlg notice(context.languages);
    notice.SetNewVersion("2.0.1.3");
    notice.show();
    WaitForBanner(notice.Banner());
    sink.Save("CUpdateNoticeDlg", notice);
  }
  {
    CUpdateDlg installed(context.languages);
    installed.show();
    sink.Save("CUpdateDlg", installed);
  }
  {
    CAboutDlg about(context.languages);
    about.show();
    sink.Save("CAboutDlg", about);
  }
  {
    NoTray tray;
    SettingDlgServices services;
    services.languages = context.languages;
    services.tray_shell = &tray;
    services.banner_host = "";
    CSettingDlg dialog(services);
    dialog.SetCloseRequest(true);
    dialog.OnInitDialog();
    dialog.show();
    if (!QTest::qWaitFor([&dialog] { return dialog.Banner() != nullptr; }, 5000))
      qWarning("the main window never made its banner");
    WaitForBanner(dialog.Banner());
    sink.Save("CSettingDlg-banner", dialog);
    dialog.hide();
  }
});

}  // namespace
