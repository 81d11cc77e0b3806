// The share main window, the private and the public share window against a recording request
// object, the service's database of a temporary installation tree, the real skins and the
// English language file (offscreen).
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gui/app/languages.h"
#include "gui/app/vd_util.h"
#include "gui/share/share_common.h"
#include "gui/share/share_controls.h"
#include "gui/share/share_main_wnd.h"
#include "gui/share/share_private_wnd.h"
#include "gui/share/share_public_wnd.h"
#include "gui/widgets/dui_message_box.h"
#include "gui/widgets/skin.h"
#include "gui/widgets/window_messages.h"
#include "tests/gui/share/fake_share_ui.h"
#include "tests/support/env_var.h"
#include "tests/support/gui/fake_gui_platform.h"
#include "tests/support/gui/fake_languages.h"
#include "tests/support/gui/while_modal.h"
#include "tests/support/temp_dir.h"

namespace {

const QString kProgramFolder = QStringLiteral(VARDEL_BUILD_DIR "/gui");
const QString kEnglish = QStringLiteral(VARDEL_SOURCE_DIR "/resources/English.vdl");

// Expected texts are read from the language file the windows load, so a changed wording breaks no
// test. It reads the English file even while a test has switched the windows to another language.
QString T(const char* section, const char* key) { return ReadIniString(section, key, kEnglish); }

// Gives each friend the value 0, since the tests compare accounts alone. Without a key the record
// looks like a share whose code is not known yet.
ShareRecord MakeRecord(const std::string& path, uint16_t mode,
                       std::vector<std::string> friends = {}, const std::string& key = {}) {
  ShareRecord record;
  record.path = path;
  record.mode = mode;
  record.share_key = key;
  for (const std::string& account : friends) record.friends.emplace(account, 0);
  return record;
}

// Lists the accounts in the order the record's container keeps them, which is alphabetical in the
// expectations below and not the order of typing.
std::vector<std::string> Friends(const ShareRecord& record) {
  std::vector<std::string> accounts;
  for (const auto& [account, unused] : record.friends) accounts.push_back(account);
  return accounts;
}

// The installation tree with the service's database, the skins and the language file; the
// message boxes and the folder picker answer from scripts.
class ShareWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "etc");
    std::filesystem::create_directories(dir_ / "data/photos");
    std::filesystem::create_directories(dir_ / "data/docs");
    // The program path decides where the database is looked for: bin/Vardel leads to etc/Vardel.db
    // beside it. Closing comes next so that a connection from an earlier test's folder is not used
    // again, and the new file is made after that.
    CVDUtil::SetProgramPath(dir_ / "bin/Vardel");
    CloseShareDatabase();
    CreateDatabase();
    saved_language_ = GetLanguageFile();
    GetLanguageFile().path = kEnglish;
    ASSERT_TRUE(LoadSkin(kProgramFolder, 1));
    languages_.Set("UI", "MSGBOX_BUTTON_OK", "OK");
    // Stands in for each message box: the text and type are recorded and the next scripted answer
    // is given. With no answer left it says OK, so a test that wants a cancel has to queue
    // IDCANCEL before it acts.
    GetShareWindowHooks().message_box = [this](QWidget*, const QString& text, unsigned type) {
      boxes_.push_back(text);
      box_types_.push_back(type);
      if (answers_.empty()) return static_cast<unsigned>(IDOK);
      const unsigned answer = answers_.front();
      answers_.pop_front();
      return answer;
    };
    // Reads picked_ when the picker is asked for, so a test can set it after SetUp; while it is
    // unset the picker counts as cancelled.
    GetShareWindowHooks().pick_folder = [this](QWidget*) { return picked_; };
  }
  // The hooks go first because they capture this fixture. The database is closed while its file
  // still exists, as dir_ is removed only when the members are destroyed.
  void TearDown() override {
    GetShareWindowHooks() = {};
    GetLanguageFile() = saved_language_;
    LoadSkin(kProgramFolder, -1);
    CloseShareDatabase();
    CVDUtil::SetProgramPath("");
  }

  // The service's database: the signed-in user and no shares.
  void CreateDatabase() {
    // The test that inserts a share names no columns, so its eight values depend on the order
    // given here.
    Sql("create table vd_user(email char(32), password char(32));"
        "insert into vd_user values('me@x.org','hash');"
        "create table vd_share_file(sharePath char(256),shareMode char(4),shareTime char(20),"
        "shareDescri char(128),shareTo char(32),shareKey char(20),shareStart char(20),"
        "shareFrom char(32));");
  }
  // Uses a connection of its own for each call, apart from the one the windows read through.
  // Opening creates a missing file, which lets CreateDatabase build the database anew after a test
  // has removed it.
  void Sql(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "etc/Vardel.db").c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The text is copied before sqlite3_free, and the connection is closed before the ASSERT,
    // which returns from here on a failure and would leave it open.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
  }
  std::string Folder(const char* name) const { return dir_ / ("data/" + std::string(name)); }

  // Declared ahead of runtime_, which takes its path. The windows belong to the derived fixtures,
  // so they are destroyed before ui_, languages_ and the folder they refer to.
  TempDir dir_;
  EnvVar runtime_{"XDG_RUNTIME_DIR", dir_.Path()};
  FakeGuiPlatform platform_;
  FakeLanguages languages_;
  FakeShareUi ui_;
  LanguageFileRecord saved_language_;
  std::vector<QString> boxes_;
  std::vector<unsigned> box_types_;
  std::deque<unsigned> answers_;
  std::optional<QString> picked_;
};

// ---- the share main window

class ShareMainWindowTest : public ShareWindowTest {
 protected:
  // The shares are set before the window is made, because making it reads the list. Row 0 is the
  // public "docs" with its code, row 1 the private "photos" with two friends; the tests below
  // address the rows by these numbers.
  void SetUp() override {
    ShareWindowTest::SetUp();
    ui_.local_shares = {MakeRecord(Folder("docs"), 0, {}, "KEYDOCS001"),
                        MakeRecord(Folder("photos"), 1, {"a@x.org", "b@y.org"})};
    window_ = std::make_unique<CVDuiShareMainWnd>(&ui_, &languages_);
    ASSERT_TRUE(window_->CreateWnd());
    window_->SetSignedInAccount(std::string("me@x.org"));
  }
  void TearDown() override {
    // The count is checked after the window is gone and before the base class takes the rest down;
    // a share window or worker that kept its reference would show here as a count above 0.
    window_.reset();
    EXPECT_EQ(ui_.refs, 0);  // every window let go of the request object
    ShareWindowTest::TearDown();
  }
  // Finds the button anew at each call, so no test keeps a pointer to a row across a reload of the
  // list.
  QPushButton* ItemButton(int index, const char* name) {
    return window_->ShareList()->GetItemAt(index)->findChild<QPushButton*>(name);
  }

  std::unique_ptr<CVDuiShareMainWnd> window_;
};

