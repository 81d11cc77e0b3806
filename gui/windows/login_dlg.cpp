/*
 * Takes an account and a password, checks them and hands them as a LoginRecord to the owner's
 * call-back. A field's placeholder is real text in the field, so the focus handlers put it in and
 * take it out, and the login compares against it before accepting input. remembered_ keeps the
 * last record, with its password only if that is a hash, and decides whether a login goes out as
 * remembered or as typed. Texts load at the first paint and again after a language change. Closing
 * hides the dialog, so its fields and record survive until the next show.
 */
#include "gui/windows/login_dlg.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <utility>

#include "common/local_text.h"
#include "gui/app/password_hash.h"
#include "gui/app/texts.h"
#include "gui/app/vd_config.h"
#include "gui/app/vd_log.h"
#include "gui/app/vd_util.h"
#include "gui/widgets/color_button.h"
#include "gui/widgets/diy_message_box.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/lang_font.h"
#include "gui/widgets/link_button.h"
#include "gui/widgets/png_resources.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/register_account_dlg.h"

namespace {

constexpr int kBackgroundImage = 232;
constexpr int kWindowIcon = 174;
constexpr int kLoginImage = 379;
constexpr int kLoginPressedImage = 380;
constexpr int kFieldBytes = 32;  // the wire's account and password fields
constexpr int kBalloonMs = 10000;  // a balloon tip goes after this, or at the next input
// Room between a field's frame and its text (dots included) on both sides.
constexpr int kFieldTextInset = 4;

// Narrow text in the locale's code set, as the records and the e-mail test take it.
std::string ToLocal(const QString& text) { return Utf8ToLocal(text.toStdString()); }

// Counts bytes of the local code set, not characters: 20 characters of two bytes each make 40
// bytes and are cut to 32.
std::string CutToField(std::string text) {
  if (text.size() > kFieldBytes) text.resize(kFieldBytes);
  return text;
}

// The forgotten-password link: an underlined text over the dialog that opens its address in the
// browser. Without an address it is disabled, so it never does nothing when pressed.
class ForgetPasswordLink : public QAbstractButton {
 public:
  explicit ForgetPasswordLink(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // Starts the link disabled; LoadTexts gives it an address once the language table is there.
    SetAddress(QString());
    // Reads address_ at the click, so an address set later is the one opened.
    connect(this, &QAbstractButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl(address_)); });
  }

  // An address of blanks alone is trimmed to nothing and disables the link like an empty one.
  void SetAddress(const QString& address) {
    address_ = address.trimmed();
    setEnabled(!address_.isEmpty());
    setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
  // The tip of the working link, and the one that says why a greyed link does nothing.
  void SetTips(const QString& working, const QString& unavailable) {
    setToolTip(isEnabled() ? working : unavailable);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(QColor::fromRgba(isEnabled() ? 0xFF0C5BAD : 0xFFAFAFAF));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
  }

 private:
  QString address_;
};

}  // namespace

