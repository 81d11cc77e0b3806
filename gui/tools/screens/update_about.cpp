// The update notice (a sample new version), the update-installed window, the about box, and the
// main window with its banner strip on the local page. Shown without their modal runs.
#include <QCoreApplication>
#include <QTest>

#include "gui/tools/screens.h"
#include "gui/tools/screens/banner_wait.h"
#include "gui/tools/screens/no_tray.h"
#include "gui/update/update_dlgs.h"
#include "gui/widgets/tray_icon.h"
#include "gui/windows/about_dlg.h"
#include "gui/windows/html_dlg.h"
#include "gui/windows/setting_dlg.h"

namespace {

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
    WaitForBanner(dialog);
    sink.Save("CSettingDlg-banner", dialog);
    dialog.hide();
  }
});

}  // namespace
