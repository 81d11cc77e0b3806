// Account registration against a stand-in web service: the form byte for byte, each status of
// the reply and the network failures, the local checks, one registration at a time, and the
// new account handed to the login dialog with only its hash.
#include "gui/windows/register_account_dlg.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "gui/app/password_hash.h"
#include "gui/app/vd_config.h"
#include "gui/app/vd_log.h"
#include "gui/app/vd_util.h"
#include "gui/widgets/color_button.h"
#include "gui/windows/login_dlg.h"
#include "tests/gui/app/app_tree.h"
#include "tests/support/fake_web_server.h"
#include "tests/support/gui/fake_gui_platform.h"
#include "tests/support/gui/fake_languages.h"

namespace {

constexpr const char* kPassword = "secret12";
// MD5-crypt of kPassword with the salt "pomtek", without its "$1$pomtek$".
constexpr const char* kHash = "fy/lOz/DUpL2/yWDCD0Ne.";
constexpr const char* kCheck = "0123456789abcdef0123456789abcdef";

// Built once and shared by all tests of the file, so a text set by one test is still there for the
// next. Each listed key gets itself with "ui:" in front as its text.
FakeLanguages& Texts() {
  static FakeLanguages languages = [] {
    FakeLanguages l(1);
    for (const char* key :
         {"REGACCOUNT_INFO_EMPTY", "REGACCOUNT_INFO_INVALIDPASS", "REGACCOUNT_INFO_INVALIDEMAIL",
          "REGACCOUNT_INFO_EMAILREGISTERED", "REGACCOUNT_INFO_TIMELIMIT",
          "REGACCOUNT_INFO_NETWORKERR", "REGACCOUNT_INFO_ADDRTOOLONG",
          "REGACCOUNT_INFO_PASSMISMATCH", "REGACCOUNT_INFO_NOTCHECKED",
          "REGACCOUNT_INFO_REGISTERING"})
      l.Set("UI", key, QString("ui:") + key);
    return l;
  }();
  return languages;
}

// Every byte as %xx, as the form's values are sent.
std::string EncodeAll(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned, since a negative char shifted right would index before the
  // table. '@' is 0x40, so it gives digits 4 and 0 and becomes "%40".
  for (unsigned char c : text) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Keeps copies of the records the login dialog hands out, in separate lists: one for logins with a
// typed password, one for logins by hash. A test can so tell which way an account came in.
class Recorder : public ICLoginDlgCallback {
 public:
  void OnLogin(LoginRecord& record, bool hash_needed) override {
    logins.push_back(record);
    hashes_needed.push_back(hash_needed);
  }
  void OnLoginCancel() override {}
  void OnLoginQuit() override {}
  // A record that holds the hash logs in as a remembered one does.
  void OnLoginRemembered(LoginRecord& record) override { remembered.push_back(record); }
  std::vector<LoginRecord> logins;
  std::vector<bool> hashes_needed;
  std::vector<LoginRecord> remembered;
};

// Runs the registration dialog as the program does, obtained from a login dialog, against a local
// web server. The login dialog is declared after the server, the recorder and the file tree, so it
// is destroyed before them.
class RegisterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The defaults and the program path are in place before the login dialog is built, so that it
    // can already find them.
    AppTree::WriteDefaults(tree_.Conf(), "[vd_config]\nRemPass=true\n");
    CVDUtil::SetProgramPath(tree_.Bin() + "/Vardel");
    login_ = std::make_unique<CLoginDlg>(&Texts());
    login_->SetCallBack(&recorder_);
    dlg_ = login_->RegisterDialog();
    Settings(server_.Base() + "/vardel/register.html");
  }
  // The path is set through a static call and would otherwise outlast this test's tree.
  void TearDown() override { CVDUtil::SetProgramPath(""); }

