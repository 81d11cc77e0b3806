// The banner view on a screen of device pixel ratio 2 (its own main sets QT_SCALE_FACTOR=2): the
// local banner is painted from its 2x picture and the host's pictures are decoded for the
// screen, so the strip is as sharp as the text.
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include "gui/app/vd_util.h"
#include "gui/windows/html_dlg.h"
#include "tests/gui/app/app_tree.h"
#include "tests/support/fake_file_server.h"

namespace {

class Banner2xTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    CVDUtil::SetProgramPath(tree_.Bin() + "/Vardel");
    QFile::copy(VARDEL_SOURCE_DIR "/resources/roaming/HtmlDlg.htm",
                QString::fromStdString(tree_.Conf()) + "/HtmlDlg.htm");
    for (const char* name : {"banner_en.gif", "banner_en@2x.gif"})
      QFile::copy(QString(VARDEL_BUILD_DIR "/gui/install/roaming/") + name,
                  QString::fromStdString(tree_.Conf()) + "/" + name);
    window_.resize(483, 113);
    view_ = new CHtmlDlg(host_, &window_);
    view_->setGeometry(0, 0, 483, 113);
    view_->SetLanguage(1);
    window_.show();
  }
  void TearDown() override { CVDUtil::SetProgramPath(""); }

  void Show() {
    QSignalSpy shown(view_, &CHtmlDlg::PageShown);
    view_->NavigateBanner();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() >= 1; }, 15000));
  }

  QImage Shown() const {
    return view_->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

  AppTree tree_;
  FakeFileServer server_;
  std::string host_;
  QWidget window_;
  CHtmlDlg* view_ = nullptr;
};

TEST_F(Banner2xTest, LocalBannerIsPaintedFromItsTwoTimesPicture) {
  Show();
  ASSERT_EQ(view_->Address(), view_->LocalPagePath());
  const QImage twice(QString::fromStdString(tree_.Conf()) + "/banner_en@2x.gif");
  ASSERT_EQ(twice.size(), QSize(966, 226));
  const QImage shown = Shown();
  ASSERT_EQ(shown.size(), QSize(966, 226));
  EXPECT_EQ(shown, twice.convertToFormat(QImage::Format_RGB32));
}

class Banner2xHostTest : public Banner2xTest {
 protected:
  void SetUp() override {
    host_ = server_.Host();
    Banner2xTest::SetUp();
  }
};

// A host picture of twice the strip is shown pixel for pixel: one-pixel stripes stay stripes.
TEST_F(Banner2xHostTest, HostPictureIsDecodedForTheScreen) {
  QImage stripes(966, 226, QImage::Format_RGB32);
  for (int x = 0; x < stripes.width(); ++x)
    for (int y = 0; y < stripes.height(); ++y)
      stripes.setPixel(x, y, x % 2 == 0 ? 0xFF21B4E5u : 0xFFFFFFFFu);
  QBuffer png;
  png.open(QIODevice::WriteOnly);
  stripes.save(&png, "PNG");
  server_.Serve("/vardel/bannerpc",
                Answer(200, "<a href=\"/promo\"><img src=\"/b.png\" alt=\"Spring offer\"></a>"));
  server_.Serve("/b.png", Answer(200, png.data().toStdString()));
  Show();
  ASSERT_EQ(view_->Address(), BannerPageAddress(host_, 1));
  ASSERT_EQ(view_->Browser()->Pictures().size(), 1u);
  EXPECT_EQ(view_->Browser()->Pictures()[0].size(), QSize(966, 226));
  EXPECT_EQ(Shown(), stripes);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QT_SCALE_FACTOR", "2", 1);
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