TEST_F(ShareMainWindowTest, IsMadeHiddenWithItsTitleAndListsTheAccountsShares) {
  EXPECT_EQ(window_->windowTitle(), "VardelShareMainWnd");
  EXPECT_FALSE(window_->isVisible());
  CShareListUI* list = window_->ShareList();
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetItemAt(0)->findChild<QLabel*>("share_directory_name")->text(), "docs");
  EXPECT_EQ(list->GetItemAt(0)->findChild<QLabel*>("logo_share_attr")->property("bkimage"),
            "public_share_folder.png");
  EXPECT_EQ(list->GetItemAt(1)->findChild<QLabel*>("logo_share_attr")->property("bkimage"),
            "private_share_folder.png");

  // Changes what the service would report and then posts the update. The call returns before the
  // list is read, hence the wait for the count to fall from 2 to 1.
  ui_.local_shares.pop_front();
  window_->PostUpdateShareFriends();
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->GetCount() == 1; }));
  // The row carries the full path as its user data, while its label shows just the last part, such
  // as "docs".
  EXPECT_EQ(list->GetItemAt(0)->UserData().toStdString(), Folder("photos"));
}

TEST_F(ShareMainWindowTest, APrivateShareOpensTheEmptyPrivateWindowAndSendsNothing) {
  picked_ = QString::fromStdString(Folder("music"));
  std::filesystem::create_directories(Folder("music"));
  auto run = WhileModal<CVDuiSharePrivateWnd>(
      [&] {
        window_->PostMenuMsg("item_private_share");
        // PrivateWindow() is null before the window opens as well as after it closed, so that
        // alone could end the wait at once; the reload that follows the closing is awaited too.
        return QTest::qWaitFor([&] { return window_->PrivateWindow() == nullptr && ui_.reloads > 1; });
      },
      [&](CVDuiSharePrivateWnd& wnd) {
        EXPECT_EQ(wnd.windowTitle(), "vardelSharePrivateWnd");
        EXPECT_EQ(wnd.FindControl<QLabel>("caption")->text(), "music");
        EXPECT_EQ(wnd.FindControl<CShareListUI>("friend_list")->GetCount(), 0);
        EXPECT_EQ(wnd.FindControl<QLabel>("friend_count")->text(), "0");
        wnd.FindControl<QPushButton>("closebtn")->click();
      });
  EXPECT_TRUE(run.acted);
  // The window was closed with no friend added, and a private share is sent with its first
  // friends, so no request may have gone out.
  EXPECT_TRUE(ui_.added.empty());
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(ShareMainWindowTest, APublicShareIsSentAndItsCodeShown) {
  picked_ = QString::fromStdString(Folder("music"));
  std::filesystem::create_directories(Folder("music"));
  auto run = WhileModal<CVDuiSharePublicWnd>(
      [&] {
        window_->PostMenuMsg("item_public_share");
        // As PublicWindow() is also null before the window opens, the recorded request is what
        // shows that the menu command has run.
        return QTest::qWaitFor([&] { return window_->PublicWindow() == nullptr && !ui_.added.empty(); });
      },
      [&](CVDuiSharePublicWnd& wnd) {
        EXPECT_EQ(wnd.windowTitle(), "vardelSharePublicWnd");
        // This is FakeShareUi's next_code, handed back through AddShare's second argument, so the
        // window shows the answer's code and not one of its own.
        EXPECT_EQ(wnd.FindControl<QLabel>("pickup_code")->text(), "AB12CD34EF");
        wnd.FindControl<QPushButton>("closebtn")->click();
      });
  EXPECT_TRUE(run.acted);
  ASSERT_EQ(ui_.added.size(), 1u);
  EXPECT_EQ(ui_.added[0].path, Folder("music"));
  EXPECT_EQ(ui_.added[0].mode, 0);
  EXPECT_EQ(ui_.added[0].time, 0xFFFF);
}

TEST_F(ShareMainWindowTest, AFailedPublicShareSaysSoAndOpensNothing) {
  ui_.add_ok = false;
  // The added "x" names a folder that has no row in the database. The check for an existing share
  // lets it pass, so the request is made and its failure is what gets reported.
  window_->AddShare(QString::fromStdString(Folder("docs")) + "x", 0);
  EXPECT_EQ(boxes_, std::vector<QString>{T("MESSAGEBOX", "MSGBOX_ADD_SHARE_FAILED")});
  EXPECT_EQ(window_->ShareList()->GetCount(), 2);
}

TEST_F(ShareMainWindowTest, AFolderSharedAlreadyOrAnUnreadableDatabaseRefusesTheShare) {
  // The mode of the stored row and the mode asked for are crossed, because a folder may be shared
  // once whichever way. A database that cannot be read refuses as well: with no way to tell
  // whether the folder is shared, nothing is sent.
  const struct {
    const char* name;
    const char* row_mode;  // null: no row; "gone": no database
    int mode;
  } cases[] = {{"public row, public share", "0", 0},
               {"private row, public share", "1", 0},
               {"public row, private share", "0", 1},
               {"no database", "gone", 1},
               {"no database, public", "gone", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    ui_.added.clear();
    // Closed before the file is removed, since an open connection would go on reading the deleted
    // file and its old rows.
    CloseShareDatabase();
    std::filesystem::remove(dir_ / "etc/Vardel.db");
    if (std::string(c.row_mode) != "gone") {
      CreateDatabase();
      Sql("insert into vd_share_file values('" + Folder("photos") + "','" + c.row_mode +
          "','1','','a@x.org','K','2024','me@x.org');");
    }
    window_->AddShare(QString::fromStdString(Folder("photos")), c.mode);
    // One text serves for all five cases, so to the user an unreadable database looks like a
    // folder that is already shared.
    EXPECT_EQ(boxes_, std::vector<QString>{T("MESSAGEBOX", "MSGBOX_FOLDER_ALREADY_SHARED")});
    EXPECT_TRUE(ui_.added.empty());
    EXPECT_EQ(window_->PrivateWindow(), nullptr);
  }
}

TEST_F(ShareMainWindowTest, DeleteAsksFirstAndKeepsTheRowWhenCancelledOrRefused) {
  // Traced through: a cancel sends nothing and keeps 2 rows; a refusal has sent 1 request and
  // still keeps 2; a success sends 1 and leaves 1. The row goes after the service's yes, not
  // before.
  const struct {
    const char* name;
    unsigned answer;
    bool modify_ok;
    size_t requests;
    int rows_after;
  } cases[] = {{"cancel", IDCANCEL, true, 0, 2},
               {"refused by the service", IDOK, false, 1, 2},
               {"done", IDOK, true, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake's ModifyShare records the request but leaves local_shares alone, so a reload gives
    // each case both rows again.
    window_->Reload();
    boxes_.clear();
    ui_.modified.clear();
    ui_.modify_ok = c.modify_ok;
    answers_ = {c.answer};
    ItemButton(1, "delete_share_btn")->click();
    EXPECT_EQ(boxes_, std::vector<QString>{T("MESSAGEBOX", "MSGBOX_MAKESURE_DELETE_SHARE_FOLDER")});
    EXPECT_EQ(box_types_.back(), MB_OKCANCEL);
    ASSERT_EQ(ui_.modified.size(), c.requests);
    if (c.requests > 0) {
      EXPECT_EQ(ui_.modified[0].path, Folder("photos"));
      EXPECT_EQ(ui_.modified[0].mode, 1);
      // The delete names the share in full, with its path, mode and both friends, as the service
      // has to give it up for each of them.
      EXPECT_EQ(Friends(ui_.modified[0]), (std::vector<std::string>{"a@x.org", "b@y.org"}));
    }
    EXPECT_EQ(window_->ShareList()->GetCount(), c.rows_after);
    // The records are counted beside the rows: if one list shrank without the other, a later click
    // could act on the wrong share.
    EXPECT_EQ(static_cast<int>(window_->Records().size()), c.rows_after);
  }
  // The rows that stay still match their records.
  EXPECT_EQ(window_->ShareList()->GetItemAt(0)->UserData().toStdString(), Folder("docs"));
}

// A reload asked for while a box or the folder picker is open (a language change, the tray's
// share command, a share window's close) waits until it has ended: the rows stay those the
// user acted on, and the reload still comes.
TEST_F(ShareMainWindowTest, AReloadWhileABoxOrThePickerIsOpenComesAfterIt) {
  // -1 means that no box or picker has run yet, which a count of 0 reloads could not tell apart.
  int reloads_while_open = -1;
  // The reload arrives while the box or picker runs its own event loop.
  auto reload_meanwhile = [&] {
    const int before = ui_.reloads;
    window_->PostUpdateShareFriends();
    window_->PostReloadShares();
    // Delivers the two posted calls at this point, as the event loop of a real box would, while
    // the delete or the menu command is still on the stack.
    QCoreApplication::sendPostedEvents();
    reloads_while_open = ui_.reloads - before;
  };
  GetShareWindowHooks().message_box = [&](QWidget*, const QString& text, unsigned) {
    boxes_.push_back(text);
    reload_meanwhile();
    return static_cast<unsigned>(IDOK);
  };
  GetShareWindowHooks().pick_folder = [&](QWidget*) -> std::optional<QString> {
    reload_meanwhile();
    return std::nullopt;
  };

  int reloads = ui_.reloads;
  ItemButton(1, "delete_share_btn")->click();
  // 0 and not -1: the box did run, the requests did reach the window, and the list was still not
  // read under it.
  EXPECT_EQ(reloads_while_open, 0);
  ASSERT_EQ(ui_.modified.size(), 1u) << "the confirmed delete was sent";
  EXPECT_EQ(ui_.modified[0].path, Folder("photos"));
  EXPECT_EQ(window_->ShareList()->GetCount(), 1);
  ui_.local_shares.pop_back();  // the service no longer has it
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui_.reloads > reloads; }));
  // The two requests that were held back are merged into one, so the count grows by 1, not 2.
  EXPECT_EQ(ui_.reloads, reloads + 1) << "one reload for the two requests";
  EXPECT_EQ(window_->ShareList()->GetCount(), 1);

  reloads_while_open = -1;
  reloads = ui_.reloads;
  // This picker returns nullopt, so the command ends without a share; the reload held back
  // meanwhile has to come even so.
  window_->PostMenuMsg("item_public_share");
  ASSERT_TRUE(QTest::qWaitFor([&] { return reloads_while_open != -1; }));
  EXPECT_EQ(reloads_while_open, 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ui_.reloads == reloads + 1; }));
}

