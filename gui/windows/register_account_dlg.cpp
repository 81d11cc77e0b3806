/*
 * Shows a registration form, checks it, and sends it to a web service without blocking the GUI. A
 * click or Enter takes the busy flag and checks the fields in turn. The worker then hashes the
 * password, posts the form and reads a status number from the JSON reply. Back in the dialog that
 * number picks the text shown, and on success a login record goes to the login dialog. Each way
 * out of an accepted click has to give the busy flag back, or later clicks are ignored. Texts are
 * loaded at paint time, with the current message kept as a key so that it survives a language
 * change.
 */
#include "gui/windows/register_account_dlg.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <utility>

#include "common/http_client.h"
#include "gui/app/gui_platform.h"
#include "gui/app/password_hash.h"
#include "gui/app/vd_log.h"
#include "gui/app/vd_util.h"
#include "gui/link/login_record.h"
#include "gui/widgets/color_button.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/lang_font.h"
#include "gui/widgets/link_button.h"
#include "gui/windows/login_dlg.h"

namespace {

constexpr int kBackgroundId = 387;
constexpr int kButtonImageId = 381;
constexpr int kButtonPressedImageId = 382;
// Serves as two limits: characters typed into a field, and bytes of the account name handed to the
// login.
constexpr int kFieldLength = 31;
constexpr QRgb kLabelColor = 0xFF323232;
constexpr QRgb kHintColor = 0xFF434343;   // what to do, what is going on
constexpr QRgb kAlertColor = 0xFFE31B1B;  // what went wrong

// Overwrites a secret before its memory is given back.
void Wipe(std::string& secret) {
  // Has to come before clear(), which sets the length to zero and would leave this range empty
  // with the old characters still in the buffer.
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

std::string Local(const QString& text) { return text.toLocal8Bit().toStdString(); }

// The bytes go back to a QString through the same local code set that Local() used, so the two
// must stay a pair.
std::string Encode(const std::string& local) {
  return CVDUtil::UrlEncode(QString::fromLocal8Bit(local.c_str())).toStdString();
}

}  // namespace

// The Password value is the digest, not the typed text. Encoding each value by itself keeps a & or
// = inside it from being read as a separator of the form.
std::string BuildRegisterBody(const std::string& email, const std::string& hash,
                              const std::string& check) {
  return "Email=" + Encode(email) + "&Password=" + Encode(hash) + "&Check=" + Encode(check);
}

int RegisterAccount(const std::string& email, const std::string& password,
                    const RegisterSettings& settings, std::string* digest) {
  // Refused before anything is hashed or sent. Only bytes 0x20 to 0x7E pass: a space is accepted,
  // while a tab (0x09) or the UTF-8 bytes of é (0xC3 0xA9) give kRegisterBadPassword.
  if (password.empty() ||
      std::any_of(password.begin(), password.end(),
                  [](unsigned char c) { return c < 0x20 || c > 0x7E; }))
    return kRegisterBadPassword;
  // Without an address there is nobody to register with: nothing is sent.
  if (settings.url.empty()) return kRegisterFailed;
  std::optional<std::string> hash = PasswordDigest(password, settings.salt);
  if (!hash) return kRegisterFailed;
  const std::string body = BuildRegisterBody(email, *hash, settings.check);
  // The body must be built before this move empties the hash. The caller gets the digest even when
  // the post then fails, so it has to discard it on a bad result.
  if (digest != nullptr) *digest = std::move(*hash);
  CHttpClient client(settings.connect_timeout_ms, settings.idle_timeout_ms);
  std::string reply;
  const int posted = client.Post(settings.url, body.c_str(), reply);
  if (posted == kPostTimedOut) return kRegisterTimedOut;
  if (posted != kPostOk) return kRegisterFailed;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(reply);
  // A reply such as [2] parses but is no object, and looking up a member by name in it would be an
  // error in JsonCpp, so the type is checked first.
  if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject())
    return kRegisterFailed;
  const Json::Value& status = root["status"];
  // A missing status and an explicit null look the same here. Both return 0, which has no text of
  // its own in RegisterResultKey and so shows the network error.
  if (status.isNull()) return 0;
  // A status sent as text, "2" instead of 2, counts as a failed registration.
  if (!status.isInt()) return kRegisterFailed;
  return status.asInt();
}

