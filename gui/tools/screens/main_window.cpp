// The main window as far as it is built: its frame (the pages come later) and the two tray
// menus, logged in with a phone online and logged out.
#include <QAction>

#include "gui/tools/screens.h"
#include "gui/tools/screens/banner_wait.h"
#include "gui/tools/screens/no_tray.h"
#include "gui/widgets/diy_menu.h"
#include "gui/widgets/tray_icon.h"
#include "gui/windows/setting_dlg.h"

namespace {

const ScreenRegistration kMainWindow([](const ScreenContext& context, ScreenSink& sink) {
  NoTray tray;
  SettingDlgServices services;
  services.languages = context.languages;
  services.tray_shell = &tray;
  services.pages.web_host = "https://example.invalid";
  services.pages.blog_host = "https://example.invalid";
  services.banner_host = "";
  CSettingDlg dialog(services);
  dialog.SetCloseRequest(true);
  dialog.OnInitDialog();
  dialog.show();
  WaitForBanner(dialog);
  sink.Save("CSettingDlg-frame", dialog);
  dialog.hide();

  for (const int resource : {CSettingDlg::kLoggedInMenu, CSettingDlg::kLoggedOutMenu}) {
    CDiyMenu& menu = *dialog.TrayMenu(resource);
    const bool logged_in = resource == CSettingDlg::kLoggedInMenu;
    if (logged_in) {
      menu.SetMobileOnline(true);
      menu.ModifyItem(CSettingDlg::ID_MOBILE_STATE, MF_BYCOMMAND | MF_OWNERDRAW | MF_DISABLED,
                      CSettingDlg::ID_MOBILE_STATE,
                      context.languages->GetText("UI", "TRAYMENU_MOBILE_ONLINE"));
    }
    menu.popup({0, 0});
    menu.setActiveAction(menu.actions()[1]);
    sink.Save(logged_in ? "CSettingDlg-traymenu-loggedin" : "CSettingDlg-traymenu-loggedout",
              menu);
    menu.hide();
  }
});

}  // namespace
