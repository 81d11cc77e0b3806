// The banner view against a stand-in banner host (its pages and pictures, the usual and the
// hostile ones), the about box and the update windows (offscreen).
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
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
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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
#include "tests/support/gui/picture_bytes.h"
#include "tests/support/gui/while_modal.h"

namespace {

// The server matches replies by path alone; the language travels in the query that the view adds,
// so one Serve of this path answers every language and the tests read the query from the recorded
// requests.
const char* const kBannerPath = "/vardel/bannerpc";

// Each test gets a fresh fixture: its own program tree, platform fakes and banner host. A view
// made in a test body is destroyed before these members, so the server and the fakes outlive every
// view that uses them.
class BannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTree::WriteDefaults(tree_.Conf(), "[vd_config]\n");
    // The view looks for its local page and pictures in the tree's Conf folder, found from this
    // program path. That is why the tests expect paths such as Conf + "/banner_en.gif".
    CVDUtil::SetProgramPath(tree_.Bin() + "/Vardel");
  }
  // The program path is static state of CVDUtil and outlives the fixture, so it is cleared here;
  // otherwise the next test would start with the path of a tree that is gone.
  void TearDown() override { CVDUtil::SetProgramPath(""); }

  // Navigates to the banner page and waits until the view shows a page.
  void Show(CHtmlDlg& view) {
    // The spy has to exist before NavigateBanner, so that a page shown at once, without waiting
    // for the network, is counted too. It is new for each call, which lets one view be shown
    // several times and each call wait for its own page.
    QSignalSpy shown(&view, &CHtmlDlg::PageShown);
    view.NavigateBanner();
    // The 15 seconds must stay longer than the view's own deadline for a silent host, since the
    // stalled cases end only when that deadline passes. A time-out here fails the test but returns
    // only from this helper, and the caller's code goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() >= 1; }, 15000));
  }

  AppTree tree_;
  FakeGuiPlatform platform_;
  FakeFileServer server_;
};

TEST_F(BannerTest, EachLanguageFetchesItsPage) {
  server_.Serve(kBannerPath, Answer(200, "<html><body><p>banner of the host</p></body></html>"));
  CHtmlDlg view(server_.Host());
  // One view makes all three trips, so this also checks that a second navigation fetches again and
  // replaces the page. The order 1, 2, 0 gives the queries L=en, L=tw and L=cn, and the checks of
  // the requests below depend on it.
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
  // Each row is one way for the host to fail, with another language, so the three local pictures
  // are covered as well. The redirect carries the banner host's name in its query: a check that
  // merely searched the address for that name would take the other server for the banner host.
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
    // A new view for each case starts without a page, so nothing that an earlier case left on show
    // can pass for this one's result.
    CHtmlDlg view(server_.Host());
    view.SetLanguage(c.language);
    Show(view);
    EXPECT_EQ(view.Address(), view.LocalPagePath());
    EXPECT_TRUE(view.LocalBannerFlag());
    EXPECT_EQ(view.PictureShown(), QString::fromStdString(tree_.Conf()) + "/" + c.picture);
    EXPECT_FALSE(view.Browser()->toPlainText().contains("elsewhere"));
    // PictureShown is what the view says of itself; the document's HTML is checked as well to
    // prove that the local page really names the picture of this language.
    EXPECT_TRUE(view.Browser()->toHtml().contains(c.picture));
  }
  EXPECT_EQ(elsewhere.Count("/ad"), 0u) << "a redirect off the host is not followed";
}

// A redirect within the banner host is followed, and the page is shown.
TEST_F(BannerTest, RedirectWithinTheHostIsFollowed) {
  server_.Serve(kBannerPath, Redirect(server_.Url("/vardel/bannerpc2")));
  server_.Serve("/vardel/bannerpc2", Answer(200, "<p>moved banner</p>"));
  CHtmlDlg view(server_.Host());
  view.SetLanguage(1);
  Show(view);
  // The view keeps the address it asked for, not the target of the redirect, so Address() still
  // tells which language's page is shown.
  EXPECT_EQ(view.Address(), BannerPageAddress(server_.Host(), 1));
  EXPECT_TRUE(view.PictureShown().isEmpty());
  EXPECT_TRUE(view.Browser()->toPlainText().contains("moved banner"));
}