CLoginDlg::CLoginDlg(ILanguages* languages, QWidget* parent)
    : CDiyDialog(languages, kDialogId, parent),
      account_edit_(new QLineEdit(this)),
      password_edit_(new QLineEdit(this)),
      forget_link_(new ForgetPasswordLink(this)),
      account_label_(new CDiyStatic(this)),
      password_label_(new CDiyStatic(this)),
      remember_box_(new CColorButton(this)),
      error_line_(new CDiyStatic(this)),
      login_button_(new CColorButton(this)),
      register_link_(new CLinkButtonCtrl(this)),
      balloon_(new QLabel(this)),
      balloon_timer_(new QTimer(this)) {
  // Paired with RemoveCallBack in the destructor, so that no language change is reported to a
  // destroyed dialog.
  if (languages != nullptr) languages->AddCallBack(this);
  SetBackgroundImage(kBackgroundImage);
  SetTemplateSize(241, 133);
  setWindowIcon(LoadPngIcon(kWindowIcon));

  struct Place {
    QWidget* control;
    int id;
    QRect units;
  };
  const Place places[] = {
      {account_edit_, kAccountEditId, {63, 37, 142, 12}},
      {password_edit_, kPasswordEditId, {63, 62, 142, 12}},
      {forget_link_, kForgetLinkId, {157, 82, 66, 9}},
      {account_label_, kAccountLabelId, {15, 35, 45, 14}},
      {password_label_, kPasswordLabelId, {14, 61, 46, 14}},
      {remember_box_, kRememberBoxId, {61, 81, 75, 12}},
      {error_line_, kErrorLineId, {31, 121, 125, 10}},
      {login_button_, kLoginButtonId, {156, 105, 52, 16}},
      {register_link_, kRegisterLinkId, {30, 107, 50, 14}},
  };
  for (const Place& place : places) {
    place.control->setObjectName(QString::number(place.id));
    place.control->setGeometry(DialogUnitsToPixels(place.units));
    place.control->installEventFilter(this);  // Enter anywhere logs in
  }
  // Each label on its field's line: as high as the field, its text centred on it, so that both
  // rows stand alike.
  const std::pair<CDiyStatic*, QLineEdit*> rows[] = {{account_label_, account_edit_},
                                                      {password_label_, password_edit_}};
  // Runs after the loop above has placed the fields, since it takes y and height from them; a
  // label keeps its own x and width.
  for (const auto& [label, field] : rows)
    label->setGeometry(label->x(), field->y(), label->width(), field->height());

  edit_font_ = CreateLangFont("FONT_UI_LOGIN_EDIT", false, this, languages);
  static_font_ = CreateLangFont("FONT_LOGIN_STATIC", false, this, languages);
  static1_font_ = CreateLangFont("FONT_LOGIN_STATIC1", false, this, languages);
  login_font_ = CreateLangFont("FONT_LOGIN_LOGIN", false, this, languages);

  for (QLineEdit* edit : {account_edit_, password_edit_}) {
    edit->setFont(edit_font_);
    // The limit also cuts text set by code. A placeholder or remembered hash of more than 32
    // characters would be shortened in the field and no longer equal the string it is compared
    // with.
    edit->setMaxLength(32);
    edit->setFrame(false);
    // textChanged also fires for setText(), so the colour follows placeholders and filled-in
    // records as well as typing.
    connect(edit, &QLineEdit::textChanged, this, [this] { UpdateEditColours(); });
  }
  UpdateEditColours();
  // textEdited fires for the user's input but not for setText(). With textChanged instead,
  // SetLoginRecord or the lower-casing at login would run this handler and could wipe the
  // password.
  connect(account_edit_, &QLineEdit::textEdited, this, [this] { OnEnChangeEmailEdit(); });

  balloon_->setObjectName(QStringLiteral("balloon"));
  balloon_->setStyleSheet(
      QStringLiteral("QLabel { background: #FFFFE1; color: #000000; border: 1px solid #767676;"
                     " padding: 2px 4px; }"));
  balloon_->hide();
  balloon_timer_->setSingleShot(true);
  connect(balloon_timer_, &QTimer::timeout, balloon_, &QWidget::hide);
  for (QLineEdit* edit : {account_edit_, password_edit_})
    connect(edit, &QLineEdit::textEdited, balloon_, &QWidget::hide);

  login_button_->SetKind(CColorButton::kImageButton);
  login_button_->SetTextColor(0xFF343434);
  login_button_->SetFont(login_font_);
  login_button_->SetImages(kLoginImage, kLoginImage, kLoginPressedImage, kLoginImage);
  connect(login_button_, &QAbstractButton::clicked, this, [this] { OnBnClickedLoginButton(); });

  register_link_->setText(QString());
  register_link_->SetTextColor(0xFF000000);
  register_link_->SetFont(login_font_);
  register_link_->setFocusPolicy(Qt::ClickFocus);  // no tab stop
  connect(register_link_, &QAbstractButton::clicked, this, [this] { OnBnClickedRegister(); });
  // Without an address the register link starts disabled, until the owner sets one.
  SetRegisterAddress(QString());

  remember_box_->SetKind(CColorButton::kDrawnCheckBox);
  remember_box_->SetTextColor(0xFF323232);  // enabled: the text colour
  remember_box_->SetFont(static1_font_);

  constexpr int kRightBottom = Qt::AlignRight | Qt::AlignBottom | Qt::TextSingleLine;
  error_line_->SetStringFormat(kRightBottom);
  error_line_->SetFont(static1_font_);
  error_line_->SetTextColor(0xFFE31B1B);
  error_line_->hide();
  for (CDiyStatic* label : {account_label_, password_label_}) {
    label->SetStringFormat(Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine);
    label->SetFont(static_font_);
    label->SetTextColor(0xFF323232);
  }

  QFont forget_font = CreateLangFont("FONT_LOGIN_FORGETPW", true, this, languages);
  forget_link_->setFont(forget_font);

  remember_box_->setChecked(true);
  // Treats the still empty password field as if it had just lost the focus, which puts in the
  // placeholder as readable text.
  OnEnKillfocusPasswordEdit();
}

