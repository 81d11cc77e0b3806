// The login dialog: asks for the account (an e-mail address) and its password, checks both
// locally and hands a LoginRecord to its owner, the main window, which logs in. It lives as long
// as the main window, hidden until shown; closing it only hides it.
#pragma once

#include "gui/app/languages.h"
#include "gui/link/login_record.h"
#include "gui/link/ui_data.h"
#include "gui/widgets/diy_dialog.h"

class CLoginDlg : public CDiyDialog, public ILanguageCallBack {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 102;

  explicit CLoginDlg(ILanguages* languages, QWidget* parent = nullptr);
  ~CLoginDlg() override;

  // The owner's call-back; may be null.
  void SetCallBack(ICLoginDlgCallback* callback) { callback_ = callback; }
  // Fills the dialog with a record and remembers a copy of it.
  void SetLoginRecord(const LoginRecord& record);
  // Shows a text in the error line.
  void ShowErrorText(const QString& text);
  // Placeholder handlers; the owner calls them before it shows the dialog.
  void OnEnKillfocusEmailEdit();
  void OnEnKillfocusPasswordEdit();
  void OnEnSetfocusPasswordEdit();
  // WM_LOGIN_RECORD (0x600): a record handed back by the registration; null only clears the
  // hand-over.
  void OnLoginRecord(const LoginRecord* record);
  void OnLanguageChanged() override;

 private:
  ICLoginDlgCallback* callback_ = nullptr;
};
