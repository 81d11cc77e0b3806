// The main window's login flow: the start of the login, logins from the login dialog, the
// status poll with its back-off, error reports, network loss and return, switching accounts.
#include <QGuiApplication>
#include <QScreen>

#include "gui/app/vd_config.h"
#include "gui/app/vd_log.h"
#include "gui/widgets/diy_message_box.h"
#include "gui/widgets/tray_icon.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/login_dlg.h"
#include "gui/windows/setting_dlg.h"

namespace {

// Accounts of this length or longer are not accounts the service keeps.
constexpr size_t kMaxAccount = 32;

QString Text(ILanguages* languages, const char* section, const char* key) {
  return languages != nullptr ? languages->GetText(section, key) : QString();
}

}  // namespace

void CSettingDlg::SetAccountTitle(const std::string& account) {
  setWindowTitle(QStringLiteral("Vardel ") + Text(languages_, "UI", "SETTING_STATIC_ACCOUNT") +
                 QString::fromLocal8Bit(account.c_str()));
}

void CSettingDlg::_StartLogin() {
  if (ui_data_ == nullptr) {
    login_started_ = true;
    return;
  }
  hide();
  RequestDefShare(true, [this](std::optional<QString> folder) {
    if (!ending_ && folder && !folder->isEmpty()) _CreateMediaFolders(*folder);
  });
  const bool logout = RemPassIsFalse();
  IUIData* ui = ui_data_;
  bridge_.RunRequest(
      [ui, logout] {
        LoginRecord record;
        ui->GetLogOnInfo(record);
        if (logout) {
          // The account is not remembered: the service forgets it before the user logs in.
          record.account.clear();
          ui->Logout();
          record = LoginRecord();
          ui->GetLogOnInfo(record);
        }
        return record;
      },
      [this](LoginRecord record) { ContinueStartLogin(std::move(record)); });
}

void CSettingDlg::ContinueStartLogin(LoginRecord record) {
  if (ending_) return;
  stored_record_ = std::move(record);
  if (stored_record_.account.empty() || stored_record_.account.size() >= kMaxAccount) {
    hide();
    // The dialog appears a moment after the start, centred, without flashing up first.
    QTimer::singleShot(times_.login_dialog_delay, this, [this] {
      if (ending_ || login_dlg_ == nullptr) return;
      if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = login_dlg_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        login_dlg_->move(frame.topLeft());
      }
      login_dlg_->show();
    });
  } else {
    SetAccountTitle(stored_record_.account);
    login_dlg_->SetLoginRecord(stored_record_);
    m_iLoginStatus = LOGING_STATUS_LOGING;
    _SetTrayIcon();
    // The service signs in with the account it keeps; the share window shares for it as after
    // a sign-in through the dialog (the file managers' entry would ask for a sign-in otherwise).
    SetSignedInAccount(stored_record_.account);
  }
  status_timer_.start(times_.status_poll);
  banner_timer_.start(times_.banner_refresh);
  login_started_ = true;
}

void CSettingDlg::OnLogin(LoginRecord& record, bool hash_needed) {
  if (record.account.empty() || record.password.empty()) return;
  m_IsLoging = true;
  logged_out_ = false;
  m_iLoginStatus = LOGING_STATUS_LOGING;
  _SetTrayIcon();
  stored_record_ = record;
  SetAccountTitle(stored_record_.account);
  if (ui_data_ == nullptr) {
    hide();
    return;
  }
  IUIData* ui = ui_data_;
  bridge_.RunRequest(
      [ui, record = stored_record_, hash_needed]() mutable {
        ui->LogOn(record, hash_needed);
        return record;
      },
      [this](LoginRecord hashed) {
        // From here the window keeps the hash the login wrote back, never the typed password.
        if (hashed.account == stored_record_.account) stored_record_ = std::move(hashed);
        if (login_dlg_ != nullptr) login_dlg_->SetLoginRecord(stored_record_);
      });
  if (!stored_record_.password_is_hash) stored_record_.password.clear();
  login_dlg_->hide();
  SetSignedInAccount(stored_record_.account);
}

void CSettingDlg::OnLoginRemembered(LoginRecord& record) {
  stored_record_.remember = record.remember;
  stored_record_.account = record.account;
  stored_record_.password = record.password;
  stored_record_.password_is_hash = true;
  LoginRecord copy = stored_record_;
  OnLogin(copy, false);
}