  // May be called again in the middle of a test to replace the settings. The default idle time of
  // 30 s is longer than the 20 s that Register() waits, so an unexpected silence shows up as a
  // failed wait and not as a time-out result.
  void Settings(const std::string& url, long idle_ms = 30000) {
    RegisterSettings settings;
    settings.url = url;
    settings.check = kCheck;
    settings.salt = "pomtek";
    settings.idle_timeout_ms = idle_ms;
    dlg_->SetSettings(settings);
  }
  // The widgets carry their decimal id as object name. An id that no edit has gives null, which
  // the callers use without a check.
  QLineEdit* Edit(int id) { return dlg_->findChild<QLineEdit*>(QString::number(id)); }
  void Fill(const QString& email, const QString& password, const QString& confirm) {
    Edit(CRegisterAccountDlg::kEmailEditId)->setText(email);
    Edit(CRegisterAccountDlg::kPasswordEditId)->setText(password);
    Edit(CRegisterAccountDlg::kConfirmEditId)->setText(confirm);
  }
  QAbstractButton* RegisterButton() {
    return dlg_->findChild<QAbstractButton*>(
        QString::number(CRegisterAccountDlg::kRegisterButtonId));
  }
  // Clicks Register and waits for the answer.
  int Register() {
    // The spy is connected before the click, because a registration that fails at once may report
    // its end while the click is still being handled.
    QSignalSpy finished(dlg_, &CRegisterAccountDlg::RegisterFinished);
    RegisterButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 20000));
    // The signal's first argument is the result. 0 also stands for no signal at all, but in that
    // case the expectation above has already failed.
    return finished.isEmpty() ? 0 : finished[0][0].toInt();
  }

  AppTree tree_;
  FakeGuiPlatform platform_;
  FakeWebServer server_;
  Recorder recorder_;
  std::unique_ptr<CLoginDlg> login_;
  // Not owned here; it comes from the login dialog and is used only while that one lives.
  CRegisterAccountDlg* dlg_ = nullptr;
};

}  // namespace

TEST(RegisterForm, BodyHashAndPrefix) {
  // Letters and digits are encoded too, not just the characters that a form would have to escape:
  // 'a' becomes %61 and '.' becomes %2e.
  EXPECT_EQ(BuildRegisterBody("a@b.co", "Ab.9/x", "0f"),
            "Email=%61%40%62%2e%63%6f&Password=%41%62%2e%39%2f%78&Check=%30%66");
  struct Case {
    std::string text;
    std::string salt;
    std::string stripped;
  } cases[] = {{"$1$pomtek$fy/lOz", "pomtek", "fy/lOz"},
               {"$1$other$fy/lOz", "pomtek", "$1$other$fy/lOz"},
               {"$1$abcdef$x", "abcdef", "x"},
               {"", "pomtek", ""}};
  // Each case is copied because the prefix is cut off in place. Only "$1$", the given salt and "$"
  // together count as a prefix: with the salt "pomtek", "$1$pomtek$fy/lOz" becomes "fy/lOz", while
  // "$1$other$fy/lOz" stays whole.
  for (Case c : cases) {
    StripCryptPrefix(c.text, c.salt);
    EXPECT_EQ(c.text, c.stripped);
  }
  // The digest already comes without the prefix, in the form in which it is sent.
  std::optional<std::string> hash = PasswordDigest(kPassword, "pomtek");
  ASSERT_TRUE(hash);
  EXPECT_EQ(*hash, kHash);
}

