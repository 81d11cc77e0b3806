// The main window's tray icon and tray menus: the icon per login and phone state, the
// animations, what a click does and the commands of both menus.
#include <QCursor>
#include <QDesktopServices>
#include <QUrl>

#include "gui/app/vd_log.h"
#include "gui/app/vd_util.h"
#include "gui/share/share_main_wnd.h"
#include "gui/widgets/diy_menu.h"
#include "gui/widgets/tray_icon.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/login_dlg.h"
#include "gui/windows/setting_dlg.h"

#include "gui/windows/about_dlg.h"

namespace {

// Shown while the network is down, and while no phone is connected and the account is logged out
// or offline.
constexpr int kIdleIcon = 368;
constexpr int kPhoneIcon = 239;
constexpr int kLoginFrames[] = {320, 349, 350};
// Rows of frames by phone state (3 uploads, 4 downloads) and login (logged in, not).
constexpr int kUploadFrames[2][3] = {{240, 241, 355}, {242, 243, 353}};
constexpr int kDownloadFrames[2][3] = {{313, 314, 356}, {315, 316, 354}};

// The items of the two menu resources: command (0 for a separator, 1 for the help pop-up), the
// text key of section UI, and whether the item sits in the help pop-up.
struct MenuItem {
  // The two ids of a row differ only where the menus offer different commands: the second row is
  // 32788 in the logged-in menu and 32846 in the other.
  unsigned logged_in_id;
  unsigned logged_out_id;
  const char* key_logged_in;
  const char* key_logged_out;
  bool in_popup;
};
constexpr unsigned kSeparator = 0;
constexpr unsigned kHelpPopup = 1;
// Rows stand in display order. Those with in_popup set must come after the kHelpPopup row, because
// BuildTrayMenu has no pop-up to put them in before it.
constexpr MenuItem kTrayMenu[] = {
    {32810, 32810, "TRAYMENU_OPENFOLDER", "TRAYMENU_OPENFOLDER", false},
    {32788, 32846, "TRAYMENU_CHANGACCOUNT", "TRAYMENU_LOGIN", false},
    {kSeparator, kSeparator, nullptr, nullptr, false},
    {32853, 32853, "TRAYMENU_SHARE", "TRAYMENU_SHARE", false},
    {32816, 32816, "TRAYMENU_MOBILE_OUTLINE", "TRAYMENU_MOBILE_OUTLINE", false},
    {32817, 32817, "TRAYMENU_DOWNLOAD", "TRAYMENU_DOWNLOAD", false},
    {kSeparator, kSeparator, nullptr, nullptr, false},
    {32784, 32784, "TRAYMENU_SHAREMANAGE", "TRAYMENU_SHAREMANAGE", false},
    {kHelpPopup, kHelpPopup, "TRAYMENU_HELP", "TRAYMENU_HELP", false},
    {32786, 32786, "TRAYMENU_UPDATE", "TRAYMENU_UPDATE", true},
    {32848, 32848, "TRAYMENU_HELPCENTER", "TRAYMENU_HELPCENTER", true},
    {32822, 32822, "TRAYMENU_FEEFBACK", "TRAYMENU_FEEFBACK", true},
    {32806, 32806, "TRAYMENU_ABOUT", "TRAYMENU_ABOUT", true},
    {kSeparator, kSeparator, nullptr, nullptr, false},
    {32787, 32787, "TRAYMENU_EXIT", "TRAYMENU_EXIT", false},
};

}  // namespace

CDiyMenu* CSettingDlg::TrayMenu(int resource) const {
  return resource == kLoggedInMenu ? logged_in_menu_.get() : logged_out_menu_.get();
}

// Either condition alone picks the logged-out menu, so logged_out_ wins even while the login
// status still reads online.
CDiyMenu* CSettingDlg::CurrentTrayMenu() const {
  return m_iLoginStatus != LOGIN_STATUS_ONLINE || logged_out_ ? logged_out_menu_.get()
                                                              : logged_in_menu_.get();
}