void CSettingDlg::OnLoginCancel() {
  _SetTrayIcon();
  hide();
}

void CSettingDlg::OnLoginQuit() {
  if (login_started_)
    OnExit();
  else
    process_exit_();
}

void CSettingDlg::CheckStatusProc() {
  if (ui_data_ == nullptr || poll_in_flight_ || ending_) return;
  // One poll at a time: a silent service holds its request for the receive time-out.
  poll_in_flight_ = true;
  const bool logging_in = m_iLoginStatus == LOGING_STATUS_LOGING;
  IUIData* ui = ui_data_;
  bridge_.RunRequest(
      [ui, logging_in] {
        const int status = ui->GetLogOnStatus();
        const int mobile = status == -3 && logging_in ? TRANS_STATE_NO_REPLY : ui->GetTransState();
        return std::pair(status, mobile);
      },
      [this](std::pair<int, int> result) {
        poll_in_flight_ = false;
        if (!ending_) OnStatusPolled(result.first, result.second);
      });
}

void CSettingDlg::OnStatusPolled(int b, int mobile) {
  if (b == -3 && m_iLoginStatus == LOGING_STATUS_LOGING) {
    status_timer_.start(times_.status_poll_slow);
    return;
  }
  status_timer_.start(times_.status_poll);
  if (m_iLoginStatus != LOGIN_STATUS_ONLINE && b == LOGIN_STATUS_ONLINE && !status_refreshed_)
    _RefreshStatus();
  if (m_iLoginStatus == LOGIN_STATUS_ONLINE && b == LOGIN_STATUS_ONLINE) {
    VDLOG_DEBUG("Set m_pSettingDlg->m_IsLoging = TRUE;");
    m_IsLoging = true;
  }
  if (m_iLoginStatus != LOGIN_STATUS_ONLINE && m_iLoginStatus != LOGIN_STATUS_OFFLINE &&
      m_iLoginStatus != LOGING_STATUS_LOGING)
    _ShowLoginError();
  m_iLoginStatus = b;
  m_iMobileStatic = mobile;
  if (m_iLoginStatus == -2 && m_iMobileStatic == -2) {
    ++backoff_;
    status_timer_.start(BackoffPause(backoff_));
    m_iLoginStatus = LOGIN_STATUS_OFFLINE;
    m_iMobileStatic = TRANS_STATE_NO_MOBILE;
  } else {
    backoff_ = 0;
  }
  _SetTrayIcon();
}

void CSettingDlg::_ShowLoginError() {
  VDLOG_INFO("_ShowLoginError():m_iLoginStatus=%d, m_IsLoging=%d, iShowMessageBox=%d",
             m_iLoginStatus, int(m_IsLoging), int(show_message_box_));
  if (show_message_box_ || !m_IsLoging) {
    VDLOG_INFO("0 != iShowMessageBox || !m_IsLoging");
    return;
  }
  if (m_iLoginStatus == LOGIN_STATUS_CONNNETWORK)
    ++network_reports_;
  else
    network_reports_ = 0;

  const int status = m_iLoginStatus;
  if (status == LOGIN_STATUS_IDORPW_ERROR || status == LOGIN_STATUS_WRONGWORD) {
    VDLOG_INFO(status == LOGIN_STATUS_IDORPW_ERROR ? "LOGIN_STATUS_IDORPW_ERROR"
                                                   : "LOGIN_STATUS_WRONGWORD");
    show_message_box_ = false;
    m_IsLoging = false;
    hide();
    login_error_text_ = Text(languages_, "MESSAGEBOX", "MSGBOX_IDORPWERROR");
    login_dlg_->ShowErrorText(login_error_text_);
    login_dlg_->show();
    login_dlg_->update();
  } else if (status == LOGIN_STATUS_CONNNETWORK) {
    show_message_box_ = true;
    VDLOG_INFO("LOGIN_STATUS_CONNNETWORK:m_iMobileStatic %d m_iLoginStatus %d", m_iMobileStatic,
               m_iLoginStatus);
    if (network_reports_ >= 2)
      tray_icon_->ShowBalloon(Text(languages_, "MESSAGEBOX", "MSGBOX_ONNET"),
                              Text(languages_, "UI", "DIALOG_TITLE"));
    show_message_box_ = false;
    m_IsLoging = false;
  } else if (status == kLinkUntrustedPeer) {
    // Another user's program holds the service's port: nothing, the login least of all, was
    // sent to it. The user has to know why signing in goes nowhere.
    show_message_box_ = true;
    VDLOG_WARNING("the service's port is held by a program of another user");
    CDiyMessageBox::Show(MB_OK, languages_,
                         Text(languages_, "MESSAGEBOX", "MSGBOX_SERVICE_UNTRUSTED"),
                         Text(languages_, "UI", "DIALOG_TITLE"));
    m_IsLoging = false;
    show_message_box_ = false;
  } else if (status <= 0 || status == 10060) {
    if (status < 0) VDLOG_INFO("m_iLoginStatus = %d", status);
    show_message_box_ = false;
  } else {
    show_message_box_ = true;
    const QString text = QStringLiteral("%1, code: %2")
                             .arg(Text(languages_, "MESSAGEBOX", "MSGBOX_OTHER"))
                             .arg(status, 0, 16);
    VDLOG_INFO("%s", qPrintable(text));
    // The poll stays armed while the box runs its own loop; iShowMessageBox keeps it quiet.
    CDiyMessageBox::Show(MB_OK, languages_, text, Text(languages_, "UI", "DIALOG_TITLE"));
    hide();
    m_IsLoging = false;
    if (!ending_) login_dlg_->show();
    show_message_box_ = false;
  }
  m_iLoginStatus = LOGIN_STATUS_OFFLINE;
  m_iMobileStatic = TRANS_STATE_NO_MOBILE;
  _SetTrayIcon();
}