TEST_F(BannerTest, HostOnlyInTheQueryIsAnotherSite) {
  const std::string host = "banner.test";
  // Only the host part of the address decides, and without regard to case. The false rows carry
  // the name elsewhere: in the query, as the user name before the @, as the front part of a longer
  // host name, and in the path of a file address, which has no host at all.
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
  // A port belongs to the host: 8080 against 8080 matches, while 8081 on the same address is
  // another site. The fake servers of these tests rely on this to count as different hosts.
  EXPECT_TRUE(IsBannerHostPage("http://127.0.0.1:8080/a", "127.0.0.1:8080"));
  EXPECT_FALSE(IsBannerHostPage("http://127.0.0.1:8081/a", "127.0.0.1:8080"));
}

TEST_F(BannerTest, NoHostNoRequest) {
  // An empty host is a valid setting and means that the local page is shown directly. The
  // fixture's server is running all the same, so that its empty request list shows that nothing
  // was asked.
  CHtmlDlg view("");
  view.SetLanguage(1);
  Show(view);
  EXPECT_EQ(view.Address(), view.LocalPagePath());
  EXPECT_EQ(view.PictureShown(), QString::fromStdString(tree_.Conf()) + "/banner_en.gif");
  EXPECT_TRUE(server_.Requests().empty());
}

// Links open in the user's browser; the page itself loads nothing but its host's pictures, and
// it has no context menu.
TEST_F(BannerTest, LinksOpenInTheBrowserAndNothingElseLoads) {
  FakeFileServer elsewhere;
  // Neither picture has an alt text, so both leave nothing behind; the word "offer" in the link is
  // what keeps the page from being empty and giving way to the local one.
  server_.Serve(kBannerPath,
                Answer(200, "<a href=\"https://shop.test/offer\">offer</a>"
                            "<img src=\"file:///etc/hostname\"><img src=\"" +
                                elsewhere.Url("/pixel.gif") + "\">"));
  CHtmlDlg view(server_.Host());
  view.SetLanguage(1);
  Show(view);
  // The signal is emitted by hand because the flat page would never hold the file link to click
  // on. Both go through the view's handler, which passes on the web address and drops the file
  // address, hence one opened entry and not two.
  emit view.Browser()->anchorClicked(QUrl("https://shop.test/offer"));
  emit view.Browser()->anchorClicked(QUrl("file:///etc/passwd"));
  ASSERT_EQ(platform_.desktop_opener->Opened().size(), 1u);
  EXPECT_EQ(platform_.desktop_opener->Opened()[0], "https://shop.test/offer");
  EXPECT_EQ(view.Address(), BannerPageAddress(server_.Host(), 1)) << "the view stays";
  EXPECT_EQ(elsewhere.Count("/pixel.gif"), 0u);
  EXPECT_EQ(view.Browser()->contextMenuPolicy(), Qt::NoContextMenu);
}

// Of the host's page only its text and links are kept, as a flat page of our own.
TEST(BannerPage, OnlyTextAndLinksAreKept) {
  const QUrl base("http://banner.test/vardel/bannerpc?L=en");
  // The expected text is compared exactly, so each row fixes a rule. The end of a block gives one
  // line break even with blanks between the blocks, a cell ends in a space and a row in a break,
  // and breaks at the end are dropped. An unknown entity stays as text with its ampersand escaped,
  // and a ">" inside quotes does not end the tag.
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
      {"see <a href=/more>more</a>", "see <a href=\"http://banner.test/more\">more</a>"},
      {"<a href=\"javascript:alert(1)\">x</a><a href='file:///etc/passwd'>y</a>", "xy"},
      {"<script>document.write('<p>no</p>')</script>yes<SCRIPT>x</script >", "yes"},
      {"a &lt;b&gt; &#x4e2d;&#25991; &amp; &bogus; 1 < 2",
       "a &lt;b&gt; \xE4\xB8\xAD\xE6\x96\x87 &amp; &amp;bogus; 1 &lt; 2"},
      {"<table><tr><td>one</td><td>two</td></tr><tr><td>three</td></tr></table>",
       "one two<br>three"},
      {"<!-- <p>hidden</p> -->shown<img src=x alt=pic><!DOCTYPE html>", "shownpic"},
      {"<p title=\"a>b\">quoted</p>", "quoted"},
      {"<table><tr><td>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // No picture source is passed, so no picture can be asked for and the img of the cases gives
    // just its alt text: "shown" and "pic" join to "shownpic".
    EXPECT_EQ(BannerPageHtml(c.page, base).html.toStdString(),
              std::string("<html><body>") + c.html + "</body></html>");
  }
}

