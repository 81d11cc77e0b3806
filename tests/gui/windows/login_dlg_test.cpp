/*
 * Drives the login dialog as its owner and a user would, and checks what it shows and what it
 * hands to its callback. The fixture builds the dialog on fake texts and attaches a recorder; a
 * test then types with focus changes, clicks login, and reads the recorded calls, the recorded
 * tips and the text of a message box. The texts must be set before the dialog is built, and the
 * focus-loss handlers must run after that to put the placeholders in. Some tests compare painted
 * pixels, and two need no fixture: one shows the real balloon tip, the other calls the input check
 * directly.
 */
#include "gui/windows/login_dlg.h"

#include <QApplication>
#include <QImage>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QLabel>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <string>
#include <vector>

#include "gui/app/vd_config.h"
#include "gui/widgets/color_button.h"
#include "gui/widgets/diy_message_box.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/link_button.h"
#include "gui/widgets/png_resources.h"
#include "tests/gui/app/app_tree.h"
#include "tests/support/gui/fake_languages.h"
#include "tests/support/gui/while_modal.h"

namespace {

// Each text is its own key behind a tag, as in "en:LOGIN_BUTTON_LOGIN", so one comparison shows
// both that the right key was read and in which language. A second call with another tag replaces
// the texts; the tests then call SetLanguage to have the dialog read them.
void SetTexts(FakeLanguages& languages, const QString& tag) {
  const char* ui[] = {"LOGIN_STATIC_ACCOUNT",  "LOGIN_STATIC_PASSWORD",     "LOGIN_BUTTON_LOGIN",
                      "LOGIN_LINK_REGISTER",   "LOGIN_CHECKBOX_REMEMBERPW", "LOGIN_LINK_FORGETPW",
                      "LOGIN_EDIT_ACCOUNT",    "LOGIN_EDIT_PASSWORD",       "DIALOG_TITLE",
                      "REGACCOUNT_INFO_INVALIDEMAIL", "REGACCOUNT_INFO_INVALIDPASS"};
  for (const char* key : ui) languages.Set("UI", key, tag + key);
  for (const char* key : {"MSGBOX_NOACCOUNT", "MSGBOX_NOPASSWORD", "MSGBOX_IDORPWERROR"})
    languages.Set("MESSAGEBOX", key, tag + key);
  for (const char* key :
       {"TOOTIP_FORGETPW", "TOOLTIP_NOADDRESS_FORGETPW", "TOOLTIP_NOADDRESS_REGISTER"})
    languages.Set("TOOLTIP", key, tag + key);
  languages.Set("UI", "MSGBOX_BUTTON_OK", "OK");
}

struct Call {
  std::string kind;  // "login" or "remembered"
  // A copy made while the callback runs, so it keeps what was handed over even if the dialog
  // changes its own record afterwards.
  LoginRecord record;
  bool hash_needed = false;
};

// Records all four callbacks in the order they arrive. An empty list therefore proves that nobody
// was told anything, not even of a cancel or a quit.
class RecordingCallback : public ICLoginDlgCallback {
 public:
  void OnLogin(LoginRecord& record, bool hash_needed) override {
    calls.push_back({"login", record, hash_needed});
  }
  void OnLoginCancel() override { calls.push_back({"cancel", {}, false}); }
  void OnLoginQuit() override { calls.push_back({"quit", {}, false}); }
  void OnLoginRemembered(LoginRecord& record) override {
    calls.push_back({"remembered", record, false});
  }
  std::vector<Call> calls;
};

// The dialog with its balloon tips recorded instead of shown.
class TestLoginDlg : public CLoginDlg {
 public:
  using CLoginDlg::CLoginDlg;
  // The edit is kept by its object name, "1004" for the account and "1005" for the password.
  struct Tip {
    QString edit;
    QString text;
  };
  std::vector<Tip> tips;

