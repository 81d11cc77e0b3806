// The share windows against a real VardelClient in a temporary installation tree, which makes
// and cancels the shares at the device-server stand-in: what the windows do ends up in the
// service's share records.
#include <gtest/gtest.h>
#include <signal.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <memory>
#include <regex>

#include "gui/app/languages.h"
#include "gui/app/vd_util.h"
#include "gui/link/link_settings.h"
#include "gui/link/share_record.h"
#include "gui/link/ui_data.h"
#include "gui/share/share_common.h"
#include "gui/share/share_controls.h"
#include "gui/share/share_main_wnd.h"
#include "gui/share/share_private_wnd.h"
#include "gui/share/share_public_wnd.h"
#include "gui/widgets/skin.h"
#include "gui/widgets/window_messages.h"
#include "tests/support/child_process.h"
#include "tests/support/env_var.h"
#include "tests/support/fake_share_server.h"
#include "tests/support/gui/fake_languages.h"
#include "tests/support/gui/while_modal.h"
#include "tests/support/install_tree.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Goes both into the service's vd_user row and to the window as the signed-in account, so the two
// sides agree on who is sharing.
const std::string kAccount = "me@example.com";

class ShareServiceTest : public testing::Test {
 protected:
  // Works from the service outwards: its configuration, its process, the port it got, the link
  // settings for that port, then the request object and the window. Each step uses what the one
  // before it produced.
  void SetUp() override {
    fs::create_directories(Sub("public folder"));
    fs::create_directories(Sub("private folder"));
    tree_.Sql("update vd_conf set localport = 0, log_priority = 700;"
              "delete from vd_svlist;"
              "insert into vd_svlist (host, port) values ('127.0.0.1', " +
              std::to_string(server_.Port()) + ");"
              "delete from vd_user;"
              "insert into vd_user (email, psw) values ('" + kAccount + "', 'hash-of-me');");
    std::vector<std::string> env = tree_.Env();
    env.push_back("VARDEL_TIMES=stop_poll_ms=50,connect_ms=2000,send_ms=2000,recv_ms=2000");
    service_ = std::make_unique<ChildProcess>(std::vector<std::string>{tree_.Program()}, env,
                                              tree_.Root() + "/out");
    int port = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
          // The log is read afresh at each poll, as the service is still writing it; port stays 0
          // until the "Bind port" line is there.
          std::smatch m;
          const std::string log = ReadFile(tree_.LogFile());
          static const std::regex bind(R"(Bind port (\d+)\.)");
          if (std::regex_search(log, m, bind)) port = std::stoi(m[1]);
          return port != 0;
        },
        20s))
        << service_->Output();
    // Saved before the first change, since the settings are shared by the whole test program and
    // TearDown puts them back.
    saved_link_ = GetLinkSettings();
    GetLinkSettings().service_port = static_cast<uint16_t>(port);
    GetLinkSettings().gui_port = 0;
    GetLinkSettings().request_recv_timeout = 10s;  // a loaded machine answers slower
    // An hour is far longer than the test, so no periodic network check falls into it.
    GetLinkSettings().network_check_interval = std::chrono::hours(1);
    CVDUtil::SetProgramPath(tree_.Bin() + "/Vardel");
    // Follows the change of the program path, so that a database left open by an earlier test is
    // not read in place of this tree's.
    CloseShareDatabase();
    saved_language_ = GetLanguageFile();
    GetLanguageFile().path = QStringLiteral(VARDEL_SOURCE_DIR "/resources/English.vdl");
    ASSERT_TRUE(LoadSkin(QStringLiteral(VARDEL_BUILD_DIR "/gui"), 1));
    // Answers OK at once and keeps the text; a real box would wait for a user and hang the test.
    GetShareWindowHooks().message_box = [this](QWidget*, const QString& text, unsigned) {
      boxes_.push_back(text);
      return static_cast<unsigned>(IDOK);
    };
    ui_ = std::make_unique<CUIData>();
    ASSERT_TRUE(WaitFor([&] { return ui_->GetLogOnStatus() == LOGIN_STATUS_ONLINE; }, 30s))
        << service_->Output();
    window_ = std::make_unique<CVDuiShareMainWnd>(ui_.get(), &languages_);
    ASSERT_TRUE(window_->CreateWnd(false));
    window_->SetSignedInAccount(kAccount);
  }

  // Takes things down in the reverse order: the window holds a plain pointer to ui_, and ui_ talks
  // to the service, so the process is stopped last. It must end on SIGTERM by itself with exit
  // code 0.
  void TearDown() override {
    window_.reset();
    ui_.reset();
    GetShareWindowHooks() = {};
    GetLanguageFile() = saved_language_;
    LoadSkin(QStringLiteral(VARDEL_BUILD_DIR "/gui"), -1);
    CloseShareDatabase();
    CVDUtil::SetProgramPath("");
    GetLinkSettings() = saved_link_;
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait(30s), 0) << service_->Output();
  }

  std::string Sub(const std::string& rel) const { return tree_.Root() + "/" + rel; }
  // Reads the share records from the database, not from the window's list, so the checks see what
  // the service has stored.
  std::list<ShareRecord> Records() {
    std::list<ShareRecord> records;
    LoadShareList(records);
    return records;
  }

  // The tree and the server are declared before service_ and so outlive the process that uses
  // them.
  InstallTree tree_;
  FakeShareServer server_;
  std::unique_ptr<ChildProcess> service_;
  LinkSettings saved_link_;
  LanguageFileRecord saved_language_;
  FakeLanguages languages_;
  std::unique_ptr<CUIData> ui_;
  std::unique_ptr<CVDuiShareMainWnd> window_;
  std::vector<QString> boxes_;
};

}  // namespace