// Text and links have separate limits, and what is over them is cut while the rest of the page is
// kept. The text is read back through a QTextDocument so that only the visible characters are
// counted, not the markup. The inputs, 5000 letters and 40 links, must stay above the two limits
// for the test to mean anything.
TEST(BannerPage, KeepsWithinItsLimits) {
  const QUrl base("http://banner.test/");
  QTextDocument text;
  text.setHtml(BannerPageHtml("<p>" + std::string(5000, 'w') + "</p>", base).html);
  EXPECT_EQ(text.toPlainText(), QString(kBannerTextLimit, 'w'));
  std::string links;
  for (int i = 0; i < 40; ++i) links += "<a href=\"http://x.test/" + std::to_string(i) + "\">l</a>";
  EXPECT_EQ(BannerPageHtml(links, base).html.count("<a href"), kBannerLinkLimit);
  // A million levels: one pass, no stack, nothing of them left.
  std::string deep;
  for (int i = 0; i < 1000000; ++i) deep += "<div><table><tr><td>";
  EXPECT_EQ(BannerPageHtml(deep + "end", base).html.toStdString(),
            "<html><body>end</body></html>");
}

// Whatever the banner host sends, its layout never reaches the GUI thread: nested tables (a
// second at depth 15, minutes at 25, a crash at 5000) and long words end as bounded flat text,
// and pages past 64 KiB are not shown at all.
TEST_F(BannerTest, HostilePagesAreShownFlatOrNotAtAll) {
  // Unclosed tables let a page nest deeper for its size. Each level opens with 15 bytes, so depth
  // 4000 gives 60,004 bytes, under the limit of 65,536, and depth 5000 gives 75,004, over it. The
  // word "deep" in the innermost cell shows whether the text survived the flattening.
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
    // Looking at each block finds a table at any place in the document, as a cursor set into a
    // cell reports the table around it. The check runs for the local page too.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
      ASSERT_EQ(QTextCursor(block).currentTable(), nullptr) << "no table is laid out";
    // A QTextDocument counts the closing paragraph mark as a character, even when it is empty, so
    // the text limit is raised by one.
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

// ---- The host's own pictures.

QByteArray Encoded(const QImage& image, const char* format) {
  return EncodedPicture(image, format);
}
QImage Filled(QSize size, QColor colour) { return FilledPicture(size, colour); }
// Noise hardly compresses, so the size of the encoded file follows from the number of pixels; a
// picture of one colour would shrink to almost nothing and could not reach the 256 KiB limit.
QImage Noise(QSize size) { return NoisePicture(size); }

// The built English banner: a GIF of 483 x 113.
QByteArray BannerGif() {
  // The file comes from the build directory, as Qt reads GIF but does not write it. If it cannot
  // be opened the result is an empty array, so a caller that needs the picture has to check for
  // that.
  QFile file(VARDEL_BUILD_DIR "/gui/install/roaming/banner_en.gif");
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A small picture whose header claims width x height.
QByteArray ClaimingSize(const std::string& format, int width, int height) {
  // Both "gif" and "gif-frame" start from the built banner; the other formats are encoded from a
  // picture of 8 x 8 under their own name. The leading :: of the call picks the helper of the
  // support header; without it this function would be the candidate found first.
  const bool gif = format.rfind("gif", 0) == 0;
  return ::ClaimingSize(gif ? BannerGif() : Encoded(Filled({8, 8}, Qt::red), format.c_str()),
                        format, width, height);
}

// The link is relative, so the tests expect it resolved against the page as server_.Url("/promo").
// The alt text tells the two outcomes apart: it is in the document only when the picture was not
// taken.
std::string PictureBanner(const std::string& src) {
  return "<a href=\"/promo\"><img src=\"" + src + "\" alt=\"Spring offer\"></a>";
}

// The size is the one the document lays the picture out at, from the width and height in the HTML,
// and not the number of decoded pixels. The anchor is empty for a picture outside a link.
struct ShownPicture {
  QString anchor;
  QSize size;
};

// The pictures the view's document holds, with their links.
std::vector<ShownPicture> PicturesOf(const QTextDocument& document) {
  std::vector<ShownPicture> pictures;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      // A fragment is a run of characters with one format. Each picture's name carries its own
      // cache key, so two pictures side by side have different formats and are counted as two.
      const QTextCharFormat format = it.fragment().charFormat();
      if (!format.isImageFormat()) continue;
      const QTextImageFormat image = format.toImageFormat();
      pictures.push_back({format.anchorHref(), QSize(qRound(image.width()), qRound(image.height()))});
    }
  return pictures;
}

// The link a text of the document lies in.
QString AnchorOfText(const QTextDocument& document, const QString& text) {
  // A text that is not found gives a null cursor and so an empty link. Otherwise the cursor stands
  // at the end of the match and its format is that of the last matched character.
  const QTextCursor found = document.find(text);
  return found.isNull() ? QString() : found.charFormat().anchorHref();
}

// A host's banner page is a picture in a link: the view shows the host's picture in the strip
// and a click on it opens the link, for each of the three formats.
TEST_F(BannerTest, PictureBannerShowsTheHostsPictureInItsLink) {
  const QColor accent(0x21, 0xB4, 0xE5);
  struct Case {
    const char* path;
    QByteArray bytes;
  } cases[] = {
      {"/b.png", Encoded(Filled({483, 113}, accent), "PNG")},
      {"/b.jpg", Encoded(Filled({483, 113}, accent), "JPEG")},
      {"/b.gif", BannerGif()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The GIF is empty when the build has not produced it; this stops the test with a plain reason
    // before an empty body is served.
    ASSERT_FALSE(c.bytes.isEmpty());
    server_.Serve(kBannerPath, Answer(200, PictureBanner(c.path)));
    server_.Serve(c.path, Answer(200, c.bytes.toStdString()));
    // The window is declared before the view that it is parent of, so the view is destroyed first
    // and takes itself off the window. The other way round the window would delete a child that
    // lives on the stack.
    QWidget window;
    window.resize(483, 113);
    CHtmlDlg view(server_.Host(), &window);
    view.setGeometry(0, 0, 483, 113);
    view.SetLanguage(1);
    window.show();
    Show(view);
    EXPECT_EQ(view.Address(), BannerPageAddress(server_.Host(), 1));
    EXPECT_TRUE(view.PictureShown().isEmpty()) << "the host's page, not the local one";
    const auto pictures = PicturesOf(*view.Browser()->document());
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].anchor.toStdString(), server_.Url("/promo"));
    EXPECT_EQ(pictures[0].size, QSize(483, 113));
    EXPECT_FALSE(view.Browser()->toPlainText().contains("Spring offer"));
    // The strip shows the picture.
    const QImage expected = QImage::fromData(c.bytes);
    const QImage shown = view.grab().toImage();
    // The three points are spread over the strip, and the differences of red, green and blue are
    // added up to allow for rounding in decoding and painting. For the accent colour (33, 180,
    // 229) a pixel of (30, 184, 235) differs by 3 + 4 + 6 = 13 and passes; a white, unpainted
    // strip differs by 222 + 75 + 26 = 323 and fails.
    for (const QPoint at : {QPoint(5, 5), QPoint(60, 60), QPoint(400, 100)}) {
      const QColor want = expected.pixelColor(at);
      const QColor got = shown.pixelColor(at);
      EXPECT_LE(std::abs(want.red() - got.red()) + std::abs(want.green() - got.green()) +
                    std::abs(want.blue() - got.blue()),
                24)
          << at.x() << "," << at.y();
    }
    // The opener is shared by the three cases and keeps its list, so the click is measured against
    // the count before it.
    const size_t opened = platform_.desktop_opener->Opened().size();
    // A scroll area takes its mouse events in the viewport, so the click goes there and not to the
    // browser widget. The point lies well inside the picture, which fills the strip.
    QTest::mouseClick(view.Browser()->viewport(), Qt::LeftButton, {}, QPoint(200, 50));
    ASSERT_EQ(platform_.desktop_opener->Opened().size(), opened + 1);
    EXPECT_EQ(platform_.desktop_opener->Opened().back(), server_.Url("/promo"));
  }
}