TEST_F(ShareMainWindowTest, NotSignedInTheActionsAskForTheSignInAndTheHandOverAsksTheMainWindow) {
  window_->SetSignedInAccount(std::nullopt);
  int asked = 0;
  QObject::connect(window_.get(), &CVDuiShareMainWnd::ShareFolderMessage, [&] { ++asked; });
  // Four buttons from the window and its first row, each stopped by the same box. The box count of
  // 4 below shows that none slips through, and the empty list of the desktop opener that no folder
  // was opened.
  for (QPushButton* button : {window_->FindControl<QPushButton>("add_share_btn"),
                              ItemButton(0, "open_folder_btn"), ItemButton(0, "view_share_btn"),
                              ItemButton(0, "delete_share_btn")}) {
    button->click();
  }
  EXPECT_EQ(boxes_, std::vector<QString>(4, T("MESSAGEBOX", "MSGBOX_LOGIN_BEFORE_SHARE")));
  // The buttons ask with the box alone. The signal that goes to the main window belongs to the
  // hand-over below, where the user may have no window of the program in view.
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(platform_.desktop_opener->Opened().empty());

  boxes_.clear();
  window_->PostShareFolder(1, QString::fromStdString(Folder("photos")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked == 1; }));
  EXPECT_EQ(boxes_, std::vector<QString>{T("MESSAGEBOX", "MSGBOX_LOGIN_BEFORE_SHARE")});
  EXPECT_FALSE(window_->isVisible());
  EXPECT_TRUE(ui_.added.empty());
}

TEST_F(ShareMainWindowTest, OpenGoesToTheDesktopAndViewOpensTheShareInItsWindow) {
  ItemButton(0, "open_folder_btn")->click();
  // The opener is the fake platform's, so the path is recorded and no file manager starts on the
  // test machine.
  EXPECT_EQ(platform_.desktop_opener->Opened(), std::vector<std::string>{Folder("docs")});

  auto pub = WhileModal<CVDuiSharePublicWnd>(
      [&] {
        ItemButton(0, "view_share_btn")->click();
        return 0;
      },
      [&](CVDuiSharePublicWnd& wnd) {
        // The code comes from the listed record and not from the fake's next_code, "AB12CD34EF":
        // viewing shows the share as it is and does not make it again.
        EXPECT_EQ(wnd.PickupCode(), "KEYDOCS001");
        wnd.reject();
      });
  EXPECT_TRUE(pub.acted);
  auto priv = WhileModal<CVDuiSharePrivateWnd>(
      [&] {
        ItemButton(1, "view_share_btn")->click();
        return 0;
      },
      [&](CVDuiSharePrivateWnd& wnd) {
        EXPECT_EQ(wnd.FindControl<QLabel>("friend_count")->text(), "2");
        EXPECT_EQ(wnd.FindControl<CShareListUI>("friend_list")->GetCount(), 2);
        wnd.reject();
      });
  EXPECT_TRUE(priv.acted);
  EXPECT_TRUE(ui_.added.empty());  // viewing sends nothing
}

TEST_F(ShareMainWindowTest, ClosingOnlyHidesAndAHandOverShowsItAgain) {
  window_->show();
  // The object has to survive its close, since the same window is shown again and used by the
  // lines that follow.
  window_->close();
  EXPECT_FALSE(window_->isVisible());
  window_->show();
  window_->FindControl<QPushButton>("closebtn")->click();
  EXPECT_FALSE(window_->isVisible());

  bool shown_first = false;
  auto run = WhileModal<CVDuiSharePrivateWnd>(
      [&] {
        window_->PostShareFolder(1, QString::fromStdString(Folder("music")));
        // The flag is needed beside the null check, because PrivateWindow() is null before the
        // posted hand-over has been handled too.
        return QTest::qWaitFor([&] { return shown_first && window_->PrivateWindow() == nullptr; });
      },
      [&](CVDuiSharePrivateWnd& wnd) {
        // Read inside the modal run, where it shows that the main window was brought up before the
        // share window opened over it.
        shown_first = window_->isVisible();
        wnd.reject();
      });
  std::filesystem::create_directories(Folder("music"));
  EXPECT_TRUE(run.acted);
  EXPECT_TRUE(shown_first);
}