CLoginDlg::~CLoginDlg() {
  if (Languages() != nullptr) Languages()->RemoveCallBack(this);
}

QString CLoginDlg::Text(const char* section, const char* key) const {
  return Languages() != nullptr ? Languages()->GetText(section, key) : QString();
}

// True when none of the listed characters occurs: "abc123" passes and "abc;123" does not. An empty
// text passes too, so the caller tests for that separately.
bool CLoginDlg::IsSafeInput(const std::string& text) {
  return text.find_first_of("';\"=`*%$^&<>{}[]") == std::string::npos;
}

// The placeholder must be readable and a password must not, so the echo mode changes with the
// content. Changing the mode emits no textChanged, hence the explicit colour update.
void CLoginDlg::SetPasswordStyle(bool on) {
  password_edit_->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
  UpdateEditColours();
}

// Greys a field while it shows its placeholder. For the password the echo mode counts too: the
// same words typed as a password, shown as dots, keep the normal colour.
void CLoginDlg::UpdateEditColours() {
  const bool account_hint = account_edit_->text() == AccountPlaceholder();
  const bool password_hint = password_edit_->echoMode() == QLineEdit::Normal &&
                             password_edit_->text() == PasswordPlaceholder();
  const std::pair<QLineEdit*, bool> edits[] = {{account_edit_, account_hint},
                                               {password_edit_, password_hint}};
  for (const auto& [edit, hint] : edits) {
    // The arguments fill the markers by number, not by position: %1 is the colour, %2 the code of
    // the password character and %3 the padding, although %3 stands before %2 in the text.
    const QString style =
        QStringLiteral("QLineEdit { background: #FFFFFF; color: %1; border: none;"
                       " padding: 0 %3px; lineedit-password-character: %2; }")
            .arg(hint ? QStringLiteral("#7F7F7F") : QStringLiteral("#323232"))
            .arg(kPasswordChar.unicode())
            .arg(kFieldTextInset);
    // Setting the same sheet again would restyle the field for nothing on every key.
    if (edit->styleSheet() != style) edit->setStyleSheet(style);
  }
}

// Fills the fields from a record in the local code set. The setText() calls emit no textEdited, so
// OnEnChangeEmailEdit does not clear the password just put in.
void CLoginDlg::SetLoginRecord(const LoginRecord& record) {
  account_edit_->setText(LocalToWide(record.account));
  password_edit_->setText(LocalToWide(record.password));
  password_edit_->setCursorPosition(0);  // a long hash shows from its start
  remember_box_->setChecked(record.remember);
  remembered_ = record;
  // Only the hash may stay behind in the dialog.
  if (!remembered_.password_is_hash) remembered_.password.clear();
  // Anything but the placeholder is shown as dots, whether it is a hash or a plain password.
  if (password_edit_->text() != PasswordPlaceholder()) SetPasswordStyle(true);
}

// Made at the first call and kept for later ones. Settings that arrived earlier found no dialog to
// go to, so they are passed on here once it exists.
CRegisterAccountDlg* CLoginDlg::RegisterDialog() {
  if (register_dlg_ == nullptr) {
    // Made hidden and without an owner window, like the login dialog itself.
    register_dlg_ = std::make_unique<CRegisterAccountDlg>(Languages(), this);
    register_dlg_->hide();
    UpdateRegisterSettings();
  }
  return register_dlg_.get();
}