// A picture is taken only within its bounds: its own host (a redirect within it followed, none
// off it), 256 KiB, PNG, GIF or JPEG, 2048 pixels a side by its header; otherwise its alt text
// stands in its link.
TEST_F(BannerTest, PicturesAreTakenOnlyWithinTheirBounds) {
  FakeFileServer elsewhere;
  elsewhere.Serve("/b.png", Answer(200, Encoded(Filled({483, 113}, Qt::red), "PNG").toStdString()));
  const std::string small_png = Encoded(Filled({483, 113}, Qt::blue), "PNG").toStdString();
  server_.Serve("/img/b.png", Answer(200, small_png));
  // The reply is always that of "/b.png" on the banner host, whatever src says. For the other
  // host's picture and for https it is a good picture on purpose: only the address can be the
  // reason for refusing it. The rows with the side limit use few bytes, so that the size limit of
  // the body does not decide them.
  struct Case {
    const char* name;
    std::string src;
    FileReply reply;  // of "/b.png"
    bool taken;
  } cases[] = {
      {"a picture of the host", "/b.png", Answer(200, small_png), true},
      {"a redirect within the host", "/b.png", Redirect(server_.Url("/img/b.png")), true},
      {"a redirect off the host", "/b.png", Redirect(elsewhere.Url("/b.png")), false},
      {"another host's picture", elsewhere.Url("/b.png"), Answer(200, small_png), false},
      {"https on an http page", "https://" + server_.Host() + "/b.png", Answer(200, small_png),
       false},
      {"over 256 KiB", "/b.png", Answer(200, Encoded(Noise({320, 320}), "PNG").toStdString()),
       false},
      {"an endless body", "/b.png", Endless(), false},
      {"a PNG header of 60000 x 60000", "/b.png",
       Answer(200, ClaimingSize("png", 60000, 60000).toStdString()), false},
      {"a GIF header of 60000 x 60000", "/b.png",
       Answer(200, ClaimingSize("gif", 60000, 60000).toStdString()), false},
      {"a JPEG header of 60000 x 60000", "/b.png",
       Answer(200, ClaimingSize("jpeg", 60000, 60000).toStdString()), false},
      {"2049 pixels wide", "/b.png",
       Answer(200, Encoded(Filled({2049, 10}, Qt::blue), "PNG").toStdString()), false},
      {"a BMP", "/b.png", Answer(200, Encoded(Filled({483, 113}, Qt::blue), "BMP").toStdString()),
       false},
      {"a page, not a picture", "/b.png", Answer(200, "<p>not a picture</p>"), false},
      {"a 404", "/b.png", Answer(404, ""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Serve(kBannerPath, Answer(200, PictureBanner(c.src)));
    server_.Serve("/b.png", c.reply);
    CHtmlDlg view(server_.Host());
    view.resize(483, 113);
    view.SetLanguage(1);
    Show(view);
    // A refused picture does not cost the page its place: the alt text in the link is still
    // something to show, so the view stays on the host's page in every case.
    EXPECT_EQ(view.Address(), BannerPageAddress(server_.Host(), 1));
    const QTextDocument& document = *view.Browser()->document();
    const auto pictures = PicturesOf(document);
    if (c.taken) {
      ASSERT_EQ(pictures.size(), 1u);
      EXPECT_EQ(pictures[0].anchor.toStdString(), server_.Url("/promo"));
      EXPECT_FALSE(document.toPlainText().contains("Spring offer"));
    } else {
      EXPECT_TRUE(pictures.empty());
      EXPECT_EQ(AnchorOfText(document, "Spring offer").toStdString(), server_.Url("/promo"));
    }
  }
  EXPECT_EQ(elsewhere.Count("/b.png"), 0u) << "nothing is asked of another host";
  // The endless body must be cut off by the view. The bound of 4 x 1,048,576 bytes is far above
  // the 256 KiB that the view accepts, as the server may have sent data that still lies in the
  // socket buffers when the view hangs up.
  EXPECT_LT(server_.LargestEndlessAnswer("/b.png"), 4u << 20);
}

// Four pictures at most are asked for; the others show their alt texts. Four that never answer
// end within the page's one deadline (Show waits 15 s; four time-outs of their own were 20 s).
TEST_F(BannerTest, AtMostFourPicturesWithinOneDeadline) {
  // The paragraph gives the page text of its own, so it stays worth showing in the second half,
  // where no picture arrives.
  std::string page = "<p>offer</p>";
  for (int i = 1; i <= 6; ++i)
    page += "<img src=\"/p" + std::to_string(i) + ".png\" alt=\"alt" + std::to_string(i) + "\">";
  server_.Serve(kBannerPath, Answer(200, page));
  for (int i = 1; i <= 6; ++i)
    server_.Serve("/p" + std::to_string(i) + ".png",
                  Answer(200, Encoded(Filled({100, 50}, Qt::blue), "PNG").toStdString()));
  {
    // This view lives in its own block and is gone before the replies are changed to stalls, so
    // the second half starts from a new view with nothing loaded.
    CHtmlDlg view(server_.Host());
    view.resize(483, 113);
    view.SetLanguage(1);
    Show(view);
    EXPECT_EQ(PicturesOf(*view.Browser()->document()).size(), 4u);
    const QString text = view.Browser()->toPlainText();
    EXPECT_FALSE(text.contains("alt4"));
    EXPECT_TRUE(text.contains("alt5"));
    EXPECT_TRUE(text.contains("alt6"));
    // The server's counts prove that pictures 5 and 6 were never requested, which the alt texts
    // alone would not show, and that the first four were asked for once each.
    for (int i = 1; i <= 6; ++i)
      EXPECT_EQ(server_.Count("/p" + std::to_string(i) + ".png"), i <= 4 ? 1u : 0u) << i;
  }
  for (int i = 1; i <= 4; ++i) server_.Serve("/p" + std::to_string(i) + ".png", Stall());
  CHtmlDlg view(server_.Host());
  view.resize(483, 113);
  view.SetLanguage(1);
  Show(view);
  EXPECT_EQ(view.Address(), BannerPageAddress(server_.Host(), 1));
  EXPECT_TRUE(PicturesOf(*view.Browser()->document()).empty());
  EXPECT_TRUE(view.Browser()->toPlainText().contains("offer"));
  EXPECT_TRUE(view.Browser()->toPlainText().contains("alt1"));
}

// A host page that leaves nothing to show gives way to the local page.
TEST_F(BannerTest, HostPageWithNothingToShowFallsBackToTheLocalPage) {
  FakeFileServer elsewhere;
  elsewhere.Serve("/b.png", Answer(200, Encoded(Filled({483, 113}, Qt::red), "PNG").toStdString()));
  // None of these pictures has an alt text. With the picture refused, the link around it has
  // nothing inside, and a link alone or blanks alone do not count as content.
  struct Case {
    const char* name;
    std::string page;
  } cases[] = {
      {"a picture that is missing", "<a href=\"/promo\"><img src=\"/missing.png\"></a>"},
      {"another host's picture", "<a href=\"/promo\"><img src=\"" + elsewhere.Url("/b.png") +
                                     "\"></a>"},
      {"blanks only", "<html><body> <p> </p> </body></html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Serve(kBannerPath, Answer(200, c.page));
    CHtmlDlg view(server_.Host());
    view.SetLanguage(1);
    Show(view);
    EXPECT_EQ(view.Address(), view.LocalPagePath());
    EXPECT_EQ(view.PictureShown(), QString::fromStdString(tree_.Conf()) + "/banner_en.gif");
  }
}

// The flat page puts each picture where the page has it, inside its link; only the first four
// of the page's own scheme and host are asked for.
TEST(BannerPage, PicturesStandWhereThePageHasThem) {
  const QUrl base("http://banner.test/vardel/bannerpc?L=en");
  std::vector<QString> asked;
  // The source stands in for the network: it records each address asked for, in order, and answers
  // "/none.png" with a null picture, as a failed fetch would.
  const BannerPictureSource source = [&](const QUrl& address) {
    asked.push_back(address.toString());
    return address.path() == "/none.png" ? QImage() : Filled({483, 113}, Qt::blue);
  };
  const BannerPage page = BannerPageHtml(
      "Spring <a href=\"/promo\"><img src=\"/b.png\" alt=\"Offer\"></a> now"
      "<img src=\"https://banner.test/s.png\" alt=\"tls\">"
      "<img src=\"http://banner.test:8080/p.png\" alt=\"port\">"
      "<img src=\"http://other.test/o.png\" alt=\"other\">"
      "<img src=\"data:image/png;base64,AAAA\" alt=\"data\">"
      "<img src=\"/none.png\" alt=\"none\"><img src=\"//banner.test/c.png\" alt=\"c\">"
      "<img src=\"/d.png\" alt=\"d\"><img src=\"/e.png\" alt=\"e\">",
      base, source);
  // Four are asked for: b, none, c and d. The null answer for none uses up one of the four but
  // yields no picture, so three are left, and e comes too late and shows its alt text. The
  // pictures with another scheme, port or host are passed over without counting.
  ASSERT_EQ(page.pictures.size(), 3u);
  EXPECT_FALSE(page.empty);
  // The HTML names a picture by its cache key, and the picture itself is handed over beside it in
  // page.pictures. Copies of a QImage share the key as long as they are not changed, so the name
  // still fits after the picture has been copied.
  const QString key = QString::number(page.pictures[0].cacheKey());
  EXPECT_EQ(page.html.toStdString(),
            ("<html><body>Spring <a href=\"http://banner.test/promo\"><img src=\"banner-picture:" +
             key + "\" width=\"483\" height=\"113\"></a> nowtlsportotherdatanone"
                   "<img src=\"banner-picture:" + QString::number(page.pictures[1].cacheKey()) +
             "\" width=\"483\" height=\"113\"><img src=\"banner-picture:" +
             QString::number(page.pictures[2].cacheKey()) +
             "\" width=\"483\" height=\"113\">e</body></html>")
                .toStdString());
  EXPECT_EQ(asked, (std::vector<QString>{"http://banner.test/b.png", "http://banner.test/none.png",
                                         "http://banner.test/c.png", "http://banner.test/d.png"}));
  // Without a source every picture is its alt text; nothing at all is an empty page.
  EXPECT_EQ(BannerPageHtml("<img src=\"/b.png\" alt=\"Offer\">", base).html.toStdString(),
            "<html><body>Offer</body></html>");
  // Without a source and without an alt text the picture leaves nothing, and the link and the
  // blank after it do not count. The same link with a source that delivers is content, as the next
  // check shows.
  EXPECT_TRUE(BannerPageHtml("<a href=\"/promo\"><img src=\"/b.png\"></a> ", base).empty);
  EXPECT_FALSE(BannerPageHtml("<a href=\"/promo\"><img src=\"/b.png\"></a>", base, source).empty);
}

// Decoding: the three formats, the side limit read from the header, and the scaling to the
// strip at the screen's ratio.
TEST(BannerPage, PicturesAreDecodedWithinTheirLimits) {
  // Pictures are scaled down to fit the strip times the ratio, with their proportions kept, and
  // never up. At ratio 1 a picture of 100 x 226 is halved to 50 x 113 and one of 200 x 100 stays
  // as it is; at ratio 2 the room is 966 x 226. The row of 2049 x 1 shows that the side limit
  // counts, not the area.
  struct Case {
    const char* name;
    QByteArray bytes;
    qreal ratio;
    QSize pixels;  // empty: refused
  } cases[] = {
      {"PNG", Encoded(Filled({483, 113}, Qt::blue), "PNG"), 1, {483, 113}},
      {"JPEG", Encoded(Filled({200, 100}, Qt::blue), "JPEG"), 1, {200, 100}},
      {"GIF", BannerGif(), 1, {483, 113}},
      {"twice the strip, ratio 1", Encoded(Filled({966, 226}, Qt::blue), "PNG"), 1, {483, 113}},
      {"twice the strip, ratio 2", Encoded(Filled({966, 226}, Qt::blue), "PNG"), 2, {966, 226}},
      {"taller than the strip", Encoded(Filled({100, 226}, Qt::blue), "PNG"), 1, {50, 113}},
      {"2048 a side", Encoded(Filled({2048, 2048}, Qt::blue), "PNG"), 1, {113, 113}},
      {"2049 wide", Encoded(Filled({2049, 1}, Qt::blue), "PNG"), 1, {}},
      {"PNG header of 60000 x 60000", ClaimingSize("png", 60000, 60000), 1, {}},
      {"GIF header of 60000 x 60000", ClaimingSize("gif", 60000, 60000), 1, {}},
      // The frame is cut to the picture's screen, never allocated at its own size.
      {"GIF frame of 60000 x 60000", ClaimingSize("gif-frame", 60000, 60000), 1, {483, 113}},
      {"JPEG header of 60000 x 60000", ClaimingSize("jpeg", 60000, 60000), 1, {}},
      {"BMP", Encoded(Filled({10, 10}, Qt::blue), "BMP"), 1, {}},
      {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>", 1, {}},
      {"a PNG cut short", Encoded(Noise({100, 100}), "PNG").left(300), 1, {}},
      {"nothing", QByteArray(), 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage picture = DecodeBannerPicture(c.bytes, QSize(483, 113), c.ratio);
    if (c.pixels.isEmpty()) {
      EXPECT_TRUE(picture.isNull());
      continue;
    }
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), c.pixels);
    // The picture carries the ratio, so 966 x 226 pixels at ratio 2 take up 483 x 113 in the
    // layout.
    EXPECT_EQ(picture.devicePixelRatio(), c.ratio);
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
  // Language 7 stands for a value outside the known three and gets the same logo as language 0.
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

  // The link depends on the address in the language texts, so a language without one gets a
  // disabled link and not one that opens nothing.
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
  // The box and the button are independent: the state of the box is stored on Cancel as well as on
  // OK, and the button only decides the result of DoModal.
  struct Case {
    bool box;
    int button;
    uint32_t stored;
  } cases[] = {{true, IDOK, 1}, {false, IDOK, 0}, {true, IDCANCEL, 1}, {false, IDCANCEL, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.box) + " " + std::to_string(c.button));
    // The registry fake is shared by the four cases; without this a value stored by the case
    // before could pass for this one's.
    platform_.registry->values.clear();
    CUpdateNoticeDlg notice(&texts);
    notice.SetNewVersion("2.0.1.3");
    // DoModal blocks until the window ends, so the second function acts on it from inside its
    // event loop. It must end by clicking a button, as nothing else here closes the notice.
    const auto run = WhileModal<CUpdateNoticeDlg>([&] { return notice.DoModal(); },
                                                  [&](CUpdateNoticeDlg& shown) {
      // The texts are set by the first paint.
      EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.TextControl()->Text().isEmpty(); }, 5000));
      EXPECT_EQ(shown.TextControl()->Text(), "New version 2.0.1.3 is out.");
      // Escape and the close of the window manager leave the notice open.
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      // sendEvent delivers the key before it returns, so the check of isVisible below already sees
      // the effect of both Escape and close.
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
  // The first request has to arrive before the language changes; otherwise the second navigation
  // could overtake it and the order of the recorded queries would not be certain.
  ASSERT_TRUE(server_.WaitCount(kBannerPath, 1));
  texts.SetLanguage(2);  // the notice hears of it as a language call-back
  ASSERT_TRUE(server_.WaitCount(kBannerPath, 2));
  EXPECT_EQ(server_.Requests()[0].query, "L=en");
  EXPECT_EQ(server_.Requests()[1].query, "L=tw");
}

TEST_F(BannerTest, UpdateInstalledWindowShowsTheReleaseLines) {
  FakeLanguages texts(1);
  // The doubled backslashes put a backslash and the letter n into the text, two characters, as
  // language texts write a line break. The window turns each pair into a real one, so the two
  // pairs give three lines.
  texts.Set("MESSAGEBOX", "MSGBOX_STATUS_UPDATEINFO", "New:\\n- one\\n- two");
  texts.Set("UI", "UPDATE_STATIC1", "Updated");
  CUpdateDlg window(&texts);
  EXPECT_EQ(window.ReleaseText(), "New:\n- one\n- two");
  EXPECT_EQ(window.ReleaseText().split('\n').size(), 3);
  EXPECT_EQ(window.Heading()->Text(), "Updated");
  window.show();
  window.OkButton()->click();
  EXPECT_FALSE(window.isVisible());
  // The window is shown without a modal loop, so the outcome of the click is read from result()
  // and not from a return value.
  EXPECT_EQ(window.result(), IDOK);
}

}  // namespace