// Takes the local codes and the service's numbers alike, so -6 shows the same text whichever side
// reported it. A timeout (-42), a failure (-43) and unknown numbers share the default.
const char* RegisterResultKey(int result) {
  switch (result) {
    case kRegisterCreated: return "REGACCOUNT_INFO_EMPTY";
    case kRegisterBadPassword: return "REGACCOUNT_INFO_INVALIDPASS";
    case -7: return "REGACCOUNT_INFO_INVALIDEMAIL";
    case -11: return "REGACCOUNT_INFO_EMAILREGISTERED";
    case -30: return "REGACCOUNT_INFO_TIMELIMIT";
    default: return "REGACCOUNT_INFO_NETWORKERR";
  }
}

CRegisterAccountDlg::CRegisterAccountDlg(ILanguages* languages, CLoginDlg* login,
                                         QWidget* parent)
    : CDiyDialog(languages, kDialogId, parent), login_(login) {
  SetBackgroundImage(kBackgroundId);
  SetTemplateSize(353, 184);
  setWindowTitle(Text("UI", "DIALOG_TITLE"));

  const QFont static_font = CreateLangFont("FONT_REGACCOUNT_STATIC", false, this, languages);
  const QFont button_font = CreateLangFont("FONT_REGACCOUNT_LOGINBTN", false, this, languages);
  const QFont edit_font = CreateLangFont("FONT_REGACCOUNT_EDIT", false, this, languages);

  const auto make_edit = [&](int id, const QRect& units, bool secret) {
    auto* edit = new QLineEdit(this);
    // ShowBalloon reads the id back from this name with toInt(), so it must stay a plain number.
    edit->setObjectName(QString::number(id));
    edit->setGeometry(DialogUnitsToPixels(units));
    edit->setMaxLength(kFieldLength);
    edit->setFont(edit_font);
    if (secret) edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral(
        "QLineEdit { background: #FFFFFF; color: #000000; border: 1px solid #D7D7D7; }"));
    return edit;
  };
  email_ = make_edit(kEmailEditId, QRect(126, 37, 164, 12), false);
  password_ = make_edit(kPasswordEditId, QRect(126, 68, 165, 12), true);
  confirm_ = make_edit(kConfirmEditId, QRect(126, 98, 166, 12), true);
  // One column of fields at one pitch: the three end at the same edge, the middle one halfway
  // between the others.
  for (QLineEdit* edit : {email_, password_}) edit->resize(confirm_->width(), edit->height());
  // Worked out in pixels after the conversion: the outer fields lie at 37 and 98 units, so the
  // middle one lands near 67.5 instead of its own 68.
  password_->move(password_->x(), (email_->y() + confirm_->y()) / 2);

  const auto make_text = [&](int id, const QRect& units, QRgb color, int flags) {
    auto* text = new CDiyStatic(this);
    text->setObjectName(QString::number(id));
    text->setGeometry(DialogUnitsToPixels(units));
    text->SetFont(static_font);
    text->SetTextColor(color);
    text->SetStringFormat(flags);
    return text;
  };
  constexpr int kRight = Qt::AlignRight | Qt::AlignVCenter;
  email_label_ = make_text(kEmailLabelId, QRect(36, 37, 81, 14), kLabelColor, kRight);
  password_label_ = make_text(kPasswordLabelId, QRect(36, 65, 81, 16), kLabelColor, kRight);
  confirm_label_ = make_text(kConfirmLabelId, QRect(37, 98, 79, 14), kLabelColor, kRight);
  // Each label on its field's line: centred on the field's height.
  const std::pair<CDiyStatic*, QLineEdit*> rows[] = {
      {email_label_, email_}, {password_label_, password_}, {confirm_label_, confirm_}};
  for (const auto& [label, field] : rows)
    label->setGeometry(label->x(), field->y(), label->width(), field->height());
  info_line_ = make_text(kInfoLineId, QRect(68, 133, 284, 14), kHintColor,
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
  // Room for a second line: the longer texts of some languages wrap instead of being cut.
  info_line_->setGeometry(info_line_->x(), info_line_->y() + 3, width() - info_line_->x() - 14,
                          32);

  terms_box_ = new CColorButton(this);
  terms_box_->setObjectName(QString::number(kTermsBoxId));
  terms_box_->SetKind(CColorButton::kDrawnCheckBox);
  terms_box_->SetTextColor(0xFF787878);
  terms_box_->setGeometry(DialogUnitsToPixels(QRect(64, 123, 17, 11)));
  terms_box_->setChecked(true);

  terms_link_ = new CLinkButtonCtrl(this);
  terms_link_->setObjectName(QString::number(kTermsLinkId));
  terms_link_->setGeometry(DialogUnitsToPixels(QRect(81, 123, 269, 10)));
  terms_link_->SetFont(CreateLangFont("FONT_REGACCOUNT_LICENSE", false, this, languages));
  terms_link_->SetTextColor(0xFF0C5BAD);
  terms_link_->SetUnderline(false);
  connect(terms_link_, &QAbstractButton::clicked, this, [this] {
    // Looked up at each click, so the address follows the language in use at that moment.
    const QString address = Text("URL", "URL_LICENSE");
    if (!address.isEmpty()) GuiDesktopOpener()->Open(address.toStdString());
  });

  register_button_ = new CColorButton(this);
  register_button_->setObjectName(QString::number(kRegisterButtonId));
  register_button_->SetKind(CColorButton::kImageButton);
  register_button_->SetImages(kButtonImageId, kButtonImageId, kButtonPressedImageId,
                              kButtonImageId);
  register_button_->SetTextColor(kLabelColor);  // the main action's text
  register_button_->SetFont(button_font);
  register_button_->setGeometry(DialogUnitsToPixels(QRect(126, 152, 111, 22)));
  connect(register_button_, &QAbstractButton::clicked, this,
          &CRegisterAccountDlg::OnBnClickedRegister);

  balloon_ = new QLabel(this);
  balloon_->setStyleSheet(QStringLiteral(
      "QLabel { background: #FFFFE1; color: #323232; border: 1px solid #AFAFAF; padding: 2px; }"));
  balloon_->hide();

  if (languages != nullptr) languages->AddCallBack(this);
  // Only the key is set here; LoadTexts turns it into text and colour at the first paint.
  info_key_ = QStringLiteral("REGACCOUNT_INFO_EMPTY");
}