// The program ends (a signal, the session's end) while a box or a share window runs over the
// window: the run ends, and the window goes only once the method that runs it has returned, so
// nothing on that method's stack is deleted under it.
TEST_F(ShareMainWindowTest, TheProgramsEndDuringAModalRunDeletesTheWindowAfterTheRun) {
  std::filesystem::create_directories(Folder("new"));
  const QString folder = QString::fromStdString(Folder("new"));
  const struct {
    const char* what;
    bool signed_in;
    int mode;
  } cases[] = {{"the sign-in box of a hand-over", false, 1},
               {"the private window of a hand-over", true, 1},
               {"the public window of a hand-over", true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round ends with the window deleted, so the later ones make their own; the first uses
    // the one from SetUp.
    if (!window_) {
      window_ = std::make_unique<CVDuiShareMainWnd>(&ui_, &languages_);
      ASSERT_TRUE(window_->CreateWnd());
    }
    window_->SetSignedInAccount(c.signed_in ? std::optional<std::string>("me@x.org")
                                            : std::nullopt);
    ui_.added.clear();
    // release() gives up ownership because the window is to delete itself after DestroyWnd; a
    // unique_ptr still holding it would delete it twice. The QPointer turns null at the deletion,
    // which is what the end of the loop waits for.
    QPointer<CVDuiShareMainWnd> window = window_.release();
    // The real box, ended by the program's end that arrives while it shows.
    GetShareWindowHooks().message_box = [&](QWidget* owner, const QString& text, unsigned type) {
      // The timer belongs to the owner and fires once the box runs its event loop, so DestroyWnd
      // arrives in the middle of DuiMessageBox and not before it.
      QTimer::singleShot(0, owner, [&] { window->DestroyWnd(); });
      return DuiMessageBox(owner, text, type, &languages_);
    };
    bool ended = false;
    // Called from inside the share window's own loop. `ended` lets the outer function return, and
    // the check for the deletion is made after the modal run has unwound.
    auto end_now = [&](QDialog&) {
      window->DestroyWnd();
      ended = true;
    };
    if (c.signed_in && c.mode == 1) {
      WhileModal<CVDuiSharePrivateWnd>(
          [&] {
            window->PostShareFolder(c.mode, folder);
            return QTest::qWaitFor([&] { return ended; });
          },
          std::function<void(CVDuiSharePrivateWnd&)>(end_now));
    } else if (c.signed_in) {
      WhileModal<CVDuiSharePublicWnd>(
          [&] {
            window->PostShareFolder(c.mode, folder);
            return QTest::qWaitFor([&] { return ended; });
          },
          std::function<void(CVDuiSharePublicWnd&)>(end_now));
    } else {
      // Without a sign-in no share window opens, so there is no modal dialog to act on; the box
      // hook above ends the program instead.
      window->PostShareFolder(c.mode, folder);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); })) << "the window is never deleted";
    // The count is back at 0 in each round, so neither the main window nor the share window has
    // kept a reference through the forced end.
    EXPECT_EQ(ui_.refs, 0);
  }
}

TEST_F(ShareMainWindowTest, AReloadWhileAShareWindowIsOpenGoesToThatWindow) {
  const int reloads = ui_.reloads;
  auto run = WhileModal<CVDuiSharePublicWnd>(
      [&] {
        ItemButton(0, "view_share_btn")->click();
        return 0;
      },
      [&](CVDuiSharePublicWnd& wnd) {
        auto* content = wnd.FindControl<QTextEdit>("email_content_edit");
        // Changes the file behind the open window; the posted reload is what makes it read its
        // texts again. TearDown restores the record.
        GetLanguageFile().path = QStringLiteral(VARDEL_SOURCE_DIR "/resources/ChineseSimplified.vdl");
        window_->PostReloadShares();
        const QString chinese = ReadIniString("UI", "SHARE_EMAIL_CONTENT", GetLanguageFile().path);
        // Compares up to the template's first '%', since from there on the text is filled in. An
        // empty beginning would match anything, so a Chinese word from the message is looked for
        // as well.
        EXPECT_TRUE(QTest::qWaitFor([&] {
          return content->toPlainText().startsWith(chinese.left(chinese.indexOf(u'%') + 0)) &&
                 content->toPlainText().contains(QStringLiteral("文件夹"));
        }));
        wnd.reject();
      });
  EXPECT_TRUE(run.acted);
  // The message was refreshed without reading the list. The one reload expected next belongs to
  // the window's closing, so a second read for the posted request would fail the test.
  EXPECT_EQ(ui_.reloads, reloads);  // the list was not read while the window was open
  EXPECT_TRUE(QTest::qWaitFor([&] { return ui_.reloads == reloads + 1; }));  // its close's
}

