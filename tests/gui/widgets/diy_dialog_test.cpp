/*
 * Checks the custom-drawn dialog by showing it, grabbing its pixels and comparing them with images
 * built from the same picture resources. A test subclass supplies the background and opens up the
 * setters, while a fake language source decides which logo and title the dialog shows. Input tests
 * send real or hand-made mouse events and then look at visibility, position and signals. Most
 * pixel comparisons rely on the logo being drawn at (8, 8) on background 263, so the expected
 * images and the dialog have to agree on that place.
 */
#include "gui/widgets/diy_dialog.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include "gui/widgets/png_resources.h"
#include "tests/support/gui/fake_languages.h"

namespace {

// The using-declarations below make the setters callable from the tests. A background of 0 is
// passed where the test wants to choose the dialog's size itself.
class TestDialog : public CDiyDialog {
 public:
  explicit TestDialog(ILanguages* languages, int background = 263)
      : CDiyDialog(languages, 105) {
    SetBackgroundImage(background);
  }
  using CDiyDialog::SetCornerDiameter;
  using CDiyDialog::SetDrawLogo;
  using CDiyDialog::SetShowMinimize;
};

// The background with the logo of that id drawn at (8, 8), as the dialog should show it.
QImage Expected(int logo_id) {
  QImage image = LoadPngResource(263);
  // 0 gives the bare background, the expected result when no logo is to be drawn.
  if (logo_id != 0) {
    QPainter painter(&image);
    painter.drawImage(8, 8, LoadPngResource(logo_id));
  }
  return image;
}

QImage Grab(QWidget& widget) {
  return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

TEST(DiyDialogTest, PicturesAreCompiledInAtTheirSizes) {
  const struct { int id; QSize size; } cases[] = {
      {326, {14, 14}}, {329, {14, 14}}, {344, {76, 22}}, {376, {76, 22}}, {377, {76, 22}},
      {263, {355, 197}}, {259, {73, 25}}, {260, {73, 25}}, {222, {16, 16}}, {389, {9, 9}}};
  for (const auto& c : cases) EXPECT_EQ(LoadPngResource(c.id).size(), c.size) << c.id;
  EXPECT_TRUE(LoadPngResource(99999).isNull());
}

TEST(DiyDialogTest, CaptionButtonsSitInTheTopRightCorner) {
  FakeLanguages languages;
  // Without a background picture the size given to resize() is kept, so the corner positions
  // follow from a width of 300.
  TestDialog dialog(&languages, 0);
  dialog.resize(300, 200);
  dialog.show();
  // QRect built from two points includes both: close covers x 266 to 297, 32 wide, leaving two
  // columns free at the right. Minimize covers 240 to 265 and touches it without a gap.
  EXPECT_EQ(dialog.CloseButton()->geometry(), QRect(QPoint(266, 0), QPoint(297, 29)));
  EXPECT_EQ(dialog.MinimizeButton()->geometry(), QRect(QPoint(240, 0), QPoint(265, 29)));
  EXPECT_TRUE(dialog.MinimizeButton()->isVisible());
  dialog.SetShowMinimize(false);
  EXPECT_FALSE(dialog.MinimizeButton()->isVisible());
}

// The middle row of a white glyph drawn over the background, weighted by how much whiter
// than the background each pixel is.
double GlyphMiddle(const QImage& image, const QImage& background, const QRect& area) {
  // The smallest channel is high only for near-white pixels; pure red gives 0, so coloured parts
  // do not count as glyph.
  auto lightness = [](const QColor& c) { return std::min({c.red(), c.green(), c.blue()}); };
  double sum = 0, weight = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const int whiter =
          std::max(0, lightness(image.pixelColor(x, y)) - lightness(background.pixelColor(x, y)));
      // Adds the centre of the pixel's row, weighted. Equal whiteness in rows 10 and 12 gives
      // (10.5 + 12.5) / 2 = 11.5.
      sum += whiter * (y + 0.5);
      weight += whiter;
    }
  }
  // -1 means that nothing in the area is whiter than the background; the caller checks for this
  // before comparing.
  return weight > 0 ? sum / weight : -1;
}

// The bar of the minimize glyph lies level with the middle of the close glyph, normal and
// under the pointer.
TEST(DiyDialogTest, MinimizeGlyphIsLevelWithTheCloseGlyph) {
  FakeLanguages languages;
  TestDialog dialog(&languages);
  dialog.show();
  const QRect close = dialog.CloseButton()->geometry();
  const QRect minimize = dialog.MinimizeButton()->geometry();
  const QImage normal = Grab(dialog);
  const QImage background = Expected(0).convertToFormat(normal.format());
  const double close_middle = GlyphMiddle(normal, background, close);
  ASSERT_GT(close_middle, 0);
  EXPECT_NEAR(GlyphMiddle(normal, background, minimize), close_middle, 0.5);
  // Under the pointer each glyph sits on its own disc: the discs line up too.
  EXPECT_EQ((minimize.height() - LoadPngResource(329).height()) / 2,
            (close.height() - LoadPngResource(327).height()) / 2);
}