CRegisterAccountDlg::~CRegisterAccountDlg() {
  // Undoes the constructor's AddCallBack; otherwise a later language change would call a destroyed
  // dialog.
  if (Languages() != nullptr) Languages()->RemoveCallBack(this);
}

QString CRegisterAccountDlg::Text(const char* section, const char* key) const {
  return LanguageText(Languages(), section, key);
}

bool CRegisterAccountDlg::Busy() {
  // OnBnClickedRegister takes this same lock, which is not recursive, so Busy() must not be called
  // while it is held.
  std::lock_guard guard(busy_lock_);
  return busy_;
}

void CRegisterAccountDlg::LoadTexts() {
  texts_loaded_ = true;
  email_label_->SetText(Text("UI", "REGACCOUNT_STATIC_EMAIL"));
  password_label_->SetText(Text("UI", "REGACCOUNT_STATIC_PASS1"));
  confirm_label_->SetText(Text("UI", "REGACCOUNT_STATIC_PASS2"));
  // Rebuilt from the stored key, so a fault or a wait on show reappears in the new language. The
  // temporary byte array lives until the call returns, which keeps the pointer valid.
  info_line_->SetText(Text("UI", info_key_.toLatin1().constData()));
  info_line_->SetTextColor(InfoColor(info_key_));
  terms_link_->setText(Text("UI", "REGACCOUNT_LINK_LICENSE"));
  // Without an address the link would open nothing: greyed, and it says why.
  const bool address = !Text("URL", "URL_LICENSE").isEmpty();
  terms_link_->setEnabled(address);
  terms_link_->SetHandCursor(address);
  terms_link_->setToolTip(address ? QString() : Text("TOOLTIP", "TOOLTIP_NOADDRESS"));
  register_button_->SetText(Text("UI", "REGACCOUNT_BUTTON_REGISTERANDLOGIN"));
}