// A folder handed over while a share window is open: nothing is sent for it, the open window
// comes forward and says that a share window is open; it stays the one open.
TEST_F(ShareMainWindowTest, AHandOverWhileAShareWindowIsOpenSendsNothingAndSaysSo) {
  std::filesystem::create_directories(Folder("music"));
  const QString music = QString::fromStdString(Folder("music"));
  std::vector<QWidget*> owners;
  GetShareWindowHooks().message_box = [&](QWidget* owner, const QString& text, unsigned) {
    boxes_.push_back(text);
    // The owner is kept because the text alone would not show where the box appeared: it has to be
    // the open share window, which the user is looking at, and not the main window behind it.
    owners.push_back(owner);
    return static_cast<unsigned>(IDOK);
  };
  auto hand_over_twice = [&](QDialog& open) {
    // Both modes are tried, because a public share is sent at once while a private one would first
    // open a window; each has its own way to go wrong under an open one.
    window_->PostShareFolder(0, music);
    window_->PostShareFolder(1, music);
    // Both hand-overs have been handled once the window's loop has run the posted calls.
    bool handled = false;
    // Queued behind the two hand-overs, so by the time it runs they have been taken from the
    // queue. Without it the checks could pass simply because nothing had happened yet.
    QMetaObject::invokeMethod(window_.get(), [&] { handled = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(QTest::qWaitFor([&] { return handled; }));
    EXPECT_EQ(owners, (std::vector<QWidget*>{&open, &open}));
    EXPECT_TRUE(open.isVisible());
    open.reject();
  };
  for (int row : {0, 1}) {  // the public share, then the private one
    SCOPED_TRACE(row);
    boxes_.clear();
    owners.clear();
    auto view = [&] {
      ItemButton(row, "view_share_btn")->click();
      return 0;
    };
    // WhileModal picks the window to act on by its type, so each row needs its own instance
    // although both do the same thing.
    const bool acted =
        row == 0 ? WhileModal<CVDuiSharePublicWnd>(view, std::function<void(CVDuiSharePublicWnd&)>(
                                                             hand_over_twice))
                       .acted
                 : WhileModal<CVDuiSharePrivateWnd>(
                       view, std::function<void(CVDuiSharePrivateWnd&)>(hand_over_twice))
                       .acted;
    EXPECT_TRUE(acted);
    EXPECT_EQ(boxes_, std::vector<QString>(2, T("MESSAGEBOX", "MSGBOX_SHARE_WINDOW_OPEN")));
    EXPECT_TRUE(ui_.added.empty()) << "a public share was made behind the open window";
    EXPECT_EQ(window_->PrivateWindow(), nullptr);
    EXPECT_EQ(window_->PublicWindow(), nullptr);
  }
}

// A folder handed over while a question box or the folder picker of this window is open (e.g.
// "Stop sharing this folder?"): nothing is sent and no share window opens under it; the user is
// told, over the box, and the box's own answer still does what it asked.
TEST_F(ShareMainWindowTest, AHandOverUnderAQuestionBoxSendsNothingAndSaysSo) {
  std::filesystem::create_directories(Folder("music"));
  const QString music = QString::fromStdString(Folder("music"));
  // Both hand-overs are handled while the box or picker runs its own event loop.
  auto hand_over_meanwhile = [&] {
    window_->PostShareFolder(0, music);
    window_->PostShareFolder(1, music);
    bool handled = false;
    QMetaObject::invokeMethod(window_.get(), [&] { handled = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(QTest::qWaitFor([&] { return handled; }));
  };
  const QString busy = T("MESSAGEBOX", "MSGBOX_SHARE_BOX_OPEN");
  // If the key gave an empty text, the comparisons with `busy` below could hold for boxes that say
  // nothing.
  ASSERT_FALSE(busy.isEmpty());
  std::vector<QWidget*> shown;  // share windows that opened under the box; each is closed
  bool under_box = true;
  // Records a share window that opens although it must not, and closes it: left open, its modal
  // run would hang the test instead of failing it. Once under_box is false, windows are left
  // alone.
  QObject::connect(window_.get(), &CVDuiShareMainWnd::ShareWindowShown, [&](QWidget* w) {
    if (!under_box) return;
    shown.push_back(w);
    QTimer::singleShot(0, w, [w] { static_cast<QDialog*>(w)->reject(); });
  });

  // Under the delete question, answered OK afterwards: the delete goes on.
  bool asked = false;
  GetShareWindowHooks().message_box = [&](QWidget*, const QString& text, unsigned) {
    boxes_.push_back(text);
    // The hand-overs are posted from inside the delete question alone. The "busy" boxes come
    // through this same hook, so the test on the text keeps them from starting another round.
    if (text == T("MESSAGEBOX", "MSGBOX_MAKESURE_DELETE_SHARE_FOLDER") && !asked) {
      asked = true;
      hand_over_meanwhile();
    }
    return static_cast<unsigned>(IDOK);
  };
  ItemButton(1, "delete_share_btn")->click();
  // The question is recorded first, then the two notices raised while it was open, one for each
  // hand-over.
  EXPECT_EQ(boxes_, (std::vector<QString>{T("MESSAGEBOX", "MSGBOX_MAKESURE_DELETE_SHARE_FOLDER"),
                                          busy, busy}));
  EXPECT_TRUE(ui_.added.empty()) << "a public share was made under the question";
  EXPECT_TRUE(shown.empty());
  ASSERT_EQ(ui_.modified.size(), 1u) << "the question's OK still deletes its own share";
  EXPECT_EQ(ui_.modified[0].path, Folder("photos"));

  // Under the folder picker of the add menu.
  boxes_.clear();
  GetShareWindowHooks().pick_folder = [&](QWidget*) -> std::optional<QString> {
    hand_over_meanwhile();
    return std::nullopt;
  };
  window_->PostMenuMsg("item_public_share");
  bool done = false;
  QMetaObject::invokeMethod(window_.get(), [&] { done = true; }, Qt::QueuedConnection);
  // `done` may be set while the picker still waits for the hand-overs, but the wait here cannot
  // return before the menu command running on its stack has, so the checks see the finished state.
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }));
  EXPECT_EQ(boxes_, (std::vector<QString>{busy, busy}));
  EXPECT_TRUE(ui_.added.empty());
  EXPECT_TRUE(shown.empty());

  // With nothing open the same hand-over makes its share.
  under_box = false;
  boxes_.clear();
  GetShareWindowHooks().message_box = [&](QWidget*, const QString& text, unsigned) {
    boxes_.push_back(text);
    return static_cast<unsigned>(IDOK);
  };
  auto run = WhileModal<CVDuiSharePublicWnd>(
      [&] {
        window_->PostShareFolder(0, music);
        bool handled = false;
        QMetaObject::invokeMethod(window_.get(), [&] { handled = true; }, Qt::QueuedConnection);
        QTest::qWaitFor([&] { return handled; });
        return 0;
      },
      [](CVDuiSharePublicWnd& open) { open.reject(); });
  EXPECT_TRUE(run.acted);
  EXPECT_EQ(ui_.added.size(), 1u);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(ShareMainWindowTest, AConvertedShareComesBackWithPathAndModeAndOpensTheOtherWindow) {
  answers_ = {IDOK};
  auto run = WhileModal<CVDuiSharePrivateWnd>(
      [&] {
        ItemButton(1, "view_share_btn")->click();
        return 0;
      },
      [&](CVDuiSharePrivateWnd& wnd) { wnd.FindControl<QPushButton>("convert_public_btn")->click(); });
  EXPECT_TRUE(run.acted);
  // The conversion's WM_ADD_SHARE makes the public share and opens its window.
  auto pub = WhileModal<CVDuiSharePublicWnd>(
      [&] {
        // The event loop turned here delivers that message, so the public window opens within this
        // second run and can be caught by it.
        return QTest::qWaitFor([&] { return !ui_.added.empty() && window_->PublicWindow() == nullptr; });
      },
      [&](CVDuiSharePublicWnd& wnd) {
        EXPECT_EQ(wnd.PickupCode(), "AB12CD34EF");
        wnd.reject();
      });
  EXPECT_TRUE(pub.acted);
  // One request for each half: the old share is given up with both friends, then the same folder
  // goes out with mode 0.
  ASSERT_EQ(ui_.modified.size(), 1u);  // the private share given up, with its friends
  EXPECT_EQ(Friends(ui_.modified[0]).size(), 2u);
  ASSERT_EQ(ui_.added.size(), 1u);
  EXPECT_EQ(ui_.added[0].mode, 0);
  EXPECT_EQ(ui_.added[0].path, Folder("photos"));
}

// ---- the private share window

class PrivateWindowTest : public ShareWindowTest {
 protected:
  // Replaces the window of an earlier round, so a loop can call it for each case and start with
  // the friends it names. The record is built here and does not come from the database, which
  // holds no shares.
  void Open(std::vector<std::string> friends) {
    window_ = std::make_unique<CVDuiSharePrivateWnd>(MakeRecord(Folder("photos"), 1, friends),
                                                     &ui_, &languages_, nullptr);
    ASSERT_TRUE(window_->CreateWnd());
    window_->show();
    QObject::connect(window_.get(), &CVDuiSharePrivateWnd::AddShareMessage,
                     [this](const QString& path, int mode) {
                       converted_.push_back({path.toStdString(), mode});
                     });
  }
  // Setting the text also sets off the window's check while typing, so a hint can appear before
  // the add button is pressed.
  void Type(const QString& text) {
    auto* edit = window_->FindControl<CEditUIEx>("friend_account_edit");
    edit->setText(text);
  }
  // A hidden label may still hold its last text, so a hint that is not visible counts as none.
  QString Hint() {
    auto* tip = window_->FindControl<QLabel>("share_add_tip_label");
    return tip->isVisible() ? tip->text() : QString();
  }
  std::vector<std::string> Shown() {
    std::vector<std::string> accounts;
    auto* list = window_->FindControl<CShareListUI>("friend_list");
    for (int i = 0; i < list->GetCount(); ++i)
      accounts.push_back(
          list->GetItemAt(i)->findChild<QLabel*>("share_friend_account")->text().toStdString());
    return accounts;
  }

  // No TearDown resets it: it is destroyed with this fixture's own members, before those of
  // ShareWindowTest that it points to.
  std::unique_ptr<CVDuiSharePrivateWnd> window_;
  std::vector<std::pair<std::string, int>> converted_;
};

TEST_F(PrivateWindowTest, AddingFriendsChecksTheAddressesAndSendsOnlyNewOnes) {
  // 23 letters and the 9 characters of "@x.org.cn" make 32, the longest address accepted; with the
  // "b" put in front below it has 33 and is refused.
  const std::string long32 = std::string(23, 'a') + "@x.org.cn";  // 32 characters
  ASSERT_EQ(long32.size(), 32u);
  const struct {
    const char* name;
    std::string text;
    QString hint;
    std::vector<std::string> sent;  // empty: no request
  } cases[] = {
      {"two", "a@x.org;b@y.org", {}, {"a@x.org", "b@y.org"}},
      {"none", ";;;", T("MESSAGEBOX", "MSGBOX_NOACCOUNT"), {}},
      {"a bad one", "c@x.org;bad", T("UI", "REGACCOUNT_INFO_INVALIDEMAIL"), {}},
      {"a blank kept in front", "c@x.org; d@y.org", T("UI", "REGACCOUNT_INFO_INVALIDEMAIL"), {}},
      {"33 characters", "b" + long32, T("UI", "REGACCOUNT_INFO_ADDRTOOLONG"), {}},
      {"32 characters", long32, {}, {long32}},
      {"one friend already", "OLD@x.org", T("MESSAGEBOX", "MSGBOX_REPEAT_ADD_SHARE_FRIEND"), {}},
      {"a friend and a new one", "old@X.org;new@y.org", {}, {"new@y.org"}},
      {"the same new one twice", "twice@y.org;TWICE@y.org", {}, {"twice@y.org"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui_.added.clear();
    // A new window for each case, always with the one friend, so additions do not pile up from
    // case to case.
    Open({"old@x.org"});
    Type(QString::fromStdString(c.text));
    window_->FindControl<QPushButton>("add_friend_btn")->click();
    EXPECT_EQ(Hint(), c.hint);
    if (c.sent.empty()) {
      EXPECT_TRUE(ui_.added.empty());
      EXPECT_EQ(Shown(), std::vector<std::string>{"old@x.org"});
      continue;
    }
    ASSERT_EQ(ui_.added.size(), 1u);
    EXPECT_EQ(ui_.added[0].mode, 1);
    EXPECT_EQ(ui_.added[0].path, Folder("photos"));
    EXPECT_EQ(Friends(ui_.added[0]), c.sent);
    std::vector<std::string> shown{"old@x.org"};
    shown.insert(shown.end(), c.sent.begin(), c.sent.end());
    EXPECT_EQ(Shown(), shown);
    // The count, its label and the record are kept separately and have to agree with the rows, as
    // later requests are built from the record.
    EXPECT_EQ(window_->FriendCount(), static_cast<int>(shown.size()));
    EXPECT_EQ(window_->FindControl<QLabel>("friend_count")->text().toInt(), window_->FriendCount());
    EXPECT_EQ(window_->Record().friends.size(), shown.size());
    EXPECT_TRUE(window_->FindControl<CEditUIEx>("friend_account_edit")->text().isEmpty());
  }
}

TEST_F(PrivateWindowTest, EnterAddsAsTheButtonDoesAndAFailedRequestChangesNothing) {
  Open({});
  ui_.add_ok = false;
  Type("a@x.org");
  QTest::keyClick(window_->FindControl<CEditUIEx>("friend_account_edit"), Qt::Key_Return);
  // The request was sent and refused. The record, the rows and the count must stay empty, or the
  // window would show a friend the service knows nothing of.
  ASSERT_EQ(ui_.added.size(), 1u);
  EXPECT_EQ(boxes_, std::vector<QString>{T("MESSAGEBOX", "MSGBOX_ADD_SHARE_FRIEND_FAILED")});
  EXPECT_TRUE(Shown().empty());
  EXPECT_TRUE(window_->Record().friends.empty());
  EXPECT_EQ(window_->FriendCount(), 0);
}

TEST_F(PrivateWindowTest, TheLiveCheckLeavesTheAddressBeingTypedAlone) {
  Open({});
  // The part behind the last semicolon is still being typed, so "b" brings no complaint, while the
  // finished "bad" does. Length is the exception: typing on cannot make an address shorter, so it
  // is reported at once. The third case shows that a corrected entry takes the hint away.
  const struct {
    const char* text;
    QString hint;
  } cases[] = {{"a@x.org;b", {}},
               {"bad;b", T("UI", "REGACCOUNT_INFO_INVALIDEMAIL")},
               {"a@x.org;b", {}},
               {"a@x.org;bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", T("UI", "REGACCOUNT_INFO_ADDRTOOLONG")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Type(c.text);
    EXPECT_EQ(Hint(), c.hint);
  }
  EXPECT_TRUE(ui_.added.empty());
}

TEST_F(PrivateWindowTest, RemovingAFriendFollowsTheServicesAnswer) {
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok);
    Open({"a@x.org", "b@y.org"});
    ui_.modified.clear();
    boxes_.clear();
    ui_.modify_ok = ok;
    auto* list = window_->FindControl<CShareListUI>("friend_list");
    list->GetItemAt(0)->findChild<QPushButton*>("delete_share_btn")->click();
    ASSERT_EQ(ui_.modified.size(), 1u);
    // The request names the friend to be removed, not the ones who stay; a list of those who stay
    // would take the share from the wrong people.
    EXPECT_EQ(Friends(ui_.modified[0]), std::vector<std::string>{"a@x.org"});
    EXPECT_EQ(ui_.modified[0].mode, 1);
    if (ok) {
      EXPECT_TRUE(boxes_.empty());
      EXPECT_EQ(Shown(), std::vector<std::string>{"b@y.org"});
      EXPECT_EQ(window_->FriendCount(), 1);
      EXPECT_EQ(Friends(window_->Record()), std::vector<std::string>{"b@y.org"});
    } else {
      // After a refusal the row, the label and the count keep the friend, since for the service
      // the folder is still shared with them.
      EXPECT_EQ(boxes_, std::vector<QString>{T("MESSAGEBOX", "MSGBOX_DELETE_SHARE_FRIEND_FAILED")});
      EXPECT_EQ(Shown(), (std::vector<std::string>{"a@x.org", "b@y.org"}));
      EXPECT_EQ(window_->FindControl<QLabel>("friend_count")->text(), "2");
    }
  }
}

TEST_F(PrivateWindowTest, ConvertingToPublicGivesUpThePrivateShareFirst) {
  // Traced through: a cancel sends nothing and changes nothing; a refusal has sent 1 request and
  // the window stays open; a success sends 1 and converts. With no friends there is no share at
  // the service yet, so the window converts with 0 requests.
  const struct {
    const char* name;
    std::vector<std::string> friends;
    unsigned answer;
    bool modify_ok;
    size_t requests;
    bool converted;
  } cases[] = {{"cancelled", {"a@x.org"}, IDCANCEL, true, 0, false},
               {"refused", {"a@x.org"}, IDOK, false, 1, false},
               {"done", {"a@x.org"}, IDOK, true, 1, true},
               {"no friends yet", {}, IDOK, true, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.friends);
    converted_.clear();
    ui_.modified.clear();
    ui_.modify_ok = c.modify_ok;
    // Assigned, not appended, so an answer that a case did not use up cannot reach the next one.
    answers_ = {c.answer};
    window_->FindControl<QPushButton>("convert_public_btn")->click();
    EXPECT_EQ(ui_.modified.size(), c.requests);
    if (c.converted) {
      // The signal carries the folder with the new mode, 0, and leaves it to the receiver to make
      // the public share.
      EXPECT_EQ(converted_, (std::vector<std::pair<std::string, int>>{{Folder("photos"), 0}}));
      EXPECT_FALSE(window_->isVisible());
    } else {
      EXPECT_TRUE(converted_.empty());
      EXPECT_TRUE(window_->isVisible());
    }
  }
}

// ---- the public share window

class PublicWindowTest : public ShareWindowTest {
 protected:
  void SetUp() override {
    ShareWindowTest::SetUp();
    // The code is given beside the record, whose own share_key is empty here, so what the window
    // shows is the first argument.
    window_ = std::make_unique<CVDuiSharePublicWnd>("AB12CD34EF", MakeRecord(Folder("docs"), 0),
                                                    "me@x.org", &ui_, &languages_, nullptr);
    ASSERT_TRUE(window_->CreateWnd());
    window_->show();
    QObject::connect(window_.get(), &CVDuiSharePublicWnd::AddShareMessage,
                     [this](const QString& path, int mode) {
                       converted_.push_back({path.toStdString(), mode});
                     });
  }
  void TearDown() override {
    window_.reset();
    ShareWindowTest::TearDown();
  }
  void Addresses(int count) {
    QStringList list;
    for (int i = 0; i < count; ++i) list << QStringLiteral("friend%1@x.org").arg(i);
    window_->FindControl<CEditUIEx>("friend_email_edit")->setText(list.join(u';'));
  }
  QString Result() { return window_->FindControl<QLabel>("share_email_tip_label")->text(); }

  std::unique_ptr<CVDuiSharePublicWnd> window_;
  std::vector<std::pair<std::string, int>> converted_;
};

TEST(ShareEmailTextTest, EveryPlaceholderIsReplacedInItsOrder) {
  // %Folder stands in the text twice and both places are filled; the template decides the order,
  // not the arguments.
  EXPECT_EQ(ShareEmailText("%Account: %Folder, %PickupCode (%Folder)", "me", "docs", "CODE"),
            "me: docs, CODE (docs)");
  EXPECT_EQ(ShareEmailText("no placeholders", "me", "docs", "CODE"), "no placeholders");
}

TEST_F(PublicWindowTest, TheCodeIsShownAndCopiedAndTheConfirmationGoesAgain) {
  EXPECT_EQ(window_->FindControl<QLabel>("pickup_code")->text(), "AB12CD34EF");
  EXPECT_EQ(window_->FindControl<QStackedWidget>("switch")->currentIndex(), 0);
  QWidget* copied = window_->FindControl("sucess_get_code");
  EXPECT_FALSE(copied->isVisible());
  window_->FindControl<QPushButton>("copy_pickup_code_btn")->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "AB12CD34EF");
  EXPECT_TRUE(copied->isVisible());
  // The confirmation goes by a timer, so the wait allows its full time and 5 seconds more for a
  // slow machine.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !copied->isVisible(); },
                              CVDuiSharePublicWnd::kCopiedShowMs + 5000));
}