TEST(DiyDialogTest, TakesTheBackgroundsSizeAndPaintsLogoOfTheLanguage) {
  FakeLanguages languages(1);
  languages.Set("UI", "DIALOG_TITLE", "Vardel");
  TestDialog dialog(&languages);
  dialog.show();
  EXPECT_EQ(dialog.size(), QSize(355, 197));
  const QRect logo(8, 8, 76, 22);
  EXPECT_EQ(Grab(dialog).copy(logo), Expected(376).copy(logo));
  EXPECT_EQ(dialog.LogoImageId(), 376);
  EXPECT_EQ(dialog.windowTitle(), "Vardel");

  // The dialog has to ask for the language each time it paints, because nothing notifies it of the
  // change.
  languages.SetLanguage(2);  // shows after the next paint, without a call into the dialog
  EXPECT_EQ(Grab(dialog).copy(logo), Expected(377).copy(logo));
  languages.SetLanguage(7);  // unknown: the previous logo stays
  EXPECT_EQ(Grab(dialog).copy(logo), Expected(377).copy(logo));

  dialog.SetDrawLogo(false);
  EXPECT_EQ(Grab(dialog).copy(logo), Expected(0).copy(logo));
}

// A null language source is allowed: the dialog still shows, with its background alone where the
// logo would be.
TEST(DiyDialogTest, NoLanguagesNoLogo) {
  TestDialog dialog(nullptr);
  dialog.show();
  const QRect logo(8, 8, 76, 22);
  EXPECT_EQ(Grab(dialog).copy(logo), Expected(0).copy(logo));
}

TEST(DiyDialogTest, CloseButtonClosesOrAsksByMessage) {
  for (bool close_request : {false, true}) {
    SCOPED_TRACE(close_request);
    FakeLanguages languages;
    TestDialog dialog(&languages);
    // With the request set, a click only emits the signal and the dialog stays open, leaving the
    // decision to the receiver; otherwise it closes and emits nothing.
    dialog.SetCloseRequest(close_request);
    QSignalSpy asked(&dialog, &CDiyDialog::CloseButtonMessage);
    dialog.show();
    QTest::mouseClick(dialog.CloseButton(), Qt::LeftButton);
    EXPECT_EQ(asked.count(), close_request ? 1 : 0);
    EXPECT_EQ(dialog.isVisible(), close_request);
  }
}

TEST(DiyDialogTest, TheCaptionStripDragsTheWindow) {
  // The strip includes row 40 and ends before row 41.
  const struct { int y; bool moves; } cases[] = {{0, true}, {40, true}, {41, false}, {100, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.y);
    FakeLanguages languages;
    TestDialog dialog(&languages);
    dialog.move(100, 100);
    dialog.show();
    const QPoint before = dialog.pos();
    QTest::mousePress(&dialog, Qt::LeftButton, {}, QPoint(150, c.y));
    // Built by hand so that the event carries the held left button: a move has no button of its
    // own, and the held ones go in the separate buttons argument. sendEvent delivers it at once,
    // so the position can be read straight afterwards.
    QMouseEvent move(QEvent::MouseMove, QPointF(180, c.y + 20),
                     QPointF(dialog.mapToGlobal(QPoint(180, c.y + 20))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &move);
    QTest::mouseRelease(&dialog, Qt::LeftButton, {}, QPoint(180, c.y + 20));
    EXPECT_EQ(dialog.pos() != before, c.moves) << dialog.pos().x() << "," << dialog.pos().y();
  }
}

TEST(DiyDialogTest, CornerDiameterRoundsTheCorners) {
  FakeLanguages languages;
  TestDialog dialog(&languages);
  dialog.show();
  // An unset mask is an empty region that contains no point, so this also shows that the dialog
  // sets one by default.
  EXPECT_TRUE(dialog.mask().contains(QPoint(3, 3)));
  EXPECT_TRUE(dialog.mask().contains(QPoint(200, 100)));
  dialog.SetCornerDiameter(25);
  // A diameter of 25 puts the arc's centre near (12.5, 12.5). The point (2, 2) is about 14.8 away,
  // beyond the radius of 12.5, and is cut off.
  EXPECT_FALSE(dialog.mask().contains(QPoint(2, 2)));
  EXPECT_TRUE(dialog.mask().contains(QPoint(200, 100)));
}

}  // namespace