void CLoginDlg::SetConfig(CVDConfig* config) {
  config_ = config;
  UpdateRegisterSettings();
}

// The form goes to the same page the register link opens; the token and the salt are settings.
void CLoginDlg::UpdateRegisterSettings() {
  // Nothing is lost by returning: the address and config_ are already stored, and RegisterDialog
  // calls this again after making the dialog.
  if (register_dlg_ == nullptr) return;
  RegisterSettings settings;
  settings.url = register_address_.toStdString();
  settings.check = config_ != nullptr ? config_->GetRegisterCheck() : std::string();
  settings.salt = PasswordSalt();
  register_dlg_->SetSettings(settings);
}

// Stores the address, passes it to the register dialog if there is one, and sets link, cursor and
// tip to match. LoadTexts calls it again with the same address to get the tip in the current
// language.
void CLoginDlg::SetRegisterAddress(const QString& address) {
  register_address_ = address.trimmed();
  UpdateRegisterSettings();
  // A link without an address would do nothing when pressed.
  register_link_->setEnabled(!register_address_.isEmpty());
  register_link_->SetHandCursor(register_link_->isEnabled());
  register_link_->setToolTip(register_link_->isEnabled()
                                 ? QString()
                                 : Text("TOOLTIP", "TOOLTIP_NOADDRESS_REGISTER"));
}

void CLoginDlg::ShowErrorText(const QString& text) {
  error_line_->SetText(text);
  error_line_->show();
}

void CLoginDlg::OnEnSetfocusEmailEdit() {
  if (account_edit_->text() == AccountPlaceholder()) account_edit_->clear();
}

// Puts the placeholder into a field left empty and notes the exact string shown, by which
// OnLanguageChanged later recognises it.
void CLoginDlg::OnEnKillfocusEmailEdit() {
  if (!account_edit_->text().isEmpty()) return;
  shown_account_placeholder_ = AccountPlaceholder();
  account_edit_->setText(shown_account_placeholder_);
}

// Switches to readable text before putting in the placeholder, which would otherwise appear as
// dots. A field with content is left alone.
void CLoginDlg::OnEnKillfocusPasswordEdit() {
  if (!password_edit_->text().isEmpty()) return;
  SetPasswordStyle(false);
  shown_password_placeholder_ = PasswordPlaceholder();
  password_edit_->setText(shown_password_placeholder_);
}

// Removes the placeholder and switches to dots before the first key arrives, so that no typed
// character is readable.
void CLoginDlg::OnEnSetfocusPasswordEdit() {
  if (password_edit_->text() == PasswordPlaceholder()) password_edit_->clear();
  SetPasswordStyle(true);
}

void CLoginDlg::OnEnChangeEmailEdit() {
  const QString password = password_edit_->text();
  if (!password.isEmpty() && password != PasswordPlaceholder()) {
    password_edit_->clear();
    return;
  }
  if (account_edit_->text() != LocalToWide(remembered_.account) || !remembered_.remember) return;
  password_edit_->setText(LocalToWide(remembered_.password));
  password_edit_->setCursorPosition(0);
  SetPasswordStyle(true);
  remember_box_->setChecked(remembered_.remember);
  VDLOG(kLogInfo, "m_btPWRemember:%s", remember_box_->isChecked() ? "true" : "false");
}

// Tells an untouched remembered hash from a typed password: both fields must still hold the
// remembered values. The typed account is lower-cased for this but the remembered one is not, so
// the latter has to be in lower case to match, as the login button stores it.
bool CLoginDlg::PasswordIsRememberedHash() const {
  return remembered_.password_is_hash && !remembered_.password.empty() &&
         password_edit_->text() == LocalToWide(remembered_.password) &&
         account_edit_->text().toLower() == LocalToWide(remembered_.account);
}

