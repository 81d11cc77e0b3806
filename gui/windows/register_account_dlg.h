// Account registration from inside the program: e-mail, password twice and the terms box; the
// form goes to the web service on a worker, the answer comes back to the dialog on the GUI
// thread, and a created account is handed to the login dialog as a login record holding only
// the password's hash. No control of the program opens it: the login dialog's register link
// opens the web page instead.
#pragma once

#include <QRgb>
#include <QString>

#include <mutex>
#include <string>

#include "gui/app/languages.h"
#include "gui/widgets/diy_dialog.h"
#include "gui/windows/ui_bridge.h"

class CColorButton;
class CDiyStatic;
class CLinkButtonCtrl;
class CLoginDlg;
class QLabel;
class QLineEdit;

// Where and how the form is sent.
struct RegisterSettings {
  std::string url;    // <WebHost>/vardel/register.html; empty: nothing is sent
  std::string check;  // the client's check token
  std::string salt;   // the MD5-crypt salt
  long connect_timeout_ms = 30000;
  long idle_timeout_ms = 30000;
};

// Results of RegisterAccount besides the service's own "status".
inline constexpr int kRegisterCreated = 2;
inline constexpr int kRegisterBadPassword = -6;
inline constexpr int kRegisterTimedOut = -42;
inline constexpr int kRegisterFailed = -43;

// "Email=...&Password=...&Check=...", each value URL-encoded.
std::string BuildRegisterBody(const std::string& email, const std::string& hash,
                              const std::string& check);
// Sends the form and returns the reply's "status", or one of the codes above. Blocks. The
// password's digest (PasswordDigest), once made, goes to digest where one is given.
int RegisterAccount(const std::string& email, const std::string& password,
                    const RegisterSettings& settings, std::string* digest = nullptr);
// The key of section "UI" that shows a result.
const char* RegisterResultKey(int result);

class CRegisterAccountDlg : public CDiyDialog, private ILanguageCallBack {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 101;
  static constexpr int kEmailEditId = 1101;
  static constexpr int kPasswordEditId = 1121;
  static constexpr int kConfirmEditId = 1149;
  static constexpr int kEmailLabelId = 1150;
  static constexpr int kPasswordLabelId = 1075;
  static constexpr int kConfirmLabelId = 1151;
  static constexpr int kTermsBoxId = 1152;
  static constexpr int kTermsLinkId = 1063;
  static constexpr int kInfoLineId = 1153;
  static constexpr int kRegisterButtonId = 1135;

  // login: the dialog shown again on close and handed the new account; not owned.
  CRegisterAccountDlg(ILanguages* languages, CLoginDlg* login, QWidget* parent = nullptr);
  ~CRegisterAccountDlg() override;

  void SetSettings(const RegisterSettings& settings) { settings_ = settings; }
  void OnBnClickedRegister();
  bool Busy();
  // The key of the information line, and of the last balloon tip with its edit's id.
  const QString& InfoKey() const { return info_key_; }
  // The colour of the information line for a key: a hint in the text colour, a fault in the
  // alert colour.
  static QRgb InfoColor(const QString& key);
  const QString& BalloonKey() const { return balloon_key_; }
  int BalloonEditId() const { return balloon_edit_; }

 signals:
  // A registration's answer is shown (tests wait for it).
  void RegisterFinished(int result);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override { close(); }

 private:
  void OnLanguageChanged() override;
  void LoadTexts();
  void SetInfoText(const char* key);
  void ShowBalloon(QLineEdit* edit, const char* key);
  void OnRegistered(int result, const std::string& account, const std::string& hash);
  QString Text(const char* section, const char* key) const;

  CLoginDlg* login_;
  RegisterSettings settings_;
  bool texts_loaded_ = false;
  std::mutex busy_lock_;  // the dialog is one per process: a process-local lock will do
  bool busy_ = false;
  QString info_key_;
  QString balloon_key_;
  int balloon_edit_ = 0;
  QLineEdit* email_;
  QLineEdit* password_;
  QLineEdit* confirm_;
  CDiyStatic* email_label_;
  CDiyStatic* password_label_;
  CDiyStatic* confirm_label_;
  CColorButton* terms_box_;
  CLinkButtonCtrl* terms_link_;
  CDiyStatic* info_line_;
  CColorButton* register_button_;
  QLabel* balloon_;
  CUIBridge bridge_;  // last member: it goes first, before what its results touch
};