 protected:
  // The base method is not called, so no tip window appears and the tests can count and compare
  // the tips directly.
  void ShowBalloonTip(QLineEdit* edit, const QString& text) override {
    tips.push_back({edit->objectName(), text});
  }
};

// A remembered login as the main window hands it over: the account and the hash.
LoginRecord Remembered(bool remember) {
  // The password is a hash of 22 characters, a length the masking test relies on. It is marked as
  // a hash whether or not the remember flag is set.
  LoginRecord record;
  record.account = "anna@example.com";
  record.password = "Zx6uN6yQl0Ci0Hk6Jm5DwU";
  record.remember = remember;
  record.password_is_hash = true;
  return record;
}

// The event goes straight to the widget and is handled before the call returns, so the tests do
// not depend on the window being active. The application's real focus does not move.
void Focus(QWidget* widget, bool in) {
  QFocusEvent event(in ? QEvent::FocusIn : QEvent::FocusOut, Qt::OtherFocusReason);
  QApplication::sendEvent(widget, &event);
}

class LoginDlgTest : public ::testing::Test {
 protected:
  // Language 1 goes with the "en:" texts. They are set before the dialog is built, and the dialog
  // gets pointers to both the languages and the callback.
  LoginDlgTest() : languages_(1) {
    SetTexts(languages_, "en:");
    dialog_.emplace(&languages_);
    dialog_->SetCallBack(&callback_);
    // As the owner shows it.
    dialog_->OnEnKillfocusEmailEdit();
    dialog_->OnEnKillfocusPasswordEdit();
  }

  TestLoginDlg& Dialog() { return *dialog_; }
  QLineEdit* Account() { return dialog_->AccountEdit(); }
  QLineEdit* Password() { return dialog_->PasswordEdit(); }

  // Types into the edits as a user does: focus in, keys, focus out.
  void Type(QLineEdit* edit, const QString& text) {
    // The order matters: focus in takes the placeholder away, Delete removes what was left in the
    // edit, and focus out lets the dialog react. With an empty text, this leaves the placeholder
    // in the edit again.
    Focus(edit, true);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    Focus(edit, false);
  }

  // The login click; a message box it opens is read and closed.
  QString ClickLogin() {
    // Stays empty if no box opens, so comparing the result with "" also checks that there was
    // none. An open box blocks the click, so the second function has to press its button before
    // the click can return.
    QString box_text;
    WhileModal<CDiyMessageBox>(
        [&] {
          dialog_->OnBnClickedLoginButton();
          return 0;
        },
        [&](CDiyMessageBox& box) {
          box_text = box.Text();
          box.OkButton()->click();
        });
    return box_text;
  }

