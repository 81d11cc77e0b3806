#include "gui/windows/login_dlg.h"

// A frame only; the dialog's controls and checks come with its own work.
CLoginDlg::CLoginDlg(ILanguages* languages, QWidget* parent)
    : CDiyDialog(languages, kDialogId, parent) {
  if (languages != nullptr) languages->AddCallBack(this);
}

CLoginDlg::~CLoginDlg() {
  if (Languages() != nullptr) Languages()->RemoveCallBack(this);
}

void CLoginDlg::SetLoginRecord(const LoginRecord&) {}
void CLoginDlg::ShowErrorText(const QString&) {}
void CLoginDlg::OnEnKillfocusEmailEdit() {}
void CLoginDlg::OnEnKillfocusPasswordEdit() {}
void CLoginDlg::OnEnSetfocusPasswordEdit() {}
void CLoginDlg::OnLoginRecord(const LoginRecord*) {}
void CLoginDlg::OnLanguageChanged() { update(); }