// Adds the rows without text and lets _SetTrayMenuText fill them in. That method reaches the menus
// through the two members, so the menu passed here must already be held by one of them to get its
// texts.
void CSettingDlg::BuildTrayMenu(CDiyMenu& menu, int resource) {
  const bool logged_in = resource == kLoggedInMenu;
  QMenu* help = nullptr;
  for (const MenuItem& item : kTrayMenu) {
    const unsigned id = logged_in ? item.logged_in_id : item.logged_out_id;
    if (id == kSeparator) {
      menu.addSeparator();
    } else if (id == kHelpPopup) {
      help = menu.AddPopup(kHelpPopup, QString());
    } else if (item.in_popup) {
      QAction* action = help->addAction(QString());
      action->setData(id);
    } else {
      menu.AddItem(id, QString());
    }
  }
  _SetTrayMenuText();
}

// Rebuilds text, flags and tool tip of each command from the current language, addresses and phone
// state. A right click calls it before the menu opens, so changes since the last opening show up.
void CSettingDlg::_SetTrayMenuText() {
  for (CDiyMenu* menu : {logged_in_menu_.get(), logged_out_menu_.get()}) {
    // A menu that does not exist yet is skipped, so this can run when only one of the two is
    // built.
    if (menu == nullptr) continue;
    const bool logged_in = menu == logged_in_menu_.get();
    for (const MenuItem& item : kTrayMenu) {
      const unsigned id = logged_in ? item.logged_in_id : item.logged_out_id;
      if (id == kSeparator || id == kHelpPopup) continue;
      const char* key = logged_in ? item.key_logged_in : item.key_logged_out;
      // The table holds just the offline text for this row. The state the menu remembers decides
      // instead, or each refresh would turn a connected phone back to offline.
      if (id == ID_MOBILE_STATE)
        key = menu->MobileOnline() ? "TRAYMENU_MOBILE_ONLINE" : "TRAYMENU_MOBILE_OUTLINE";
      const QString text = languages_ != nullptr ? languages_->GetText("UI", key) : QString();
      unsigned flags = MF_OWNERDRAW;
      // The phone row only displays a state and cannot be chosen in either menu; the share row is
      // disabled in the logged-out menu alone.
      if (id == ID_MOBILE_STATE || (id == ID_SHARE && !logged_in)) flags |= MF_DISABLED;
      // A page without an address would open nothing.
      if ((id == ID_DOWNLOAD_PAGE || id == ID_HELP_PAGE) && pages_.web_host.empty())
        flags |= MF_DISABLED;
      if (id == ID_FEEDBACK_PAGE && pages_.blog_host.empty()) flags |= MF_DISABLED;
      menu->ModifyItem(id, flags | MF_BYCOMMAND, id, text);
      // A page greyed for want of an address says so.
      const bool no_address = (flags & MF_DISABLED) != 0 &&
                              (id == ID_DOWNLOAD_PAGE || id == ID_HELP_PAGE || id == ID_FEEDBACK_PAGE);
      // The other rows get an empty tip, which replaces one set while their address was absent.
      menu->SetItemToolTip(
          id, no_address ? LanguageText(languages_, "TOOLTIP", "TOOLTIP_NOADDRESS") : QString());
    }
    menu->ModifyItem(kHelpPopup, MF_BYCOMMAND | MF_OWNERDRAW | MF_POPUP, kHelpPopup,
                     languages_ != nullptr ? languages_->GetText("UI", "TRAYMENU_HELP")
                                           : QString());
  }
}

void CSettingDlg::SetTrayIconById(int id, const QString& tip) {
  if (tray_icon_ == nullptr) return;
  tray_icon_id_ = id;
  tray_icon_->SetIcon(LoadIconResource(id), tip);
}

// Builds up to three lines: the title if there is one, the login state, and a phone line when a
// phone is connected and the network is up. A missing network hides the login state, since it is
// tested first.
QString CSettingDlg::TrayTip() const {
  auto text = [this](const char* key) { return LanguageText(languages_, "UI", key); };
  QString state;
  if (!network_up_) {
    state = text("TRAYTIP_NONETWORK");
  } else if (m_iLoginStatus == LOGING_STATUS_LOGING) {
    state = text("TRAYTIP_SIGNINGIN");
  } else if (m_iLoginStatus == LOGIN_STATUS_ONLINE && !logged_out_) {
    state = text("TRAYTIP_SIGNEDIN");
    state.replace(QStringLiteral("%1"), QString::fromLocal8Bit(stored_record_.account.c_str()));
  } else if (logged_out_ || stored_record_.account.empty()) {
    state = text("TRAYTIP_NOTSIGNEDIN");
  } else {
    state = text("TRAYTIP_OFFLINE");
  }
  if (network_up_ && m_iMobileStatic == TRANS_STATE_IDLE) {
    state += u'\n' + text("TRAYTIP_PHONE");
  } else if (network_up_ && (m_iMobileStatic == TRANS_STATE_TRANSFER ||
                             m_iMobileStatic == TRANS_STATE_DOWNLOADS)) {
    state += u'\n' + text("TRAYTIP_TRANSFER");
  }
  const QString title = text("DIALOG_TITLE");
  return title.isEmpty() ? state : title + u'\n' + state;
}