// Checks the input, builds the record, hides the dialog and calls the owner. Missing input brings
// a message box and malformed input a balloon at the field; either way the dialog stays open and
// nothing is sent.
void CLoginDlg::OnBnClickedLoginButton() {
  const QString account = account_edit_->text();
  const QString password = password_edit_->text();
  const QString caption = Text("UI", "DIALOG_TITLE");
  if (account.isEmpty() || account == AccountPlaceholder()) {
    CDiyMessageBox::Show(MB_OK, Languages(), Text("MESSAGEBOX", "MSGBOX_NOACCOUNT"), caption);
    return;
  }
  if (password.isEmpty() || password == PasswordPlaceholder()) {
    CDiyMessageBox::Show(MB_OK, Languages(), Text("MESSAGEBOX", "MSGBOX_NOPASSWORD"), caption);
    return;
  }
  if (!IsValidEmail(ToLocal(account))) {
    ShowBalloonTip(account_edit_, Text("UI", "REGACCOUNT_INFO_INVALIDEMAIL"));
    return;
  }
  // The characters are tested in the local code set, the length in the field's own characters:
  // "12345" is refused and "123456" goes on.
  const std::string local_password = ToLocal(password);
  // No upper bound: the field may hold a remembered hash.
  if (!IsSafeInput(local_password) || password.size() < 6) {
    ShowBalloonTip(password_edit_, Text("UI", "REGACCOUNT_INFO_INVALIDPASS"));
    return;
  }

  LoginRecord record;
  record.remember = remember_box_->isChecked();
  // Decided before the account edit is lower-cased below: that counts as no change.
  record.password_is_hash = PasswordIsRememberedHash();
  const QString lower = account.toLower();
  // setText() emits no textEdited, so the password stays in its field while the account changes to
  // lower case.
  if (lower != account) account_edit_->setText(lower);
  record.account = CutToField(ToLocal(lower));
  record.password = CutToField(local_password);
  hide();
  // The two calls keep a hash from being taken for a password: a remembered one goes to
  // OnLoginRemembered, typed text to OnLogin.
  if (callback_ != nullptr) {
    if (record.password_is_hash)
      callback_->OnLoginRemembered(record);
    else
      callback_->OnLogin(record, true);
  }
  // The owner's login may have hashed the record in place; a typed password is never kept.
  remembered_ = record;
  if (!remembered_.password_is_hash) remembered_.password.clear();

  const char* rem_pass = record.remember ? "true" : "false";
  VDLOG(kLogInfo, "SaveRemPass:%s", rem_pass);
  if (config_ != nullptr) {
    // Held for the one write to the configuration and released at the end of the block.
    std::lock_guard lock(config_->Lock());
    config_->SetRemPass(rem_pass);
  }
  error_line_->hide();
}

void CLoginDlg::OnBnClickedRegister() {
  // The link is disabled without an address; this covers a call that does not come from a click.
  if (register_address_.isEmpty()) return;
  CVDUtil::OpenUrl(register_address_.toStdString());
}

// Fills in the record and then acts as if the button were pressed, so the same checks apply as to
// typed input. A null record is ignored.
void CLoginDlg::OnLoginRecord(const LoginRecord* record) {
  if (record == nullptr) return;
  SetLoginRecord(*record);
  OnBnClickedLoginButton();
}

void CLoginDlg::OnLanguageChanged() {
  // Placeholders of the old language would otherwise count as typed text.
  if (!shown_account_placeholder_.isEmpty() &&
      account_edit_->text() == shown_account_placeholder_) {
    // Text() already gives the new language here, so the old placeholder could be recognised only
    // by the string saved when it was shown; the new one is saved for the next change.
    shown_account_placeholder_ = AccountPlaceholder();
    account_edit_->setText(shown_account_placeholder_);
  }
  if (!shown_password_placeholder_.isEmpty() &&
      password_edit_->text() == shown_password_placeholder_ &&
      password_edit_->echoMode() == QLineEdit::Normal) {
    shown_password_placeholder_ = PasswordPlaceholder();
    password_edit_->setText(shown_password_placeholder_);
  }
  texts_loaded_ = false;
  update();
}

