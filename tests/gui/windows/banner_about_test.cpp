// The banner view against a stand-in banner host, the about box and the update windows
// (offscreen).
#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

#include "gui/app/vd_util.h"
#include "gui/update/update_dlgs.h"
#include "gui/widgets/color_button.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/link_button.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/about_dlg.h"
#include "gui/windows/html_dlg.h"
#include "tests/gui/app/app_tree.h"
#include "tests/support/fake_file_server.h"
#include "tests/support/gui/fake_gui_platform.h"
#include "tests/support/gui/fake_languages.h"
#include "tests/support/gui/while_modal.h"

namespace {

const char* const kBannerPath = "/vardel/bannerpc";

class BannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTree::WriteDefaults(tree_.Conf(), "[vd_config]\n");
    CVDUtil::SetProgramPath(tree_.Bin() + "/Vardel");
  }
  void TearDown() override { CVDUtil::SetProgramPath(""); }

  // Navigates to the banner page and waits until the view shows a page.
  void Show(CHtmlDlg& view) {
    QSignalSpy shown(&view, &CHtmlDlg::PageShown);
    view.NavigateBanner();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() >= 1; }, 15000));
  }

  AppTree tree_;
  FakeGuiPlatform platform_;
  FakeFileServer server_;
};

TEST_F(BannerTest, EachLanguageFetchesItsPage) {
  server_.Serve(kBannerPath, Answer(200, "<html><body><p>banner of the host</p></body></html>"));
  CHtmlDlg view(server_.Host());
  for (int language : {1, 2, 0}) {
    view.SetLanguage(language);
    Show(view);
    EXPECT_EQ(view.Address(), BannerPageAddress(server_.Host(), language));
    EXPECT_TRUE(view.PictureShown().isEmpty()) << "the host's page is shown as it is";
    EXPECT_TRUE(view.Browser()->toPlainText().contains("banner of the host"));
  }
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].query, "L=en");
  EXPECT_EQ(requests[1].query, "L=tw");
  EXPECT_EQ(requests[2].query, "L=cn");
}