void CSettingDlg::StopTrayAnimation() { tray_animation_timer_.stop(); }

// The frame counter is not reset here, so an animation goes on from wherever the last one stopped.
void CSettingDlg::ArmTrayAnimation() { tray_animation_timer_.start(times_.tray_animation); }

// Chooses between a still icon and the animation timer. For a transfer it sets no icon itself: the
// old one stays until the first tick of TrayAnimationProc.
void CSettingDlg::_SetTrayIcon() {
  VDLOG_DEBUG("CSettingDlg::_SetTrayIcon() m_iMobileStatic %d m_iLoginStatus %d", m_iMobileStatic,
              m_iLoginStatus);
  const QString title = TrayTip();
  if (!network_up_) {
    SetTrayIconById(kIdleIcon, title);
    StopTrayAnimation();
    VDLOG_DEBUG("Network is disabled.");
    return;
  }
  // While either status is 0, the icon, the timer and the phone row stay as they are.
  if (m_iLoginStatus == 0 || m_iMobileStatic == 0) return;
  // Updates both menus, as a login or logout can switch the one shown, and stores the state from
  // which _SetTrayMenuText later picks the same text.
  auto set_phone_item = [this](bool online) {
    const QString text = languages_ == nullptr
                             ? QString()
                             : languages_->GetText("UI", online ? "TRAYMENU_MOBILE_ONLINE"
                                                                : "TRAYMENU_MOBILE_OUTLINE");
    for (CDiyMenu* menu : {logged_in_menu_.get(), logged_out_menu_.get()}) {
      if (menu == nullptr) continue;
      menu->ModifyItem(ID_MOBILE_STATE, MF_BYCOMMAND | MF_OWNERDRAW | MF_DISABLED,
                       ID_MOBILE_STATE, text);
      menu->SetMobileOnline(online);
    }
  };
  switch (m_iMobileStatic) {
    case TRANS_STATE_IDLE:
      SetTrayIconById(kPhoneIcon, title);
      StopTrayAnimation();
      set_phone_item(true);
      break;
    case TRANS_STATE_TRANSFER:
    case TRANS_STATE_DOWNLOADS:
      ArmTrayAnimation();
      break;
    case TRANS_STATE_NO_MOBILE:
      if (logged_out_) {
        SetTrayIconById(kIdleIcon, title);
        StopTrayAnimation();
      } else if (m_iLoginStatus == LOGING_STATUS_LOGING) {
        ArmTrayAnimation();
      } else if (m_iLoginStatus != 10060) {
        if (m_iLoginStatus == LOGIN_STATUS_OFFLINE)
          VDLOG_DEBUG("mb_outline,logged_in but outline");
        SetTrayIconById(kIdleIcon, title);
        StopTrayAnimation();
      }
      set_phone_item(false);
      break;
    default:
      break;
  }
}

void CSettingDlg::TrayAnimationProc() {
  if (m_iMobileStatic == TRANS_STATE_TRANSFER || m_iMobileStatic == TRANS_STATE_DOWNLOADS) {
    // Both animations share the counter, and the login one can leave it at 3 or 4. It must be
    // wrapped before it indexes a row of three frames.
    if (tray_frame_ > 2) tray_frame_ = 0;
    const int row = m_iLoginStatus == LOGIN_STATUS_ONLINE ? 0 : 1;
    const int(&frames)[2][3] =
        m_iMobileStatic == TRANS_STATE_TRANSFER ? kUploadFrames : kDownloadFrames;
    SetTrayIconById(frames[row][tray_frame_], TrayTip());
  } else if (m_iMobileStatic == TRANS_STATE_NO_MOBILE || m_iMobileStatic == TRANS_STATE_IDLE) {
    // Ticks 0, 1 and 2 show 320, 349 and 350, tick 3 leaves 350 standing, and the count of 4 then
    // wraps to 0.
    if (tray_frame_ > 3) tray_frame_ = 0;
    // The fourth tick keeps the last frame: a pause.
    if (tray_frame_ < 3) SetTrayIconById(kLoginFrames[tray_frame_], TrayTip());
  } else {
    return;
  }
  ++tray_frame_;
}

