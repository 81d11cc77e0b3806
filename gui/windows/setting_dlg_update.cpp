// The main window's side of the update check (its call-backs, the finished download, the
// installer at exit, the update-installed window) and the banner strip.
#include <QGuiApplication>
#include <QScreen>

#include "common/process_run.h"
#include "gui/app/desktop.h"
#include "gui/app/gui_platform.h"
#include "gui/app/vd_log.h"
#include "gui/update/update_dlgs.h"
#include "gui/widgets/diy_message_box.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/html_dlg.h"
#include "gui/windows/setting_dlg.h"

namespace {

constexpr QSize kBannerSize(483, 113);
constexpr int kUpdateWindowMargin = 30;

}  // namespace

void CSettingDlg::StartUpdateCheck() {
  update_check_ = std::make_unique<CUpdateCheck>(languages_, update_settings_);
  update_check_->SetCallback(this);
  if (ui_data_ != nullptr) {
    IUIData* ui = ui_data_;
    update_check_->SetTransferState([ui]() -> std::optional<int> { return ui->GetTransState(); });
  }
  const std::string host = banner_host_;
  ILanguages* languages = languages_;
  update_check_->SetNoticeRunner([languages, host](const QString& version) {
    CUpdateNoticeDlg notice(languages, host);
    notice.SetNewVersion(version);
    return notice.DoModal();
  });
  update_check_->StartAutomatic();
}

// Each call-back only posts its message to the window's thread. The checker's workers are
// ended before the window goes, so the window is there to post to.
void CSettingDlg::OnUpdateReady() {
  QMetaObject::invokeMethod(this, [this] {
    install_at_exit_ = true;
    OnExit();
  }, Qt::QueuedConnection);
}

void CSettingDlg::OnNoUpdate() {
  QMetaObject::invokeMethod(this, [this] {
    const auto text = [this](const char* key) {
      return languages_ != nullptr ? languages_->GetText("MESSAGEBOX", key) : QString();
    };
    CDiyMessageBox::Show(MB_OK, languages_, text("MSGBOX_NOUPDATE"), text("MSGBOX_UPDATETITLE"));
  }, Qt::QueuedConnection);
}

void CSettingDlg::OnUpdateAvailable() {
  QMetaObject::invokeMethod(this, [this] {
    if (update_check_) update_check_->ShowUpdateNotice();
  }, Qt::QueuedConnection);
}

void CSettingDlg::OnUpdateDownloaded() {
  QMetaObject::invokeMethod(this, [this] { OnUpdateFinished(); }, Qt::QueuedConnection);
}

void CSettingDlg::OnUpdateFinished() {
  download_recorded_ = true;
  std::shared_ptr<Registry> registry = GuiRegistry();
  if (registry->Open() && !registry->WriteDword("UpdateFinish", 1))
    VDLOG_WARNING("CSettingDlg::OnUpdateFinished: UpdateFinish not stored");
  if (update_check_) update_check_->SetEvent();
}

void CSettingDlg::OnCheckUpdate() {
  hide();
  if (!update_check_) return;
  // A check already runs (the automatic one, or one asked for before): none is added.
  if (!update_check_->StartOnDemand())
    CDiyMessageBox::ShowKey(languages_, "MSGBOX_ISUPDATINGNOW", MB_OK);
}

void CSettingDlg::_CheckUpdateFinish() {
  std::shared_ptr<Registry> registry = GuiRegistry();
  if (!registry->Open()) return;
  // A "1" that this run wrote itself (a download done before the start was through) is for
  // the next start, which runs the new version.
  if (!download_recorded_ && registry->ReadDword("UpdateFinish").value_or(0) == 1) {
    registry->WriteDword("UpdateFinish", 0);
    update_countdown_ = 5;
    update_countdown_timer_.start(times_.update_countdown);
    update_dlg_ = std::make_unique<CUpdateDlg>(languages_);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->geometry() : QRect(0, 0, 1024, 768);
    update_dlg_->adjustSize();
    update_dlg_->move(area.right() + 1 - update_dlg_->width() - kUpdateWindowMargin,
                      area.bottom() + 1 - update_dlg_->height() - kUpdateWindowMargin);
    update_dlg_->show();
    update_dlg_->update();
    CloseWindowLater(update_dlg_.get());
  }
  if (update_check_) update_check_->SetEvent();
}

void CSettingDlg::UpdateCountdownProc() {
  if (update_countdown_ > 0) --update_countdown_;
  if (update_countdown_ == 0) update_countdown_timer_.stop();
}

void CSettingDlg::RunInstallerAtExit() {
  if (!install_at_exit_) return;
  // The update is the desktop user's, as the service is; a machine-wide service belongs to
  // its packager and is not updated from here.
  if (service_system_unit_) {
    VDLOG_INFO("update: the service is the machine's; the installer is not run");
    return;
  }
  const std::string installer = CUpdateCheck::InstallerPathIn(update_settings_.folder);
  // Proven again from the file as it is now, right before it runs.
  if (!CUpdateCheck::VerifyInstallerForRun(installer, update_settings_.key_path)) return;
  if (!StartDetached({installer, "/Sp_", "/VERYSILENT", "/NORESTART", "-mode:auto"}, {}, true))
    VDLOG_WARNING("update: the installer %s could not be started", installer.c_str());
}

void CSettingDlg::_ShowBanner() {
  // Made with the pages when the window is first shown: most starts show only the tray icon or
  // the login dialog, and the strip's page and picture would load for nothing.
  banner_wanted_ = true;
  if (!pages_built_ || banner_ != nullptr) return;
  banner_ = new CHtmlDlg(banner_host_, this);
  banner_->SetLanguage(languages_ != nullptr ? languages_->GetLanguage() : 0);
  banner_->setGeometry(QRect(QPoint(0, CaptionHeight()), kBannerSize));
  banner_->NavigateBanner();
  banner_->show();
}

void CSettingDlg::_RefreshBanner() {
  if (banner_ == nullptr) return;
  banner_->SetLanguage(languages_ != nullptr ? languages_->GetLanguage() : 0);
  banner_->NavigateBanner();
}

void CSettingDlg::BannerTimerProc() { _RefreshBanner(); }
