// The update notice (a sample new version), the update-installed window, the about box, and the
// main window with its banner strip on the local page. Shown without their modal runs.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include "gui/app/folders.h"
#include "gui/tools/screens.h"
#include "gui/tools/screens/no_tray.h"
#include "gui/update/update_dlgs.h"
#include "gui/widgets/tray_icon.h"
#include "gui/windows/about_dlg.h"
#include "gui/windows/html_dlg.h"
#include "gui/windows/setting_dlg.h"

namespace {

// The local banner page and its pictures, as the installation puts them in the configuration
// folder.
void PutLocalBanner() {
  const QString conf = QString::fromStdString(ConfFolder());
  QFile::copy(QStringLiteral(VARDEL_ROAMING_SOURCE "/HtmlDlg.htm"), conf + "/HtmlDlg.htm");
  for (const char* name : {"banner_ch.gif", "banner_en.gif", "banner_tw.gif"})
    QFile::copy(QStringLiteral(VARDEL_ROAMING_BUILT "/") + name, conf + "/" + name);
}

// Waits until the banner view has shown its page.
void WaitForBanner(CHtmlDlg* banner) {
  if (banner == nullptr) return;
  if (!QTest::qWaitFor([banner] { return !banner->PictureShown().isEmpty(); }, 5000))
    qWarning("the banner never showed its page");
}

const ScreenRegistration kUpdateAbout([](const ScreenContext& context, ScreenSink& sink) {
  PutLocalBanner();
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