// Each answer of the web service shows its text; a created account is handed to the login
// dialog, which logs in with the hash at once. The form is exact; the clear password reaches
// neither the form nor the log.
TEST_F(RegisterTest, StatusesOfTheWebService) {
  // A numeric status is reported as it came, even the unknown 77. A missing status gives 0, and a
  // reply that cannot be read, or whose status is a string, gives -43. Apart from the listed
  // faults, they all show the network text.
  struct Case {
    const char* name;
    WebReply reply;
    int result;
    const char* key;
  } cases[] = {
      {"created", {200, R"({"status":2})"}, 2, "REGACCOUNT_INFO_EMPTY"},
      {"bad password", {200, R"({"status":-6})"}, -6, "REGACCOUNT_INFO_INVALIDPASS"},
      {"bad address", {200, R"({"status":-7})"}, -7, "REGACCOUNT_INFO_INVALIDEMAIL"},
      {"registered", {200, R"({"status":-11})"}, -11, "REGACCOUNT_INFO_EMAILREGISTERED"},
      {"too many", {200, R"({"status":-30})"}, -30, "REGACCOUNT_INFO_TIMELIMIT"},
      {"-8", {200, R"({"status":-8})"}, -8, "REGACCOUNT_INFO_NETWORKERR"},
      {"-12", {200, R"({"status":-12})"}, -12, "REGACCOUNT_INFO_NETWORKERR"},
      {"unknown", {200, R"({"status":77})"}, 77, "REGACCOUNT_INFO_NETWORKERR"},
      {"no status", {200, R"({"other":2})"}, 0, "REGACCOUNT_INFO_NETWORKERR"},
      {"status not a number", {200, R"({"status":"2"})"}, -43, "REGACCOUNT_INFO_NETWORKERR"},
      {"not JSON", {200, "<html>busy</html>"}, -43, "REGACCOUNT_INFO_NETWORKERR"},
      {"server error page", {500, "{}"}, 0, "REGACCOUNT_INFO_NETWORKERR"},
  };
  const std::string log_file = tree_.Conf() + "/vd_log.log";
  // The log is opened before the first registration, so that the search at the end covers every
  // case.
  CVDLog::GetInstance()->SetFileName(log_file.c_str());
  ASSERT_EQ(CVDLog::GetInstance()->Init(), 1);
  // The server keeps the forms of all cases, so the expected number grows by one with each.
  size_t forms = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Reply(c.reply);
    // Emptied for each case, or the account created in the first one would be counted again in the
    // later ones.
    recorder_.logins.clear();
    recorder_.remembered.clear();
    // Needed in each round: the successful first case has hidden the dialog.
    dlg_->show();
    Fill("New.User@Example.com", kPassword, kPassword);
    EXPECT_EQ(Register(), c.result);
    EXPECT_EQ(dlg_->InfoKey(), c.key);
    // An assertion rather than an expectation, since back() below needs at least one form. Exactly
    // one more form per case also shows that a failed registration is not repeated.
    ASSERT_EQ(server_.Forms().size(), ++forms);
    const PostedForm form = server_.Forms().back();
    EXPECT_EQ(form.path, "/vardel/register.html");
    EXPECT_EQ(form.content_type, "application/x-www-form-urlencoded");
    // The address is sent as typed, capitals included; only the login record further down has it
    // in lower case. The Password field carries the hash, not the typed text.
    EXPECT_EQ(form.body, "Email=" + EncodeAll("New.User@Example.com") + "&Password=" +
                             EncodeAll(kHash) + "&Check=" + EncodeAll(kCheck));
    EXPECT_FALSE(dlg_->Busy());
    // Status 2 alone means a created account. Then the dialog hides and clears its password; after
    // any other result it stays open with its input.
    if (c.result == 2) {
      EXPECT_FALSE(dlg_->isVisible());
      EXPECT_TRUE(Edit(CRegisterAccountDlg::kPasswordEditId)->text().isEmpty());
      EXPECT_TRUE(recorder_.logins.empty()) << "no typed password goes to the login";
      // Stops here if nothing was handed over, so that the first element is never read from an
      // empty list.
      ASSERT_EQ(recorder_.remembered.size(), 1u);
      const LoginRecord& record = recorder_.remembered[0];
      EXPECT_EQ(record.account, "new.user@example.com");
      EXPECT_EQ(record.password, kHash);
      EXPECT_TRUE(record.password_is_hash);
      // The record asks to be remembered although the test ticks nothing; the defaults written in
      // SetUp have RemPass on.
      EXPECT_TRUE(record.remember);
    } else {
      EXPECT_TRUE(dlg_->isVisible());
      EXPECT_TRUE(recorder_.logins.empty());
      EXPECT_TRUE(recorder_.remembered.empty());
      EXPECT_EQ(Edit(CRegisterAccountDlg::kPasswordEditId)->text(), kPassword)
          << "kept for another try";
    }
  }
  // The log is released before its file is read back. The password must be missing from it in both
  // forms, clear and hashed.
  CVDLog::Release();
  std::ifstream in(log_file);
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_EQ(log.str().find(kPassword), std::string::npos) << log.str();
  EXPECT_EQ(log.str().find(kHash), std::string::npos) << log.str();
}