void CSettingDlg::OnSystemTray(quint32, quint32 mouse_message) {
  switch (mouse_message) {
    case kBalloonUserClick:
      // _CheckUpdateFinish sets the countdown to 5 and UpdateCountdownProc lowers it; a balloon
      // click counts only while it is above 0. Clearing it makes a second click do nothing.
      if (update_countdown_ > 0) {
        update_countdown_ = 0;
        if (!pages_.web_site.empty()) CVDUtil::OpenUrl(pages_.web_site);
      }
      break;
    // The desktop's tray reports a left click once, when it is complete.
    case kLeftButtonDown:
    case WM_LBUTTONUP: {
      // A waiting connect request comes before the folder and the login dialog, and is served even
      // while the wizard is open.
      if (std::optional<ConnectRequest> request = TakeOldestRequest()) {
        _ShowConnectDlg(*request);
        ShowPendingConnectRequests();
        break;
      }
      if (wizard_open_) break;
      if (m_iLoginStatus == LOGIN_STATUS_ONLINE || m_iLoginStatus == LOGING_STATUS_LOGING) {
        OnOpenFolder();
        break;
      }
      VDLOG_DEBUG(
          "m_iLoginStatus!=LOGIN_STATUS_ONLINE && !=LOGING_STATUS_LOGING, display m_pLoginDlg");
      ShowLoginDialog();
      break;
    }
    case WM_RBUTTONUP: {
      _SetTrayMenuText();
      CDiyMenu* menu = CurrentTrayMenu();
      menu->popup(QCursor::pos());
      break;
    }
    default:
      break;
  }
}

void CSettingDlg::OnOpenFolder() {
  if (data_folder_.isEmpty()) return;
  QString folder = data_folder_;
  if (!folder.endsWith('/')) folder += '/';
  // fromLocalFile keeps characters such as # in a folder name from being read as parts of a URL.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
    VDLOG_WARNING("the data folder could not be opened");
}

// A visible login dialog is brought to the front instead of the settings. Otherwise the page is
// chosen before the window shows; with none selected yet (0), the share page opens.
void CSettingDlg::OnSettings() {
  if (login_dlg_ != nullptr && login_dlg_->isVisible()) {
    login_dlg_->show();
    login_dlg_->raise();
    login_dlg_->activateWindow();
    return;
  }
  // The page the user left the window at; of the pages only the general one reads its values
  // again when it is shown already.
  switch (Pages().selected_page) {
    case SettingPageControls::kPageGeneral: OnPageGeneral(); break;
    case SettingPageControls::kPageShare: OnPageShare(); break;
    case SettingPageControls::kPageAccount: OnPageAccount(); break;
    case SettingPageControls::kPageSync: OnPageSync(); break;
    case SettingPageControls::kPageTransfer: OnPageTransfer(); break;
    default: OnPageShare(); break;
  }
  showNormal();
  raise();
  activateWindow();
}

void CSettingDlg::OnShare() {
  // The account is set first, so that it is in place when the share window reloads.
  SetSignedInAccount(stored_record_.account);
  if (share_wnd_ != nullptr) share_wnd_->ShowAndReload();
}

void CSettingDlg::OnAbout() {
  // The tray can deliver the command again while the modal dialog is open; the flag keeps a second
  // one from opening.
  if (about_open_) return;
  about_open_ = true;
  CAboutDlg about(languages_);
  about.DoModal();
  about_open_ = false;
}

// Host and path are joined as they are, so one of them must bring the slash between them.
void CSettingDlg::OpenPage(const std::string& host, const char* path) {
  if (host.empty()) return;
  CVDUtil::OpenUrl(host + path);
}