  // Members are destroyed in reverse order, so the dialog goes first, while the languages and the
  // callback it points to still exist.
  FakeLanguages languages_;
  RecordingCallback callback_;
  std::optional<TestLoginDlg> dialog_;
};

TEST_F(LoginDlgTest, ControlsSitAtTheTemplatePositionsInPixels) {
  // The same size as the background image in the next test, so the picture fills the dialog
  // exactly.
  EXPECT_EQ(Dialog().size(), QSize(421, 232));
  const struct {
    int id;
    QRect pixels;
  } cases[] = {
      {1004, {110, 65, 248, 21}}, {1005, {110, 108, 248, 21}}, {1007, {274, 143, 115, 16}},
      {1087, {26, 65, 79, 21}},   {1088, {24, 108, 80, 21}},  // on their fields' lines   {1008, {107, 141, 131, 21}},
      {1095, {54, 211, 218, 17}}, {1091, {273, 183, 91, 28}},  {1135, {52, 187, 87, 24}},
  };
  for (const auto& c : cases) {
    // Each control's object name is its id written as a decimal number.
    auto* control = Dialog().findChild<QWidget*>(QString::number(c.id));
    ASSERT_NE(control, nullptr) << c.id;
    EXPECT_EQ(control->geometry(), c.pixels) << c.id;
  }
}

TEST_F(LoginDlgTest, BackgroundCarriesTheTwoEditFrames) {
  // The expected picture is put together from the same resources: the background, then the frame
  // drawn once for each edit. Each frame starts one pixel left of and three above its edit, (109,
  // 62) for the edit at (110, 65).
  QImage expected = LoadPngResource(232);
  ASSERT_EQ(expected.size(), QSize(421, 232));
  QPainter onto(&expected);
  for (QPoint at : {QPoint(109, 62), QPoint(109, 105)}) onto.drawImage(at, LoadPngResource(369));
  onto.end();
  // Both pictures get the same format, so that pixel values can be compared directly without
  // differences in alpha.
  expected = expected.convertToFormat(QImage::Format_RGB32);
  const QImage shown = Dialog().grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The frames' left and right columns lie beside the edits, where nothing else paints.
  for (int x : {109, 362}) {
    // The edits cover columns 110 to 357, so column 109 lies just left of them and 362 to the
    // right.
    for (int y = 62; y < 134; ++y)
      ASSERT_EQ(shown.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
  }
  // Proves that the frame changes this pixel at all. If it did not, a dialog without frames would
  // pass the comparison above.
  EXPECT_NE(expected.pixel(109, 70), LoadPngResource(232).pixel(109, 70));
}

TEST_F(LoginDlgTest, PlaceholdersFollowTheFocus) {
  // The placeholder is real text in the edit, not Qt's own placeholder. That is why the dialog has
  // to remove it on focus and switch the password's echo mode along with it.
  EXPECT_EQ(Account()->text(), "en:LOGIN_EDIT_ACCOUNT");
  EXPECT_EQ(Password()->text(), "en:LOGIN_EDIT_PASSWORD");
  EXPECT_EQ(Password()->echoMode(), QLineEdit::Normal);  // the placeholder is readable

  Focus(Account(), true);
  EXPECT_EQ(Account()->text(), "");
  Focus(Account(), false);
  EXPECT_EQ(Account()->text(), "en:LOGIN_EDIT_ACCOUNT");

  Focus(Password(), true);
  EXPECT_EQ(Password()->text(), "");
  EXPECT_EQ(Password()->echoMode(), QLineEdit::Password);
  Focus(Password(), false);
  EXPECT_EQ(Password()->text(), "en:LOGIN_EDIT_PASSWORD");
  EXPECT_EQ(Password()->echoMode(), QLineEdit::Normal);

  // Text that was typed must survive the focus loss, which replaces only an empty edit's content.
  Type(Account(), "anna@example.com");
  Type(Password(), "secret1");
  EXPECT_EQ(Account()->text(), "anna@example.com");
  EXPECT_EQ(Password()->text(), "secret1");
}

TEST_F(LoginDlgTest, PasswordIsMaskedWithBlackCircles) {
  Type(Password(), "secret1");
  EXPECT_EQ(Password()->echoMode(), QLineEdit::Password);
  // One circle per character, seven for "secret1"; the remembered hash below gives 22.
  EXPECT_EQ(Password()->displayText(), QString(7, QChar(0x25CF)));
  // A record's hash is masked as well, also after the dialog is shown.
  Dialog().SetLoginRecord(Remembered(true));
  Dialog().show();
  EXPECT_EQ(Password()->displayText(), QString(22, QChar(0x25CF)));
}

// Both labels stand alike against their fields (their ink centred on the field's height), and
// the typed text and a remembered password's dots keep clear of the frames' left border.
TEST_F(LoginDlgTest, LabelsStandAlikeAndTextsKeepClearOfTheFrames) {
  // A hash as long as the field takes: more dots than the field shows at once.
  LoginRecord record = Remembered(true);
  record.password = "$1$pomtek$Zx3mQ9bKc1Lr8Tn2Vw5Yp";
  Dialog().SetLoginRecord(record);
  Dialog().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Dialog()));
  const QImage image = Dialog().grab().toImage();
  // Anything darker than mid grey counts as ink: text of #323232 has a grey of 50, well below 128.
  const auto dark = [&](int x, int y) { return qGray(image.pixel(x, y)) < 0x80; };
  const struct {
    int label;
    QLineEdit* field;
  } rows[] = {{1087, Account()}, {1088, Password()}};
  std::vector<int> offsets;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const QWidget* label = Dialog().findChild<QWidget*>(QString::number(row.label));
    ASSERT_NE(label, nullptr);
    const QRect field = row.field->geometry();
    // The search covers the field's height and 12 rows on either side, over the label's width. The
    // first row with ink becomes the top, the last one the bottom.
    int top = -1, bottom = -1;
    for (int y = field.top() - 12; y <= field.bottom() + 12; ++y)
      for (int x = label->x(); x <= label->geometry().right(); ++x)
        if (dark(x, y)) {
          if (top < 0) top = y;
          bottom = y;
          break;
        }
    ASSERT_GE(top, 0);
    // The difference of the two sums is twice the distance between the centres, which keeps it a
    // whole number. Ink from 68 to 80 beside a field from 65 to 85 gives 148 - 150 = -2, so the
    // label stands one pixel high.
    offsets.push_back(top + bottom - (field.top() + field.bottom()));
    // The field's own ink: nothing in the first pixels inside the frame.
    int left = -1;
    // Goes column by column from the left and stops at the first one with ink, so left is where
    // the text begins.
    for (int x = field.left(); x <= field.right() && left < 0; ++x)
      for (int y = field.top(); y <= field.bottom(); ++y)
        if (dark(x, y)) {
          left = x;
          break;
        }
    ASSERT_GE(left, 0);
    // With a field that starts at 110, the first ink may be at 113 or further right.
    EXPECT_GE(left - field.left(), 3) << "text at " << left << ", field from " << field.left();
  }
  // The labels need not be centred exactly, but both must be off by the same amount.
  EXPECT_EQ(offsets[0], offsets[1]) << "twice the offsets of the label's ink from its field";
}