TEST_F(ShareServiceTest, SharesMadeInTheWindowsAreTheServicesAndDeleteEndsThem) {
  // Public: the service's code from the device server is the one shown.
  QString shown_code;
  // The first function blocks inside the modal window it opens; the second is run on that window
  // meanwhile and has to end it with reject(), or AddShare would not return.
  auto pub = WhileModal<CVDuiSharePublicWnd>(
      [&] {
        window_->AddShare(QString::fromStdString(Sub("public folder")), 0);
        return 0;
      },
      [&](CVDuiSharePublicWnd& wnd) {
        shown_code = wnd.FindControl<QLabel>("pickup_code")->text();
        wnd.reject();
      });
  ASSERT_TRUE(pub.acted) << boxes_.size();
  std::list<ShareRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.front().path, Sub("public folder"));
  EXPECT_EQ(records.front().mode, 0);
  // The device server's code (sent in lower case) is shown as the share keeps it, so the new
  // share and the same share opened later show one code.
  EXPECT_EQ(shown_code.toStdString(), records.front().share_key);
  EXPECT_EQ(shown_code.toStdString(),
            QString::fromStdString(FakeShareServer::Script{}.share_code).toUpper().toStdString());
  QString later_code;
  // Reads the new share into the list, so that its row and its view button exist for the second
  // opening.
  window_->Reload();
  ASSERT_EQ(window_->ShareList()->GetCount(), 1);
  auto again = WhileModal<CVDuiSharePublicWnd>(
      [&] {
        window_->ShareList()->GetItemAt(0)->findChild<QPushButton*>("view_share_btn")->click();
        return 0;
      },
      [&](CVDuiSharePublicWnd& wnd) {
        later_code = wnd.FindControl<QLabel>("pickup_code")->text();
        wnd.reject();
      });
  ASSERT_TRUE(again.acted);
  EXPECT_EQ(later_code.toStdString(), shown_code.toStdString());

  // Private: nothing until the friends are added, then a share with both.
  auto priv = WhileModal<CVDuiSharePrivateWnd>(
      [&] {
        window_->AddShare(QString::fromStdString(Sub("private folder")), 1);
        return 0;
      },
      [&](CVDuiSharePrivateWnd& wnd) {
        // Still the public share alone: opening the private window has stored nothing so far.
        EXPECT_EQ(Records().size(), 1u);
        wnd.FindControl<CEditUIEx>("friend_account_edit")->setText("a@x.org;b@y.org");
        wnd.FindControl<QPushButton>("add_friend_btn")->click();
        EXPECT_EQ(wnd.FriendCount(), 2);
        wnd.reject();
      });
  ASSERT_TRUE(priv.acted);
  // The text of the first box is streamed just when the check fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(boxes_.empty()) << boxes_.front().toStdString();
  records = Records();
  ASSERT_EQ(records.size(), 2u);
  // "private folder" sorts before "public folder" ('r' before 'u'), so the newer share is in front
  // here and in row 0 of the list below.
  const ShareRecord& shared = records.front();  // in the order of the paths
  EXPECT_EQ(shared.path, Sub("private folder"));
  EXPECT_EQ(shared.mode, 1);
  std::vector<std::string> friends;
  for (const auto& [account, unused] : shared.friends) friends.push_back(account);
  EXPECT_EQ(friends, (std::vector<std::string>{"a@x.org", "b@y.org"}));

  // The list shows both; deleting the private one cancels it at the service.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->ShareList()->GetCount() == 2; }));
  // Counted before the click, so that the larger count afterwards can be put down to this delete
  // and not to an earlier message.
  const size_t cancels = server_.Count(0x4002);
  EXPECT_EQ(window_->ShareList()->GetItemAt(0)->UserData().toStdString(), Sub("private folder"));
  window_->ShareList()->GetItemAt(0)->findChild<QPushButton*>("delete_share_btn")->click();
  EXPECT_EQ(window_->ShareList()->GetCount(), 1);
  EXPECT_GT(server_.Count(0x4002), cancels);
  records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.front().path, Sub("public folder"));

  // A folder shared already is refused before anything is sent.
  const size_t shares = server_.Count(0x4001);
  // Asks for mode 1 on a folder shared with mode 0: the refusal goes by the folder, whatever the
  // mode. The unchanged count of 0x4001 shows that the service was not asked to share it.
  window_->AddShare(QString::fromStdString(Sub("public folder")), 1);
  EXPECT_EQ(boxes_.back(), ReadIniString("MESSAGEBOX", "MSGBOX_FOLDER_ALREADY_SHARED",
                                         GetLanguageFile().path));
  EXPECT_EQ(server_.Count(0x4001), shares);
}
