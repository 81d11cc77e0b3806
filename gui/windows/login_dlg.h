// The login dialog: asks for the account (an e-mail address) and its password, checks both
// locally and hands a LoginRecord to its owner, the main window, which logs in. It lives as long
// as the main window, hidden until shown; closing it only hides it.
#pragma once

#include <memory>

#include <QFont>
#include <QString>

#include <string>

#include "gui/app/languages.h"
#include "gui/link/login_record.h"
#include "gui/link/ui_data.h"
#include "gui/widgets/diy_dialog.h"

class CColorButton;
class CDiyStatic;
class CLinkButtonCtrl;
class CVDConfig;
class CRegisterAccountDlg;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QTimer;

class CLoginDlg : public CDiyDialog, public ILanguageCallBack {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 102;
  // Controls, by the ids their object names carry.
  static constexpr int kAccountEditId = 1004;
  static constexpr int kPasswordEditId = 1005;
  static constexpr int kForgetLinkId = 1007;
  static constexpr int kRememberBoxId = 1008;
  static constexpr int kAccountLabelId = 1087;
  static constexpr int kPasswordLabelId = 1088;
  static constexpr int kLoginButtonId = 1091;
  static constexpr int kErrorLineId = 1095;
  static constexpr int kRegisterLinkId = 1135;
  static constexpr QChar kPasswordChar = QChar(0x25CF);

  explicit CLoginDlg(ILanguages* languages, QWidget* parent = nullptr);
  ~CLoginDlg() override;

  // The owner's call-back; may be null.
  void SetCallBack(ICLoginDlgCallback* callback) { callback_ = callback; }
  // Where a login click writes "RemPass"; without it nothing is written.
  void SetConfig(CVDConfig* config);
  // Fills the dialog with a record and remembers a copy of it.
  void SetLoginRecord(const LoginRecord& record);
  // Shows a text in the error line.
  void ShowErrorText(const QString& text);
  // The registration page the register link opens; without one the link is disabled.
  void SetRegisterAddress(const QString& address);
  const QString& RegisterAddress() const { return register_address_; }
  // Placeholder handlers; the owner calls them before it shows the dialog.
  void OnEnKillfocusEmailEdit();
  void OnEnKillfocusPasswordEdit();
  void OnEnSetfocusPasswordEdit();
  void OnEnSetfocusEmailEdit();
  // The user changed the account: a changed account never keeps a password; the remembered
  // account brings its remembered hash back.
  void OnEnChangeEmailEdit();
  // The login button, Enter anywhere in the dialog, and a record handed back.
  void OnBnClickedLoginButton();
  void OnBnClickedRegister();
  // WM_LOGIN_RECORD (0x600): a record handed back by the registration; null only clears the
  // hand-over.
  void OnLoginRecord(const LoginRecord* record);
  void OnLanguageChanged() override;

  // False when the text holds a character that must not reach the web service's forms.
  static bool IsSafeInput(const std::string& text);

  // The remembered record: its password is the hash or empty, never a typed password.
  const LoginRecord& RememberedRecord() const { return remembered_; }
  QLineEdit* AccountEdit() const { return account_edit_; }
  QLineEdit* PasswordEdit() const { return password_edit_; }
  CColorButton* RememberBox() const { return remember_box_; }
  CColorButton* LoginButton() const { return login_button_; }
  CLinkButtonCtrl* RegisterLink() const { return register_link_; }
  // The registration dialog, hidden; no control shows it, so it is made at the first ask rather
  // than with this one (it was a tenth of the login dialog's making at the GUI's start).
  CRegisterAccountDlg* RegisterDialog();
  QAbstractButton* ForgetLink() const { return forget_link_; }
  CDiyStatic* ErrorLine() const { return error_line_; }
  CDiyStatic* AccountLabel() const { return account_label_; }
  QLabel* BalloonTip() const { return balloon_; }
  CDiyStatic* PasswordLabel() const { return password_label_; }

 protected:
  // A tip under the edit that names what is wrong with its text. It is a child of the dialog,
  // placed in the dialog's own coordinates: it stays at its field wherever the window is and
  // whatever the platform tells of the window's place on the screen.
  virtual void ShowBalloonTip(QLineEdit* edit, const QString& text);

  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Escape, like the close button, only hides the dialog.
  void reject() override;

 private:
  QString Text(const char* section, const char* key) const;
  QString AccountPlaceholder() const { return Text("UI", "LOGIN_EDIT_ACCOUNT"); }
  QString PasswordPlaceholder() const { return Text("UI", "LOGIN_EDIT_PASSWORD"); }
  void SetPasswordStyle(bool on);
  // Typed text in the text colour, a placeholder in the muted one.
  void UpdateEditColours();
  void LoadTexts();
  bool PasswordIsRememberedHash() const;
  void UpdateRegisterSettings();

  ICLoginDlgCallback* callback_ = nullptr;
  CVDConfig* config_ = nullptr;
  bool texts_loaded_ = false;
  // The placeholders the edits were given, so a language change can swap them.
  QString shown_account_placeholder_;
  QString shown_password_placeholder_;
  LoginRecord remembered_;
  QString register_address_;
  QFont edit_font_;
  QFont static_font_;
  QFont static1_font_;
  QFont login_font_;
  QLineEdit* account_edit_;
  QLineEdit* password_edit_;
  QAbstractButton* forget_link_;
  CDiyStatic* account_label_;
  CDiyStatic* password_label_;
  CColorButton* remember_box_;
  CDiyStatic* error_line_;
  CColorButton* login_button_;
  CLinkButtonCtrl* register_link_;
  QLabel* balloon_;
  QTimer* balloon_timer_;
  std::unique_ptr<CRegisterAccountDlg> register_dlg_;
};