// What is wrong on this side is said at once and nothing is sent.
TEST_F(RegisterTest, LocalChecksSendNothing) {
  // "@b.com" has 6 characters, so 25 letters make an address of 31 and 26 letters one of 32.
  const QString a31 = QString(25, 'a') + "@b.com";
  const QString a32 = QString(26, 'a') + "@b.com";
  // A fault of one field is told in a balloon at that field, with its id in edit: 1101 is the
  // address, 1121 the password and 1149 the confirmation. Terms that were not accepted belong to
  // no field, so they use info. The unsafe confirmation also differs from the password, yet it is
  // reported as invalid: the characters are checked before the two are compared.
  struct Case {
    const char* name;
    QString email, password, confirm;
    bool terms;
    const char* balloon;  // null: on the information line
    int edit;
    const char* info;
  } cases[] = {
      {"not an address", "anna.example.com", "secret12", "secret12", true,
       "REGACCOUNT_INFO_INVALIDEMAIL", 1101, nullptr},
      {"unsafe address", "an'na@example.com", "secret12", "secret12", true,
       "REGACCOUNT_INFO_INVALIDEMAIL", 1101, nullptr},
      {"unsafe password", a31, "secr;t12", "secr;t12", true, "REGACCOUNT_INFO_INVALIDPASS", 1121,
       nullptr},
      {"unsafe confirmation", a31, "secret12", "secr;t12", true, "REGACCOUNT_INFO_INVALIDPASS",
       1149, nullptr},
      {"5 characters", a31, "abcde", "abcde", true, "REGACCOUNT_INFO_INVALIDPASS", 1121, nullptr},
      {"17 characters", a31, QString(17, 'p'), QString(17, 'p'), true,
       "REGACCOUNT_INFO_INVALIDPASS", 1121, nullptr},
      {"passwords differ", a31, "secret12", "secret13", true, "REGACCOUNT_INFO_PASSMISMATCH",
       1121, nullptr},
      {"terms not accepted", a31, "secret12", "secret12", false, nullptr, 0,
       "REGACCOUNT_INFO_NOTCHECKED"},
  };
  dlg_->show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(c.email, c.password, c.confirm);
    // Set in each case, since the box keeps its state from one case to the next.
    dlg_->findChild<QAbstractButton*>("1152")->setChecked(c.terms);
    // A plain click instead of Register(): the answer must be there as soon as the click returns,
    // without waiting for a signal.
    RegisterButton()->click();
    EXPECT_FALSE(dlg_->Busy());
    if (c.balloon != nullptr) {
      EXPECT_EQ(dlg_->BalloonKey(), c.balloon);
      EXPECT_EQ(dlg_->BalloonEditId(), c.edit);
    } else {
      EXPECT_EQ(dlg_->InfoKey(), c.info);
    }
  }
  // The edit takes at most 31 characters, so the 32-character check never sees such a text.
  Edit(1101)->setText(a32);
  // setText cuts the text to the edit's maximum length, so the last character of the address is
  // lost.
  EXPECT_EQ(Edit(1101)->text().size(), 31);
  // 16 characters and a 31-character address pass.
  dlg_->findChild<QAbstractButton*>("1152")->setChecked(true);
  // An answer that creates no account, so the dialog stays open and no login follows.
  server_.Reply({200, R"({"status":-11})"});
  Fill(a31, QString(16, 'p'), QString(16, 'p'));
  EXPECT_EQ(Register(), -11);
  // The single form is the one just sent, which proves that none of the refused cases reached the
  // server.
  EXPECT_EQ(server_.Forms().size(), 1u);
}