// Needs a language table, which paintEvent checks before the call. While the table is not loaded
// the flag stays false, so the controls get what there is now and are filled again at a later
// paint.
void CLoginDlg::LoadTexts() {
  ILanguages* languages = Languages();
  if (languages->IsLoaded())
    texts_loaded_ = true;
  else
    languages->InitLanguage();  // the next paint tries again
  account_label_->SetText(Text("UI", "LOGIN_STATIC_ACCOUNT"));
  error_line_->SetText(Text("MESSAGEBOX", "MSGBOX_IDORPWERROR"));
  // Setting the default text must not make the line appear; ShowErrorText does that when there is
  // an error.
  error_line_->hide();
  password_label_->SetText(Text("UI", "LOGIN_STATIC_PASSWORD"));
  forget_link_->setText(Text("UI", "LOGIN_LINK_FORGETPW"));
  // The cast holds because the constructor makes forget_link_ a ForgetPasswordLink.
  auto* forget = static_cast<ForgetPasswordLink*>(forget_link_);
  forget->SetAddress(Text("URL", "URL_FORGETPW"));
  forget->SetTips(Text("TOOLTIP", "TOOTIP_FORGETPW"), Text("TOOLTIP", "TOOLTIP_NOADDRESS_FORGETPW"));
  login_button_->SetText(Text("UI", "LOGIN_BUTTON_LOGIN"));
  register_link_->SetTail(Text("UI", "LOGIN_LINK_REGISTER"));
  SetRegisterAddress(register_address_);
  remember_box_->SetText(Text("UI", "LOGIN_CHECKBOX_REMEMBERPW"));
}

void CLoginDlg::ShowBalloonTip(QLineEdit* edit, const QString& text) {
  balloon_->setText(text);
  // The label must have its new size before its width is used below.
  balloon_->adjustSize();
  // Under the field's start, kept inside the dialog.
  const QRect field = edit->geometry();
  // In a dialog 400 wide with the field at 100, a balloon of 180 stays at 100, one of 350 moves
  // left to 50, and one of 450 would get -50 and is held at 0.
  const int x = std::max(0, std::min(field.left(), width() - balloon_->width()));
  balloon_->move(x, field.bottom() + 2);
  balloon_->raise();
  balloon_->show();
  // Starting a running timer restarts it, so a second tip gets its full time rather than the rest
  // of the first one's.
  balloon_timer_->start(kBalloonMs);
}

void CLoginDlg::paintEvent(QPaintEvent* event) {
  if (!texts_loaded_ && Languages() != nullptr) LoadTexts();
  CDiyDialog::paintEvent(event);
}

void CLoginDlg::showEvent(QShowEvent* event) {
  CDiyDialog::showEvent(event);
  // Sets the dots again at each show, unless the field holds the placeholder, which stays
  // readable.
  if (password_edit_->text() != PasswordPlaceholder()) SetPasswordStyle(true);
}

void CLoginDlg::hideEvent(QHideEvent* event) {
  // Otherwise a tip still up when the dialog was hidden would be there again at a quick next show.
  balloon_->hide();
  CDiyDialog::hideEvent(event);
}

// Ignoring the event keeps Qt from closing the window itself; it is just hidden, as reject() does
// for Escape.
void CLoginDlg::closeEvent(QCloseEvent* event) {
  hide();
  event->ignore();
}

void CLoginDlg::reject() { hide(); }

// Handles Enter when the dialog itself has the focus; for its controls the event filter sees the
// key first.
void CLoginDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    OnBnClickedLoginButton();
    return;
  }
  CDiyDialog::keyPressEvent(event);
}

bool CLoginDlg::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key != Qt::Key_Return && key != Qt::Key_Enter) break;
      OnBnClickedLoginButton();
      // Ends the key here. Passed on, a field would leave Enter to its parent, and keyPressEvent
      // would start the login a second time.
      return true;
    }
    // Focus changes are noted but not consumed: the break leads to the base class, so the field
    // still gets its cursor and selection handling.
    case QEvent::FocusIn:
      if (watched == account_edit_) OnEnSetfocusEmailEdit();
      if (watched == password_edit_) OnEnSetfocusPasswordEdit();
      break;
    case QEvent::FocusOut:
      if (watched == account_edit_) OnEnKillfocusEmailEdit();
      if (watched == password_edit_) OnEnKillfocusPasswordEdit();
      break;
    default:
      break;
  }
  return CDiyDialog::eventFilter(watched, event);
}