void CSettingDlg::_RefreshStatus() {
  if (ui_data_ != nullptr) {
    status_refreshed_ = true;
    RequestDefShare(true, [this](std::optional<QString> folder) {
      if (!ending_ && folder && !folder->isEmpty()) _CreateMediaFolders(*folder);
    });
    IUIData* ui = ui_data_;
    bridge_.RunRequest([ui] {
      ui->GetShare();
      ui->GetTransLog();
    }, [] {});
    logged_out_ = false;
  }
  hide();
}

void CSettingDlg::OnNetworkDown() {
  if (!network_up_) return;
  network_up_ = false;
  m_IsLoging = false;
  m_iLoginStatus = LOGIN_STATUS_OFFLINE;
  _SetTrayIcon();
  tray_icon_->ShowBalloon(Text(languages_, "MESSAGEBOX", "MSGBOX_ONNET"), QStringLiteral("Vardel"));
}

void CSettingDlg::OnNetworkUp() {
  if (network_up_) return;
  network_up_ = true;
  m_iLoginStatus = LOGING_STATUS_LOGING;
  _SetTrayIcon();
  LoginRecord record = stored_record_;
  OnLogin(record, false);
}

void CSettingDlg::OnSwitchAccount() {
  // Without the account page, an account counts as shown while it is logged in.
  const bool account_shown = m_iLoginStatus == LOGIN_STATUS_ONLINE && !logged_out_;
  if (account_shown) {
    if (RunSwitchAccountDlg() != IDOK) return;
    SetSignedInAccount({});
    if (config_ != nullptr) config_->SetRemPass("false");
    stored_record_.account.clear();
    if (ui_data_ != nullptr) {
      IUIData* ui = ui_data_;
      bridge_.RunRequest([ui] { ui->Logout(); }, [] {});
    }
  }
  logged_out_ = true;
  status_refreshed_ = false;
  m_IsLoging = false;
  _SetTrayIcon();
  ClearShareList();
  hide();
  ShowLoginDialog();
}

void CSettingDlg::ShowLoginDialog() {
  login_dlg_->OnEnKillfocusPasswordEdit();
  login_dlg_->OnEnKillfocusEmailEdit();
  login_dlg_->OnEnSetfocusPasswordEdit();
  // The user asked for it: on top and with the focus, also over a shown main window and where
  // no window manager does the stacking (show() leaves a dialog already shown where it was).
  login_dlg_->show();
  login_dlg_->raise();
  login_dlg_->activateWindow();
}

void CSettingDlg::OnTrayLogin() { ShowLoginDialog(); }