TEST_F(LoginDlgTest, RememberedAccountBringsItsHashBackAndAnotherClearsIt) {
  Dialog().SetLoginRecord(Remembered(true));
  // Unticked beforehand, so the tick expected at the end can only come from the account being
  // recognised again.
  Dialog().RememberBox()->setChecked(false);
  Focus(Account(), true);
  // One character less makes it a different account, and the hash must not stay with that.
  QTest::keyClick(Account(), Qt::Key_Backspace);  // "anna@example.co"
  EXPECT_EQ(Password()->text(), "");
  QTest::keyClick(Account(), 'm');  // the remembered account again
  EXPECT_EQ(Password()->text(), "Zx6uN6yQl0Ci0Hk6Jm5DwU");
  EXPECT_EQ(Password()->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(Dialog().RememberBox()->isChecked());
}

TEST_F(LoginDlgTest, WithoutTheRememberFlagTheAccountBringsNothingBack) {
  Dialog().SetLoginRecord(Remembered(false));
  Focus(Account(), true);
  QTest::keyClick(Account(), Qt::Key_Backspace);
  QTest::keyClick(Account(), 'm');
  EXPECT_EQ(Password()->text(), "");
}

TEST_F(LoginDlgTest, LocalChecksDecideWhatHappens) {
  // Each row fails exactly one check. Missing input opens a message box, while malformed input
  // gives a balloon tip at the edit concerned, so a row fills either box or the two tip columns.
  const struct {
    const char* name;
    QString account;  // empty: the placeholder stays
    QString password;
    QString box;      // the message box text, if one shows
    QString tip_edit;  // the edit under the balloon tip, if one shows
    QString tip;
  } cases[] = {
      {"no account", "", "secret1", "en:MSGBOX_NOACCOUNT", "", ""},
      {"no password", "anna@example.com", "", "en:MSGBOX_NOPASSWORD", "", ""},
      {"bad e-mail", "anna@example", "secret1", "", "1004", "en:REGACCOUNT_INFO_INVALIDEMAIL"},
      {"four-letter domain", "anna@example.info", "secret1", "", "1004",
       "en:REGACCOUNT_INFO_INVALIDEMAIL"},
      {"semicolon", "anna@example.com", "secr;et1", "", "1005", "en:REGACCOUNT_INFO_INVALIDPASS"},
      {"five characters", "anna@example.com", "secre", "", "1005",
       "en:REGACCOUNT_INFO_INVALIDPASS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new dialog for each row, so that no tip or typed text is left from the row before. It
    // needs the callback and the placeholders again.
    dialog_.emplace(&languages_);
    dialog_->SetCallBack(&callback_);
    dialog_->OnEnKillfocusEmailEdit();
    dialog_->OnEnKillfocusPasswordEdit();
    dialog_->show();
    // A skipped edit keeps its placeholder, which the login must treat as no input.
    if (!c.account.isEmpty()) Type(Account(), c.account);
    if (!c.password.isEmpty()) Type(Password(), c.password);
    EXPECT_EQ(ClickLogin(), c.box);
    // Exactly one tip where one is expected, and none beside a message box.
    ASSERT_EQ(dialog_->tips.size(), c.tip.isEmpty() ? 0u : 1u);
    if (!c.tip.isEmpty()) {
      EXPECT_EQ(dialog_->tips[0].edit, c.tip_edit);
      EXPECT_EQ(dialog_->tips[0].text, c.tip);
    }
    EXPECT_TRUE(callback_.calls.empty());
    EXPECT_TRUE(dialog_->isVisible());  // the dialog stays as it is
  }
}

TEST_F(LoginDlgTest, TypedPasswordsAreHandedOverToBeHashed) {
  // Length decides nothing: a typed password longer than a hash is still typed.
  for (const QString password : {"secret1", "sixteen-chars-ab", "a-typed-password-of-30-chars!!"}) {
    // The passwords have 7, 16 and 30 characters, shorter and longer than the 22 of the remembered
    // hash.
    SCOPED_TRACE(password.toStdString());
    callback_.calls.clear();
    Dialog().show();
    // Put up first, so that the hidden error line checked below shows that a login takes an old
    // error away.
    Dialog().ShowErrorText("en:MSGBOX_IDORPWERROR");
    // Typed in mixed case on purpose: both the record and the edit must hold it in lower case
    // afterwards.
    Type(Account(), "Anna@Example.COM");
    Type(Password(), password);
    EXPECT_EQ(ClickLogin(), "");
    ASSERT_EQ(callback_.calls.size(), 1u);
    const Call& call = callback_.calls[0];
    EXPECT_EQ(call.kind, "login");
    // Tells the receiver that the password is still plain text and has to be hashed; the record's
    // own flag says the same.
    EXPECT_TRUE(call.hash_needed);
    EXPECT_EQ(call.record.account, "anna@example.com");
    EXPECT_EQ(call.record.password, password.toStdString());
    EXPECT_FALSE(call.record.password_is_hash);
    EXPECT_TRUE(call.record.remember);
    EXPECT_EQ(Account()->text(), "anna@example.com");
    EXPECT_FALSE(Dialog().isVisible());
    EXPECT_TRUE(Dialog().ErrorLine()->isHidden());
    // The dialog keeps the account, never the typed password.
    EXPECT_EQ(Dialog().RememberedRecord().account, "anna@example.com");
    EXPECT_EQ(Dialog().RememberedRecord().password, "");
  }
}

TEST_F(LoginDlgTest, RememberedHashIsHandedOverAsItStands) {
  Dialog().SetLoginRecord(Remembered(true));
  Dialog().show();
  EXPECT_EQ(ClickLogin(), "");
  ASSERT_EQ(callback_.calls.size(), 1u);
  // An untouched remembered login takes the other callback, which has no hash_needed argument
  // because the password is already a hash.
  EXPECT_EQ(callback_.calls[0].kind, "remembered");
  EXPECT_EQ(callback_.calls[0].record.password, "Zx6uN6yQl0Ci0Hk6Jm5DwU");
  EXPECT_TRUE(callback_.calls[0].record.password_is_hash);
  EXPECT_EQ(Dialog().RememberedRecord().password, "Zx6uN6yQl0Ci0Hk6Jm5DwU");

  // The same text typed by hand under a new account is a typed password.
  callback_.calls.clear();
  Dialog().show();
  // Changing the account drops the remembered hash, so the password typed next counts as typed
  // although its characters are the same.
  Type(Account(), "bert@example.com");
  Type(Password(), "Zx6uN6yQl0Ci0Hk6Jm5DwU");
  ClickLogin();
  ASSERT_EQ(callback_.calls.size(), 1u);
  EXPECT_EQ(callback_.calls[0].kind, "login");
}

TEST_F(LoginDlgTest, LoginClickWritesRemPass) {
  AppTree tree;
  // The stored value starts as true, so the "false" read at the end can only come from the login
  // click.
  AppTree::WriteDefaults(tree.Conf(), "[vd_config]\nRemPass=true\n");
  CVDConfig config;
  Dialog().SetConfig(&config);
  Dialog().SetCallBack(nullptr);  // nobody logs in; the key is still written
  Type(Account(), "anna@example.com");
  Type(Password(), "secret1");
  Dialog().RememberBox()->setChecked(false);
  ClickLogin();
  // A fresh CVDConfig is asked, not the one given to the dialog, so the value must have got beyond
  // that object.
  EXPECT_EQ(CVDConfig().GetRemPass(), "false");
  EXPECT_EQ(Dialog().RememberedRecord().account, "anna@example.com");
}

TEST_F(LoginDlgTest, EnterAnywhereLogsIn) {
  // The list holds both edits and the login button itself. Each must give exactly one login, so
  // the button may not react to Return a second time beside the dialog.
  for (const char* id : {"1004", "1005", "1008", "1091", "1135"}) {
    SCOPED_TRACE(id);
    callback_.calls.clear();
    // Shown again in each round, because a login hides the dialog.
    Dialog().show();
    Type(Account(), "anna@example.com");
    Type(Password(), "secret1");
    auto* control = Dialog().findChild<QWidget*>(id);
    ASSERT_NE(control, nullptr);
    QTest::keyClick(control, Qt::Key_Return);
    ASSERT_EQ(callback_.calls.size(), 1u);
    EXPECT_EQ(callback_.calls[0].kind, "login");
  }
}

TEST_F(LoginDlgTest, ClosingHidesAndTellsNobody) {
  const struct {
    const char* name;
    std::function<void(CLoginDlg&)> close;
  } ways[] = {
      {"close button", [](CLoginDlg& d) { d.CloseButton()->click(); }},
      {"close", [](CLoginDlg& d) { d.close(); }},
      {"escape", [](CLoginDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    Dialog().show();
    bool finished = false;
    // QDialog emits finished when it is accepted or rejected. It must stay silent here, since each
    // of the three ways only hides the dialog.
    QObject::connect(&Dialog(), &QDialog::finished, [&] { finished = true; });
    way.close(Dialog());
    EXPECT_FALSE(Dialog().isVisible());
    EXPECT_FALSE(finished);
  }
  EXPECT_TRUE(callback_.calls.empty());
}

TEST_F(LoginDlgTest, LanguageChangeRereadsTheTexts) {
  Dialog().show();
  const QImage before = Dialog().grab().toImage();
  EXPECT_EQ(Dialog().AccountLabel()->Text(), "en:LOGIN_STATIC_ACCOUNT");
  // The texts change first and the language after, because SetLanguage is what makes the dialog
  // read them again.
  SetTexts(languages_, "tw:");
  languages_.SetLanguage(2);
  const QImage after = Dialog().grab().toImage();
  EXPECT_NE(before, after);
  EXPECT_EQ(Dialog().AccountLabel()->Text(), "tw:LOGIN_STATIC_ACCOUNT");
  EXPECT_EQ(Dialog().PasswordLabel()->Text(), "tw:LOGIN_STATIC_PASSWORD");
  EXPECT_EQ(Dialog().LoginButton()->GetText(), "tw:LOGIN_BUTTON_LOGIN");
  EXPECT_EQ(Dialog().RegisterLink()->Tail(), "tw:LOGIN_LINK_REGISTER");
  EXPECT_EQ(Dialog().ForgetLink()->text(), "tw:LOGIN_LINK_FORGETPW");
}

TEST_F(LoginDlgTest, PlaceholdersOfTheOldLanguageStillCountAsEmpty) {
  Dialog().show();
  Dialog().grab();
  SetTexts(languages_, "tw:");
  languages_.SetLanguage(2);
  // The placeholders on show are exchanged for those of the new language. Had the old ones been
  // left as typed text, the login would take them for an account and a password.
  EXPECT_EQ(Account()->text(), "tw:LOGIN_EDIT_ACCOUNT");
  EXPECT_EQ(Password()->text(), "tw:LOGIN_EDIT_PASSWORD");
  // Both inputs are missing here, and only the account is reported: it is checked first.
  EXPECT_EQ(ClickLogin(), "tw:MSGBOX_NOACCOUNT");
  EXPECT_TRUE(Dialog().tips.empty());
}

// Qt calls the handler by its slot name, so this has to be a QObject with a slot called Open.
class UrlRecorder : public QObject {
  Q_OBJECT
 public slots:
  void Open(const QUrl& url) { opened.push_back(url); }

 public:
  std::vector<QUrl> opened;
};

TEST_F(LoginDlgTest, ForgottenPasswordLinkNeedsAnAddress) {
  UrlRecorder recorder;
  // Catches the https addresses the dialog opens, so that no browser starts and the test can read
  // them.
  QDesktopServices::setUrlHandler("https", &recorder, "Open");
  languages_.Set("URL", "URL_FORGETPW", "");
  Dialog().show();
  Dialog().grab();
  EXPECT_FALSE(Dialog().ForgetLink()->isEnabled());
  EXPECT_EQ(Dialog().ForgetLink()->toolTip(), "en:TOOLTIP_NOADDRESS_FORGETPW") << "why it is grey";
  QTest::mouseClick(Dialog().ForgetLink(), Qt::LeftButton);
  EXPECT_TRUE(recorder.opened.empty());

  languages_.Set("URL", "URL_FORGETPW", "https://example.test/forgot");
  // The language is still 1; setting it again has the dialog read the new address.
  languages_.SetLanguage(1);
  Dialog().grab();
  EXPECT_TRUE(Dialog().ForgetLink()->isEnabled());
  EXPECT_EQ(Dialog().ForgetLink()->toolTip(), "en:TOOTIP_FORGETPW");
  QTest::mouseClick(Dialog().ForgetLink(), Qt::LeftButton);
  ASSERT_EQ(recorder.opened.size(), 1u);
  EXPECT_EQ(recorder.opened[0], QUrl("https://example.test/forgot"));
  // The recorder ends with this test, so the handler has to be taken out before.
  QDesktopServices::unsetUrlHandler("https");
}

// The sign-up link greyed for want of an address says why; with an address it needs no tip.
TEST_F(LoginDlgTest, RegisterLinkWithoutAddressSaysWhy) {
  Dialog().show();
  Dialog().grab();
  // Takes effect at once, without a language change or a new paint in between.
  Dialog().SetRegisterAddress(QString());
  EXPECT_FALSE(Dialog().RegisterLink()->isEnabled());
  EXPECT_EQ(Dialog().RegisterLink()->toolTip(), "en:TOOLTIP_NOADDRESS_REGISTER");
  Dialog().SetRegisterAddress("https://example.test/register");
  EXPECT_TRUE(Dialog().RegisterLink()->isEnabled());
  EXPECT_EQ(Dialog().RegisterLink()->toolTip(), "");
}

// The darkest grey of a field's text as painted (antialiasing only lightens it).
int DarkestGrey(QWidget* field) {
  const QImage image = field->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Starts at white, so a field with nothing darker in it gives 255.
  int darkest = 255;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      darkest = std::min(darkest, qGray(image.pixel(x, y)));
  return darkest;
}

// Typed text is in the text colour (#323232), a placeholder in the muted one (#7F7F7F), so the
// two can be told apart; the remember box's label is enabled text, not grey.
TEST_F(LoginDlgTest, TypedTextAndPlaceholdersHaveTheirOwnColours) {
  Dialog().show();
  // Takes the focus away from both edits, which would otherwise be empty instead of showing their
  // placeholders.
  Dialog().LoginButton()->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(Account()->text(), "en:LOGIN_EDIT_ACCOUNT");
  ASSERT_EQ(Password()->text(), "en:LOGIN_EDIT_PASSWORD");
  for (QLineEdit* field : {Account(), Password()}) {
    // #7F7F7F has a grey of 127, and the two limits, 112 and 143, leave some room around it. Typed
    // text, with a grey of 50, has to stay at or below 64.
    EXPECT_GE(DarkestGrey(field), 0x70) << "placeholder " << field->objectName().toStdString();
    EXPECT_LE(DarkestGrey(field), 0x8F) << "placeholder " << field->objectName().toStdString();
  }
  Type(Account(), "anna@example.com");
  Type(Password(), "secret1");
  for (QLineEdit* field : {Account(), Password()})
    EXPECT_LE(DarkestGrey(field), 0x40) << "typed " << field->objectName().toStdString();
  // Emptied again, the placeholders come back muted.
  Type(Account(), "");
  EXPECT_EQ(Account()->text(), "en:LOGIN_EDIT_ACCOUNT");
  EXPECT_GE(DarkestGrey(Account()), 0x70);
  EXPECT_EQ(Dialog().RememberBox()->TextColor(), 0xFF323232u);
}

// The balloon tip of a check shows at its field, wherever the dialog is on the screen.
TEST(LoginDlgBalloon, ShowsUnderItsField) {
  FakeLanguages languages(1);
  SetTexts(languages, "en:");
  // The plain dialog, not TestLoginDlg, because here the real tip has to appear.
  CLoginDlg dialog(&languages);
  // Moved away from the screen's corner; at (0, 0) a tip placed in dialog coordinates instead of
  // screen coordinates could still look right.
  dialog.move(420, 244);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  struct Case {
    const char* account;
    const char* password;
    QLineEdit* edit;
    const char* text;
  } cases[] = {
      {"not-an-address", "secret-pw", dialog.AccountEdit(), "en:REGACCOUNT_INFO_INVALIDEMAIL"},
      {"anna@example.com", "semi;colon", dialog.PasswordEdit(), "en:REGACCOUNT_INFO_INVALIDPASS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dialog.AccountEdit()->setText(c.account);
    dialog.PasswordEdit()->setText(c.password);
    dialog.OnBnClickedLoginButton();
    // Whatever widget shows the text.
    QLabel* tip = nullptr;
    // The tip may need some time to appear, so all widgets are searched again until a visible
    // label has the expected text. The text also tells the second tip from the first.
    ASSERT_TRUE(QTest::qWaitFor([&] {
      for (QWidget* w : QApplication::allWidgets()) {
        auto* label = qobject_cast<QLabel*>(w);
        if (label != nullptr && label->isVisible() && label->text() == c.text) tip = label;
      }
      return tip != nullptr;
    }));
    // The edit's place in screen coordinates, the same ones into which the tip's corner is mapped
    // below.
    const QRect field(c.edit->mapToGlobal(QPoint(0, 0)), c.edit->size());
    EXPECT_TRUE(dialog.frameGeometry().contains(field)) << "the edit lies in the dialog";
    // Just under the field, within its width.
    const QPoint at = tip->mapToGlobal(QPoint(0, 0));
    EXPECT_GE(at.x(), field.left()) << at.x() << "," << at.y() << " field " << field.x() << ","
                                    << field.y();
    EXPECT_LE(at.x(), field.right());
    EXPECT_GE(at.y(), field.bottom());
    // With a field that ends at 330, the tip's top edge must lie between 330 and 370.
    EXPECT_LE(at.y(), field.bottom() + 40);
  }
  // The next input takes it away.
  QTest::keyClick(dialog.PasswordEdit(), Qt::Key_A);
  EXPECT_FALSE(dialog.BalloonTip()->isVisible());
}

TEST(IsSafeInput, RefusesEachFormCharacter) {
  // Each character is tried alone in the middle of harmless letters, so a refusal can only be due
  // to that character.
  for (char c : std::string("';\"=`*%$^&<>{}[]")) {
    EXPECT_FALSE(CLoginDlg::IsSafeInput(std::string("ab") + c + "cd")) << c;
  }
  // The counterpart: other punctuation must pass, so a check that refused every special character
  // would fail here.
  EXPECT_TRUE(CLoginDlg::IsSafeInput("Abc-123_./!#?@~()+,:"));
}

}  // namespace

#include "login_dlg_test.moc"