void CRegisterAccountDlg::paintEvent(QPaintEvent* event) {
  // Comes before the base class paints, so the first picture already has its texts.
  if (!texts_loaded_) LoadTexts();
  CDiyDialog::paintEvent(event);
}

void CRegisterAccountDlg::OnLanguageChanged() {
  // Only marks the texts as stale. Several changes before the next paint cost one reload.
  texts_loaded_ = false;
  update();
}

void CRegisterAccountDlg::showEvent(QShowEvent* event) {
  CDiyDialog::showEvent(event);
  email_->setFocus();
}

void CRegisterAccountDlg::keyPressEvent(QKeyEvent* event) {
  // QLineEdit passes Enter on to its parent, so the key works from within the fields too.
  // Returning here keeps the base dialog from acting on it as well.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    OnBnClickedRegister();
    return;
  }
  CDiyDialog::keyPressEvent(event);
}

QRgb CRegisterAccountDlg::InfoColor(const QString& key) {
  // The hint of the empty form (also what a created account leaves) and the wait are no
  // faults; every other text says what went wrong.
  return key == QLatin1String("REGACCOUNT_INFO_EMPTY") ||
                 key == QLatin1String("REGACCOUNT_INFO_REGISTERING")
             ? kHintColor
             : kAlertColor;
}

void CRegisterAccountDlg::SetInfoText(const char* key) {
  info_key_ = QString::fromLatin1(key);
  info_line_->SetText(Text("UI", key));
  info_line_->SetTextColor(InfoColor(info_key_));
  update();
}

void CRegisterAccountDlg::ShowBalloon(QLineEdit* edit, const char* key) {
  balloon_key_ = QString::fromLatin1(key);
  balloon_edit_ = edit->objectName().toInt();
  balloon_->setText(Text("UI", key));
  balloon_->adjustSize();
  // The balloon is a child of the dialog, like the fields, so their coordinates fit as they are;
  // it sits 2 pixels below the field.
  balloon_->move(edit->x(), edit->y() + edit->height() + 2);
  balloon_->raise();
  balloon_->show();
  edit->setFocus();
  QTimer::singleShot(5000, balloon_, &QWidget::hide);
}