TEST_F(PublicWindowTest, TheMessageIsTheTemplateFilledIn) {
  const QString text = window_->FindControl<QTextEdit>("email_content_edit")->toPlainText();
  // The comparison below calls the same function the message is made with, so it would also hold
  // if nothing were replaced; this loop rules that out.
  for (const char* placeholder : {"%Account", "%Folder", "%PickupCode"})
    EXPECT_FALSE(text.contains(placeholder)) << placeholder;
  EXPECT_EQ(text, ShareEmailText(T("UI", "SHARE_EMAIL_CONTENT"), "me@x.org", "docs", "AB12CD34EF"));
}

TEST_F(PublicWindowTest, UpToNineAddressesAreSentTenAreRefused) {
  // Nine is the most one send may carry. With ten or none the result label says why and no request
  // is made, which the unchanged number of recorded e-mails shows.
  const struct {
    int count;
    bool sent;
    QString result;
  } cases[] = {{1, true, T("MESSAGEBOX", "MSGBOX_SHARE_SUCCESS")},
               {9, true, T("MESSAGEBOX", "MSGBOX_SHARE_SUCCESS")},
               {10, false, T("UI", "SHARE_TOO_MUCH_EMAI")},
               {0, false, T("MESSAGEBOX", "MSGBOX_NOACCOUNT")}};
  window_->FindControl<QAbstractButton>("Email_share_option")->click();
  EXPECT_EQ(window_->FindControl<QStackedWidget>("switch")->currentIndex(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    // Emailed() hands out a copy made under the fake's lock, because the requests are recorded
    // from worker threads.
    const size_t before = ui_.Emailed().size();
    Addresses(c.count);
    if (c.count == 10) {  // refused while typing as well
      EXPECT_TRUE(window_->FindControl("input_email_tip_horLayout")->isVisible());
      EXPECT_EQ(window_->FindControl<QLabel>("input_email_tip_label")->text(), c.result);
    }
    window_->FindControl<QPushButton>("email_share_btn")->click();
    // The result is there as soon as click() returns, since the send runs its wait inside the
    // click until the answer has come.
    EXPECT_EQ(Result(), c.result);
    if (!c.sent) {
      EXPECT_EQ(ui_.Emailed().size(), before);
      continue;
    }
    ASSERT_EQ(ui_.Emailed().size(), before + 1);
    const ShareRecord sent = ui_.Emailed().back();
    EXPECT_EQ(static_cast<int>(sent.friends.size()), c.count);
    EXPECT_EQ(sent.mode, 0);
    EXPECT_EQ(sent.description,
              window_->FindControl<QTextEdit>("email_content_edit")->toPlainText().toStdString());
    EXPECT_TRUE(window_->FindControl<CEditUIEx>("friend_email_edit")->text().isEmpty());
  }
  // One reference is left, the window's own. A worker gives its reference back on its own thread,
  // perhaps after the result is shown, hence the wait.
  EXPECT_TRUE(QTest::qWaitFor([&] { return ui_.refs == 1; }));  // the workers let go
}

TEST_F(PublicWindowTest, EscapeEndsTheWaitWhileTheRequestGoesOn) {
  // Set before a worker exists, so it needs no lock here; from the send on the flag belongs to the
  // fake's mutex and is cleared through ReleaseEmail.
  ui_.hold_email = true;
  CDuiShareEmailWaitWnd* seen = nullptr;
  QObject::connect(window_.get(), &CVDuiSharePublicWnd::EmailWaitShown,
                   [&](CDuiShareEmailWaitWnd* wait) {
                     seen = wait;
                     // The signal comes before the wait window is visible, so the key press is put
                     // off until its loop runs; sent from here it would reach a window that is not
                     // yet waiting.
                     QTimer::singleShot(0, wait, [wait] {
                       EXPECT_TRUE(wait->isVisible());
                       EXPECT_EQ(wait->geometry(), wait->parentWidget()->rect());
                       EXPECT_FALSE(wait->Picture().isNull());
                       QTest::keyClick(wait, Qt::Key_Escape);
                     });
                   });
  Addresses(1);
  window_->FindControl<QPushButton>("email_share_btn")->click();  // returns once Escape ended it
  EXPECT_NE(seen, nullptr);
  EXPECT_EQ(window_->WaitWindow(), nullptr);
  EXPECT_TRUE(Result().isEmpty()) << "not yet known, so not reported as sent";
  // The window is usable again although the request is still held, so the user is not locked in by
  // a slow server.
  EXPECT_TRUE(window_->Root()->isEnabled());
  // Lets the held worker finish. Were it left waiting, it would keep its reference to ui_ beyond
  // the end of the test.
  ui_.ReleaseEmail();
  EXPECT_TRUE(QTest::qWaitFor([&] { return ui_.refs == 1; }));
  EXPECT_EQ(ui_.Emailed().size(), 1u);
  EXPECT_EQ(Result(), T("MESSAGEBOX", "MSGBOX_SHARE_SUCCESS")) << "shown once it is known";
}

// What the e-mail request did is what the window says (a page that answered with an error
// refused the share; only no answer at all is the network's); after a failure the addresses stay
// for another try. A send starts without the last one's outcome, also under the wait's veil.
TEST_F(PublicWindowTest, TheSendsOutcomeIsShown) {
  // The failures come before the success, so from the second round on a failure text is standing
  // in the label when the next send starts. That makes the check for an empty label at the wait
  // mean something.
  const struct {
    int result;
    const char* text;
    bool addresses_kept;
  } cases[] = {{kEmailFailed, "MSGBOX_SHARE_EMAIL_FAILED", true},
               {kEmailRefused, "MSGBOX_SHARE_EMAIL_REFUSED", true},
               {kEmailNoServer, "MSGBOX_SHARE_EMAIL_NOADDRESS", true},
               {kEmailSent, "MSGBOX_SHARE_SUCCESS", false}};
  window_->FindControl<QAbstractButton>("Email_share_option")->click();  // the page of the send
  // Starts as a text that is not empty, so the check fails if the wait was never announced.
  QString shown_at_wait = QStringLiteral("none");
  QImage veiled_part, window_part;
  QObject::connect(window_.get(), &CVDuiSharePublicWnd::EmailWaitShown,
                   [&](CDuiShareEmailWaitWnd* wait) {
                     auto* label = window_->FindControl<QLabel>("share_email_tip_label");
                     EXPECT_TRUE(label->isVisible());
                     EXPECT_FALSE(wait->isVisible());
                     shown_at_wait = label->text();
                     // The wait's picture of the window where the outcome is written, and the
                     // window there now.
                     const QRect area(label->mapTo(window_.get(), QPoint(0, 0)), label->size());
                     // Both parts are brought to one format, as images of different formats do not
                     // compare equal even with the same colours.
                     veiled_part = wait->Picture().copy(area).convertToFormat(QImage::Format_RGB32);
                     window_part = window_->grab().toImage().copy(area).convertToFormat(
                         QImage::Format_RGB32);
                   });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ui_.email_result = c.result;
    Addresses(2);
    window_->FindControl<QPushButton>("email_share_btn")->click();
    EXPECT_TRUE(shown_at_wait.isEmpty()) << shown_at_wait.toStdString();
    EXPECT_FALSE(veiled_part.isNull());
    EXPECT_TRUE(veiled_part == window_part) << "the last outcome is under the veil";
    EXPECT_EQ(Result(), T("MESSAGEBOX", c.text));
    // If the key gave an empty text, the check above could be met by a label that was merely
    // cleared.
    EXPECT_FALSE(T("MESSAGEBOX", c.text).isEmpty());
    // The field is emptied after a success alone, so after each of the three failures the user can
    // press the button again.
    EXPECT_EQ(window_->FindControl<CEditUIEx>("friend_email_edit")->text().isEmpty(),
              !c.addresses_kept);
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return ui_.refs == 1; }));
}