// The form's look: the three fields at one pitch with each label on its field's line, and the
// information line red only when it tells of a fault (not the hint of the empty form).
TEST_F(RegisterTest, RowsAtOnePitchAndOnlyFaultsInRed) {
  // Labels of one height of ink: capitals, no descenders.
  Texts().Set("UI", "REGACCOUNT_STATIC_EMAIL", "Email");
  Texts().Set("UI", "REGACCOUNT_STATIC_PASS1", "Password");
  Texts().Set("UI", "REGACCOUNT_STATIC_PASS2", "Confirm");
  dlg_->show();
  // The picture is taken only once the window is really on the screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_));
  // Gives the pixel rows of the area, from top to bottom, in which at least one pixel passes the
  // test. The break leaves only the inner loop, so a row is listed once however many pixels match.
  // The first and last entries are therefore the top and bottom edges of the ink, and an empty
  // list means no ink at all.
  const auto inked = [](const QImage& image, const QRect& area, auto test) {
    std::vector<int> rows;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        if (test(image.pixel(x, y))) {
          rows.push_back(y);
          break;
        }
    return rows;
  };
  // The darker half of the grey scale, so the soft edges of the letters count only where they are
  // dark enough.
  const auto dark = [](QRgb pixel) { return qGray(pixel) < 0x80; };
  // Asks for strong red with little green and blue, so that neither black text nor a white
  // background passes.
  const auto red = [](QRgb pixel) {
    return qRed(pixel) > 0xB0 && qGreen(pixel) < 0x70 && qBlue(pixel) < 0x70;
  };
  const QImage image = dlg_->grab().toImage();
  const struct {
    int label;
    int field;
  } rows[] = {{CRegisterAccountDlg::kEmailLabelId, CRegisterAccountDlg::kEmailEditId},
              {CRegisterAccountDlg::kPasswordLabelId, CRegisterAccountDlg::kPasswordEditId},
              {CRegisterAccountDlg::kConfirmLabelId, CRegisterAccountDlg::kConfirmEditId}};
  std::vector<int> field_tops, label_offsets;
  for (const auto& row : rows) {
    const QWidget* label = dlg_->findChild<QWidget*>(QString::number(row.label));
    const QLineEdit* field = Edit(row.field);
    ASSERT_NE(label, nullptr);
    // The label's ink, anywhere between the rows around it.
    const QRect band(label->x(), field->y() - 15, label->width(), field->height() + 30);
    const std::vector<int> ink = inked(image, band, dark);
    ASSERT_FALSE(ink.empty()) << row.label;
    field_tops.push_back(field->y());
    // Middle of the ink minus middle of the field. Ink in rows 100 to 110 beside a field at y = 95
    // with height 20 gives 105 - 105 = 0; a label set too low gives a positive number.
    label_offsets.push_back((ink.front() + ink.back()) / 2 - (field->y() + field->height() / 2));
  }
  EXPECT_EQ(field_tops[1] - field_tops[0], field_tops[2] - field_tops[1]);
  // The offsets are compared with the first one and not with zero: the labels may sit a little off
  // the middle, as long as all do so alike to within one pixel.
  for (int offset : label_offsets) EXPECT_NEAR(offset, label_offsets[0], 1);

  const QWidget* info = dlg_->findChild<QWidget*>(QString::number(CRegisterAccountDlg::kInfoLineId));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(dlg_->InfoKey(), "REGACCOUNT_INFO_EMPTY");
  // This still uses the picture taken before any click, when the form was empty.
  EXPECT_FALSE(inked(image, info->geometry(), dark).empty()) << "the hint is shown";
  EXPECT_TRUE(inked(image, info->geometry(), red).empty()) << "the hint is no fault";
  // Everything but the terms is in order, so the fault goes to the information line and not to a
  // balloon. The new picture below is needed to see its colour.
  Fill("anna@example.com", kPassword, kPassword);
  dlg_->findChild<QAbstractButton*>("1152")->setChecked(false);
  RegisterButton()->click();
  EXPECT_EQ(dlg_->InfoKey(), "REGACCOUNT_INFO_NOTCHECKED");
  EXPECT_FALSE(inked(dlg_->grab().toImage(), info->geometry(), red).empty());
}