// Anything but a page of the banner host ends on the local page with the language's picture.
TEST_F(BannerTest, FailuresEndOnTheLocalPage) {
  FakeFileServer elsewhere;
  elsewhere.Serve("/ad", Answer(200, "<p>elsewhere</p>"));
  struct Case {
    const char* name;
    FileReply reply;
    int language;
    const char* picture;
  } cases[] = {
      {"500", Answer(500, "<p>error</p>"), 1, "banner_en.gif"},
      {"redirect to another host", Redirect(elsewhere.Url("/ad?h=" + server_.Host())), 2,
       "banner_tw.gif"},
      {"time-out", Stall(), 0, "banner_ch.gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Serve(kBannerPath, c.reply);
    CHtmlDlg view(server_.Host());
    view.SetLanguage(c.language);
    Show(view);
    EXPECT_EQ(view.Address(), view.LocalPagePath());
    EXPECT_TRUE(view.LocalBannerFlag());
    EXPECT_EQ(view.PictureShown(), QString::fromStdString(tree_.Conf()) + "/" + c.picture);
    EXPECT_FALSE(view.Browser()->toPlainText().contains("elsewhere"));
    EXPECT_TRUE(view.Browser()->toHtml().contains(c.picture));
  }
}

TEST_F(BannerTest, HostOnlyInTheQueryIsAnotherSite) {
  const std::string host = "banner.test";
  struct Case {
    const char* address;
    bool host_page;
  } cases[] = {
      {"http://banner.test/vardel/bannerpc?L=en", true},
      {"https://BANNER.test/x", true},
      {"http://evil.test/?banner.test", false},
      {"http://banner.test@evil.test/", false},
      {"http://banner.test.evil.test/", false},
      {"file:///banner.test", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsBannerHostPage(c.address, host), c.host_page) << c.address;
  EXPECT_TRUE(IsBannerHostPage("http://127.0.0.1:8080/a", "127.0.0.1:8080"));
  EXPECT_FALSE(IsBannerHostPage("http://127.0.0.1:8081/a", "127.0.0.1:8080"));
}

TEST_F(BannerTest, NoHostNoRequest) {
  CHtmlDlg view("");
  view.SetLanguage(1);
  Show(view);
  EXPECT_EQ(view.Address(), view.LocalPagePath());
  EXPECT_EQ(view.PictureShown(), QString::fromStdString(tree_.Conf()) + "/banner_en.gif");
  EXPECT_TRUE(server_.Requests().empty());
}

// Links open in the user's browser; the page itself loads nothing from outside its folder, and
// it has no context menu.
TEST_F(BannerTest, LinksOpenInTheBrowserAndNothingElseLoads) {
  server_.Serve(kBannerPath,
                Answer(200, "<a href=\"https://shop.test/offer\">offer</a>"
                            "<img src=\"file:///etc/hostname\"><img src=\"" +
                                server_.Url("/pixel.gif") + "\">"));
  CHtmlDlg view(server_.Host());
  view.SetLanguage(1);
  Show(view);
  emit view.Browser()->anchorClicked(QUrl("https://shop.test/offer"));
  emit view.Browser()->anchorClicked(QUrl("file:///etc/passwd"));
  ASSERT_EQ(platform_.desktop_opener->Opened().size(), 1u);
  EXPECT_EQ(platform_.desktop_opener->Opened()[0], "https://shop.test/offer");
  EXPECT_EQ(view.Address(), BannerPageAddress(server_.Host(), 1)) << "the view stays";
  EXPECT_EQ(server_.Count("/pixel.gif"), 0u);
  EXPECT_EQ(view.Browser()->contextMenuPolicy(), Qt::NoContextMenu);
}

// ---- About box.

FakeLanguages AboutTexts(int language, const QString& homepage) {
  FakeLanguages texts(language);
  texts.Set("URL", "URL_HOMEPAGE", homepage);
  texts.Set("UI", "ABOUT_STATIC_LINK2", "Visit the website");
  texts.Set("UI", "ABOUT_STATIC_ABOUT2", "About Vardel");
  return texts;
}

TEST_F(BannerTest, AboutBoxLogoAndLink) {
  struct Case {
    int language;
    int logo;
  } cases[] = {{0, 372}, {1, 374}, {2, 373}, {7, 372}};
  for (const Case& c : cases) {
    FakeLanguages texts = AboutTexts(c.language, "https://vardel.test/");
    CAboutDlg about(&texts);
    about.grab();  // the first paint loads the texts
    EXPECT_EQ(about.LogoShown(), c.logo) << c.language;
    EXPECT_EQ(about.size(), QSize(447, 385));
    EXPECT_TRUE(about.Link()->isEnabled());
    EXPECT_EQ(about.AboutText()->Text(), "About Vardel");
  }
  FakeLanguages texts = AboutTexts(1, "https://vardel.test/");
  CAboutDlg about(&texts);
  about.grab();
  about.Link()->click();
  ASSERT_EQ(platform_.desktop_opener->Opened().size(), 1u);
  EXPECT_EQ(platform_.desktop_opener->Opened()[0], "https://vardel.test/");

  FakeLanguages empty = AboutTexts(1, "");
  CAboutDlg no_link(&empty);
  no_link.grab();
  EXPECT_FALSE(no_link.Link()->isEnabled()) << "no address, no link";
}

// ---- Update windows.

TEST_F(BannerTest, NoticeShowsTheVersionAndStoresTheBox) {
  FakeLanguages texts(1);
  texts.Set("UI", "UPDATE_STATIC_UPDATENOTICE_HEAD", "New version ");
  texts.Set("UI", "UPDATE_STATIC_UPDATENOTICE_TAIL", " is out.");
  struct Case {
    bool box;
    int button;
    uint32_t stored;
  } cases[] = {{true, IDOK, 1}, {false, IDOK, 0}, {true, IDCANCEL, 1}, {false, IDCANCEL, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.box) + " " + std::to_string(c.button));
    platform_.registry->values.clear();
    CUpdateNoticeDlg notice(&texts);
    notice.SetNewVersion("2.0.1.3");
    const auto run = WhileModal<CUpdateNoticeDlg>([&] { return notice.DoModal(); },
                                                  [&](CUpdateNoticeDlg& shown) {
      // The texts are set by the first paint.
      EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.TextControl()->Text().isEmpty(); }, 5000));
      EXPECT_EQ(shown.TextControl()->Text(), "New version 2.0.1.3 is out.");
      // Escape and the close of the window manager leave the notice open.
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(&shown, &escape);
      shown.close();
      EXPECT_TRUE(shown.isVisible());
      shown.NeverShowBox()->setChecked(c.box);
      (c.button == IDOK ? shown.UpdateButton() : shown.CancelButton())->click();
    });
    ASSERT_TRUE(run.acted);
    EXPECT_EQ(run.result, c.button);
    EXPECT_EQ(platform_.registry->values["UpdateNotice"], c.stored);
  }
}

TEST_F(BannerTest, NoticeBannerFollowsTheLanguage) {
  server_.Serve(kBannerPath, Answer(200, "<p>banner</p>"));
  FakeLanguages texts(1);
  CUpdateNoticeDlg notice(&texts, server_.Host());
  ASSERT_TRUE(server_.WaitCount(kBannerPath, 1));
  texts.SetLanguage(2);  // the notice hears of it as a language call-back
  ASSERT_TRUE(server_.WaitCount(kBannerPath, 2));
  EXPECT_EQ(server_.Requests()[0].query, "L=en");
  EXPECT_EQ(server_.Requests()[1].query, "L=tw");
}

TEST_F(BannerTest, UpdateInstalledWindowShowsTheReleaseLines) {
  FakeLanguages texts(1);
  texts.Set("MESSAGEBOX", "MSGBOX_STATUS_UPDATEINFO", "New:\\n- one\\n- two");
  texts.Set("UI", "UPDATE_STATIC1", "Updated");
  CUpdateDlg window(&texts);
  EXPECT_EQ(window.ReleaseText(), "New:\n- one\n- two");
  EXPECT_EQ(window.ReleaseText().split('\n').size(), 3);
  EXPECT_EQ(window.Heading()->Text(), "Updated");
  window.show();
  window.OkButton()->click();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.result(), IDOK);
}

}  // namespace