TEST_F(PublicWindowTest, NoNetworkNoSend) {
  // The platform's network state is asked before a worker is started, so the refusal is a box and
  // no e-mail is recorded.
  platform_.network_status->alive = false;
  Addresses(1);
  window_->FindControl<QPushButton>("email_share_btn")->click();
  EXPECT_EQ(boxes_, std::vector<QString>{T("MESSAGEBOX", "MSGBOX_REFUSE_OPRATE_NET_NOT_ALIVE")});
  EXPECT_TRUE(ui_.Emailed().empty());
}

// The grey is 192 with an alpha of 192 of 255. It gives 144.6 by itself, which is all that is left
// over black; white shines through with another 63 and makes 207.6. The tolerance of 1 covers the
// rounding of the blend.
TEST(WaitVeilTest, TheVeilIsGreyAtThreeQuarters) {
  QImage white(4, 4, QImage::Format_ARGB32_Premultiplied);
  white.fill(Qt::white);
  QImage black(4, 4, QImage::Format_ARGB32_Premultiplied);
  black.fill(Qt::black);
  // 192 * 192/255 + 255 * 63/255 and 192 * 192/255.
  EXPECT_NEAR(qRed(CDuiShareEmailWaitWnd::Veiled(white).pixel(1, 1)), 207, 1);
  EXPECT_NEAR(qRed(CDuiShareEmailWaitWnd::Veiled(black).pixel(1, 1)), 145, 1);
}