// While the web service keeps silent: more clicks and Enter start nothing, closing only
// minimizes, and the time-out shows the network text. Without an address nothing is sent.
TEST_F(RegisterTest, OneRegistrationAtATimeAndNoAddress) {
  // 1.5 s of silence end the registration, well within the 20 s waited for below.
  Settings(server_.Base() + "/vardel/register.html", 1500);
  server_.Reply({200, "", "text/html", true});
  dlg_->show();
  Fill("anna@example.com", kPassword, kPassword);
  // Register() would wait for the end, but this test has to act while the registration is still
  // running, so it watches the signal itself.
  QSignalSpy finished(dlg_, &CRegisterAccountDlg::RegisterFinished);
  RegisterButton()->click();
  // From here on the request is known to have reached the server, so the clicks that follow surely
  // meet a busy dialog.
  ASSERT_TRUE(server_.WaitForms(1));
  EXPECT_TRUE(dlg_->Busy());
  EXPECT_EQ(dlg_->InfoKey(), "REGACCOUNT_INFO_REGISTERING");
  RegisterButton()->click();
  QTest::keyClick(dlg_, Qt::Key_Return);
  dlg_->close();
  EXPECT_TRUE(dlg_->isMinimized()) << "closing while busy minimizes";
  EXPECT_TRUE(dlg_->isVisible());
  // The login dialog comes back only when the registration dialog really closes, not when it is
  // minimized.
  EXPECT_FALSE(login_->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 20000));
  EXPECT_EQ(finished[0][0].toInt(), kRegisterTimedOut);
  EXPECT_EQ(dlg_->InfoKey(), "REGACCOUNT_INFO_NETWORKERR");
  // Still one form after the second click and the Enter key.
  EXPECT_EQ(server_.Forms().size(), 1u);

  // Closed when idle: emptied, and the login dialog is back.
  dlg_->close();
  EXPECT_FALSE(dlg_->isVisible());
  EXPECT_TRUE(login_->isVisible());
  EXPECT_TRUE(Edit(1121)->text().isEmpty());
  EXPECT_EQ(dlg_->InfoKey(), "REGACCOUNT_INFO_EMPTY");

  Settings("");
  dlg_->show();
  Fill("anna@example.com", kPassword, kPassword);
  // Even with nothing to send, the end is reported by the signal, or Register() would fail its
  // wait. The result is a plain failure, not a time-out.
  EXPECT_EQ(Register(), kRegisterFailed);
  EXPECT_EQ(dlg_->InfoKey(), "REGACCOUNT_INFO_NETWORKERR");
  // The one form is from the silent registration above.
  EXPECT_EQ(server_.Forms().size(), 1u);
  // A password outside printable ASCII is refused before anything is sent.
  EXPECT_EQ(RegisterAccount("anna@example.com", "p\x01ssword", {"http://127.0.0.1:1/x", kCheck,
                                                                "pomtek"}),
            kRegisterBadPassword);
}
