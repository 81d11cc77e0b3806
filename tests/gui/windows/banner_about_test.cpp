// The banner view against a stand-in banner host, the about box and the update windows
// (offscreen).
#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextTable>

#include <gtest/gtest.h>

#include <chrono>

#include "gui/app/vd_util.h"
#include "gui/update/update_dlgs.h"
#include "gui/widgets/color_button.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/link_button.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/about_dlg.h"
#include "gui/windows/banner_page.h"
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

// Of the host's page only its text and links are kept, as a flat page of our own.
TEST(BannerPage, OnlyTextAndLinksAreKept) {
  const QUrl base("http://banner.test/vardel/bannerpc?L=en");
  struct Case {
    std::string page;
    const char* html;
  } cases[] = {
      {"<html><head><title>T</title><style>p{}</style></head>"
       "<body><p>Hello <b>you</b></p>\n<p> again </p></body></html>",
       "Hello you<br>again"},
      {"<a href=\"https://shop.test/o?a=1&amp;b=2\">offer</a> now",
       "<a href=\"https://shop.test/o?a=1&amp;b=2\">offer</a> now"},
      {"<A HREF=/more>more</A>", "<a href=\"http://banner.test/more\">more</a>"},
      {"<a href=\"javascript:alert(1)\">x</a><a href='file:///etc/passwd'>y</a>", "xy"},
      {"<script>document.write('<p>no</p>')</script>yes<SCRIPT>x</script >", "yes"},
      {"a &lt;b&gt; &#x4e2d;&#25991; &amp; &bogus; 1 < 2",
       "a &lt;b&gt; \xE4\xB8\xAD\xE6\x96\x87 &amp; &amp;bogus; 1 &lt; 2"},
      {"<table><tr><td>one</td><td>two</td></tr><tr><td>three</td></tr></table>",
       "one two<br>three"},
      {"<!-- <p>hidden</p> -->shown<img src=x alt=pic><!DOCTYPE html>", "shown"},
      {"<p title=\"a>b\">quoted</p>", "quoted"},
      {"<table><tr><td>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(BannerPageHtml(c.page, base).toStdString(),
              std::string("<html><body>") + c.html + "</body></html>");
  }
}

TEST(BannerPage, KeepsWithinItsLimits) {
  const QUrl base("http://banner.test/");
  QTextDocument text;
  text.setHtml(BannerPageHtml("<p>" + std::string(5000, 'w') + "</p>", base));
  EXPECT_EQ(text.toPlainText(), QString(kBannerTextLimit, 'w'));
  std::string links;
  for (int i = 0; i < 40; ++i) links += "<a href=\"http://x.test/" + std::to_string(i) + "\">l</a>";
  EXPECT_EQ(BannerPageHtml(links, base).count("<a href"), kBannerLinkLimit);
  // A million levels: one pass, no stack, nothing of them left.
  std::string deep;
  for (int i = 0; i < 1000000; ++i) deep += "<div><table><tr><td>";
  EXPECT_EQ(BannerPageHtml(deep + "end", base).toStdString(), "<html><body>end</body></html>");
}

// Whatever the banner host sends, its layout never reaches the GUI thread: nested tables (a
// second at depth 15, minutes at 25, a crash at 5000) and long words end as bounded flat text,
// and pages past 64 KiB are not shown at all.
TEST_F(BannerTest, HostilePagesAreShownFlatOrNotAtAll) {
  auto tables = [](int depth, bool closed) {
    std::string page;
    for (int i = 0; i < depth; ++i) page += "<table><tr><td>";
    page += "deep";
    for (int i = 0; closed && i < depth; ++i) page += "</td></tr></table>";
    return page;
  };
  struct Case {
    const char* name;
    std::string page;
    const char* shown;  // null: the local page instead
  } cases[] = {
      {"tables 15", tables(15, true), "deep"},
      {"tables 20", tables(20, true), "deep"},
      {"tables 25", tables(25, true), "deep"},
      {"tables 4000, 60 KB", tables(4000, false), "deep"},
      {"tables 5000, 75 KB", tables(5000, false), nullptr},
      {"a word of 60 KiB", std::string(60 * 1024, 'w'), "www"},
      {"a word of 1 MiB", std::string(1024 * 1024, 'w'), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Serve(kBannerPath, Answer(200, c.page));
    CHtmlDlg view(server_.Host());
    view.SetLanguage(1);
    Show(view);
    const QTextDocument* document = view.Browser()->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
      ASSERT_EQ(QTextCursor(block).currentTable(), nullptr) << "no table is laid out";
    EXPECT_LE(document->characterCount(), kBannerTextLimit + 1);
    if (c.shown != nullptr) {
      EXPECT_EQ(view.Address(), BannerPageAddress(server_.Host(), 1));
      EXPECT_TRUE(view.Browser()->toPlainText().contains(c.shown));
    } else {
      EXPECT_EQ(view.Address(), view.LocalPagePath());
      EXPECT_EQ(view.PictureShown(), QString::fromStdString(tree_.Conf()) + "/banner_en.gif");
    }
  }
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