void CRegisterAccountDlg::OnBnClickedRegister() {
  {
    // Test and set happen under one lock, so a second click or Enter during a registration finds
    // the flag taken and leaves.
    std::lock_guard guard(busy_lock_);
    if (busy_) return;  // a registration is running
    busy_ = true;
  }
  // Ends a refused attempt: it shows the tip, moves the focus to the field at fault and frees the
  // busy flag. The checks below stop at the first failure, so one fault is reported at a time.
  const auto refuse = [this](QLineEdit* edit, const char* key) {
    ShowBalloon(edit, key);
    std::lock_guard guard(busy_lock_);
    busy_ = false;
  };
  balloon_->hide();
  const std::string email = Local(email_->text());
  const std::string password = Local(password_->text());
  const std::string confirm = Local(confirm_->text());
  // Counted in QString units, not in bytes of the local code set, where one letter may take
  // several. Lengths 6 and 16 are both accepted.
  const int password_length = static_cast<int>(password_->text().size());
  if (!CLoginDlg::IsSafeInput(email) || !CVDUtil::IsValidEmail(email))
    return refuse(email_, "REGACCOUNT_INFO_INVALIDEMAIL");
  if (email_->text().size() >= 32) return refuse(email_, "REGACCOUNT_INFO_ADDRTOOLONG");
  if (!CLoginDlg::IsSafeInput(password)) return refuse(password_, "REGACCOUNT_INFO_INVALIDPASS");
  if (!CLoginDlg::IsSafeInput(confirm)) return refuse(confirm_, "REGACCOUNT_INFO_INVALIDPASS");
  if (password_length < 6 || password_length > 16)
    return refuse(password_, "REGACCOUNT_INFO_INVALIDPASS");
  if (confirm != password) return refuse(password_, "REGACCOUNT_INFO_PASSMISMATCH");
  if (!terms_box_->isChecked()) {
    SetInfoText("REGACCOUNT_INFO_NOTCHECKED");
    std::lock_guard guard(busy_lock_);
    busy_ = false;
    return;
  }

  SetInfoText("REGACCOUNT_INFO_REGISTERING");
  VDLOG_INFO("CRegisterAccountDlg::OnBnClickedRegister: registering");
  // The worker gets its own copy, so a SetSettings call on the dialog meanwhile cannot change a
  // request under way.
  const RegisterSettings settings = settings_;
  // The account as it will log in: lower case, in the local code set, at most 31 bytes.
  const std::string account =
      Local(email_->text().toLower()).substr(0, static_cast<size_t>(kFieldLength));
  // Shared so that copies of the worker's function hold one string, and wiping it there clears it
  // for all of them.
  auto secret = std::make_shared<std::string>(password);
  bridge_.RunRequest(
      [email, secret, settings] {
        std::string hash;
        const int result = RegisterAccount(email, *secret, settings, &hash);
        // Only the hash goes on to the login; the typed password ends here.
        Wipe(*secret);
        // A digest made before a failed post is of no use to the login, so it does not leave the
        // worker.
        if (result != kRegisterCreated) Wipe(hash);
        return std::make_pair(result, std::move(hash));
      },
      [this, account](std::pair<int, std::string> outcome) {
        // The hash is passed by reference and wiped right after, so OnRegistered must be done with
        // it when it returns.
        OnRegistered(outcome.first, account, outcome.second);
        Wipe(outcome.second);
      });
}

void CRegisterAccountDlg::OnRegistered(int result, const std::string& account,
                                       const std::string& hash) {
  VDLOG_INFO("CRegisterAccountDlg::OnRegistered: %d", result);
  SetInfoText(RegisterResultKey(result));
  if (result == kRegisterCreated) {
    // The dialog is hidden, not destroyed, so fields left filled would show up again at the next
    // opening.
    email_->clear();
    password_->clear();
    confirm_->clear();
    hide();
    LoginRecord record;
    record.remember = true;
    record.account = account;
    record.password = hash;
    // Tells the login that the password field already holds the digest and not the typed text.
    record.password_is_hash = true;
    if (login_ != nullptr) {
      login_->show();
      // The record is a local variable and its hash is wiped below, so the pointer is good for
      // this call only.
      login_->OnLoginRecord(&record);
    }
    Wipe(record.password);
  }
  {
    std::lock_guard guard(busy_lock_);
    busy_ = false;
  }
  // Comes after the flag is freed and outside the lock, so a directly connected slot may call
  // Busy() or start another registration.
  emit RegisterFinished(result);
}

void CRegisterAccountDlg::closeEvent(QCloseEvent* event) {
  // The close is refused in both cases below, and the dialog is minimized or hidden instead.
  // reject() also arrives here through close().
  event->ignore();
  if (Busy()) {
    // The answer still arrives; the dialog only gets out of the way.
    showMinimized();
    return;
  }
  // With nothing running, closing drops the input and resets the message, so the next opening
  // starts with an empty form.
  email_->clear();
  password_->clear();
  confirm_->clear();
  SetInfoText("REGACCOUNT_INFO_EMPTY");
  if (login_ != nullptr) login_->show();
  hide();
}