TEST_F(PublicWindowTest, BothConvertButtonsMakeTheSharePrivate) {
  // The code page and the e-mail page each have a button for the same conversion, so both names
  // have to be wired to it.
  for (const char* button : {"convert_private_btn", "convert_private_btn0"}) {
    SCOPED_TRACE(button);
    converted_.clear();
    ui_.modified.clear();
    // A conversion that succeeds hides the window, so it is shown again before the next button is
    // tried.
    window_->show();
    answers_ = {IDOK};
    window_->FindControl<QPushButton>(button)->click();
    ASSERT_EQ(ui_.modified.size(), 1u);
    // The public share is given up with its own mode, 0; the new mode, 1, goes out in the signal.
    EXPECT_EQ(ui_.modified[0].mode, 0);
    EXPECT_EQ(converted_, (std::vector<std::pair<std::string, int>>{{Folder("docs"), 1}}));
  }
  // With the service refusing, no signal may be sent: a private share would otherwise be made
  // while the public one still stands.
  ui_.modify_ok = false;
  converted_.clear();
  window_->show();
  boxes_.clear();
  answers_ = {IDOK};
  window_->FindControl<QPushButton>("convert_private_btn")->click();
  EXPECT_EQ(boxes_.back(), T("MESSAGEBOX", "MSGBOX_CONVERT_SHARE_FAILD"));
  EXPECT_TRUE(converted_.empty());
  EXPECT_TRUE(window_->isVisible());
}

}  // namespace

TEST(ShareableFolderTest, OnlyAnExistingFolderOtherThanTheRootCanBeShared) {
  TempDir dir;
  std::filesystem::create_directories(dir / "folder");
  WriteFile(dir / "file", "x");
  // "//" names the root as well and must not pass for another folder. "folder" exists under the
  // temporary folder but is given without its path, and so is refused like a missing one.
  const struct {
    std::string path;
    bool shareable;
  } cases[] = {{dir / "folder", true}, {"/", false},        {"//", false},
               {dir / "file", false},  {dir / "gone", false}, {"folder", false},
               {"", false}};
  for (const auto& c : cases)
    EXPECT_EQ(IsShareableFolder(QString::fromStdString(c.path)), c.shareable) << c.path;
}
