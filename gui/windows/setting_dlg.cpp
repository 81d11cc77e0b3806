#include "gui/windows/setting_dlg.h"

#include "gui/app/vd_log.h"
#include "gui/widgets/window_messages.h"

CSettingDlg::CSettingDlg(ILanguages* languages, QWidget* parent)
    : CDiyDialog(languages, kDialogId, parent) {
  SetBackgroundImage(kBackgroundImageId);
  connect(this, &CDiyDialog::CloseButtonMessage, this, &CSettingDlg::OnCloseButton);
}

CSettingDlg::~CSettingDlg() {
  VDLOG_INFO("CSettingDlg::~CSettingDlg() begin");
  VDLOG_INFO("CSettingDlg::~CSettingDlg() end");
}

void CSettingDlg::OnActivateMain() {
  VDLOG_INFO("shown by another start");
  showNormal();
  raise();
  activateWindow();
}

void CSettingDlg::OnCloseButton() { OnExit(); }

void CSettingDlg::OnExit() {
  hide();
  {
    std::lock_guard guard(exit_lock_);
    exit_flag_ = true;
  }
  EndDialog(IDCANCEL);
}

void CSettingDlg::OnQueryEndSession() {
  hide();
  std::lock_guard guard(exit_lock_);
  exit_flag_ = true;
}

bool CSettingDlg::ExitFlag() {
  std::lock_guard guard(exit_lock_);
  return exit_flag_;
}
