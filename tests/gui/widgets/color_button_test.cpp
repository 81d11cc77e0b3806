#include "gui/widgets/color_button.h"

#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include "gui/widgets/png_resources.h"

namespace {

// A parent that paints one colour on its left half and another on its right half.
class TwoColours : public QWidget {
 public:
  TwoColours() { resize(200, 40); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(0, 0, 100, 40, QColor(0xFF102030));
    painter.fillRect(100, 0, 100, 40, QColor(0xFFA0B0C0));
  }
};

QImage Grab(QWidget& widget) {
  return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

TEST(ColorButtonTest, ImageButtonChoosesItsPictureByState) {
  QWidget parent;
  CColorButton button(&parent);
  button.SetImages(260, 260, 259, 222);
  button.setGeometry(0, 0, 73, 25);
  parent.show();
  EXPECT_EQ(button.ImageIdShown(), 260);
  button.setEnabled(false);
  EXPECT_EQ(button.ImageIdShown(), 222);
}

TEST(ColorButtonTest, DisabledImageButtonWritesGrey) {
  QWidget parent;
  CColorButton button(&parent);
  button.SetImages(260, 260, 259, 260);
  button.setGeometry(0, 0, 73, 25);
  button.SetText(QString(8, QChar(0x2588)));  // full blocks: their pixels are the text colour
  button.SetTextColor(0xFF0000FF);
  parent.show();
  auto has_colour = [](const QImage& image, QRgb colour) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) == colour) return true;
    return false;
  };
  EXPECT_TRUE(has_colour(Grab(button), 0xFF0000FF));
  button.setEnabled(false);
  const QImage disabled = Grab(button);
  EXPECT_FALSE(has_colour(disabled, 0xFF0000FF));
  EXPECT_TRUE(has_colour(disabled, 0xFF7F7F7F));
}

// A button widened for a longer text keeps its picture's rounded ends and border and stretches
// its middle, instead of ending where the picture ends.
TEST(ColorButtonTest, WidenedButtonStretchesItsPictureBetweenItsEnds) {
  QWidget parent;
  CColorButton button(&parent);
  button.SetImages(340, 340, 341, 340);  // 100 x 26
  button.setGeometry(0, 0, 140, 26);
  parent.show();
  const QImage shown = Grab(button);
  const QImage picture = LoadPngResource(340).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < 26; ++y) {
    for (int x = 0; x < 6; ++x) {
      ASSERT_EQ(shown.pixel(x, y), picture.pixel(x, y)) << x << "," << y;
      ASSERT_EQ(shown.pixel(139 - x, y), picture.pixel(99 - x, y)) << x << "," << y;
    }
    // The middle, beyond the picture's own width, is the picture's middle.
    EXPECT_EQ(shown.pixel(120, y), picture.pixel(50, y)) << y;
  }
}

// Text and what a kind draws beside it fit in the width a button asks for.
TEST(ColorButtonTest, TextWidthNeededCountsPaddingOrTheBox) {
  CColorButton push;
  push.SetText("Switch account");
  const int text = QFontMetrics(push.font()).horizontalAdvance("Switch account");
  EXPECT_GE(push.TextWidthNeeded(), text + 2 * CColorButton::kTextPadding);
  EXPECT_EQ(push.FitWidth(1000), 1000);
  EXPECT_EQ(push.FitWidth(10), push.TextWidthNeeded());
  CColorButton check;
  check.SetKind(CColorButton::kDrawnCheckBox);
  check.SetText("Sort photos");
  EXPECT_GE(check.TextWidthNeeded(),
            16 + QFontMetrics(check.font()).horizontalAdvance(check.GetText()));
}

// An image check box or radio button leaves room between its picture and its text: the
// circle or box never touches the first letter.
TEST(ColorButtonTest, ImageCheckBoxTextStandsClearOfItsPicture) {
  const struct {
    int checked_id;
    int unchecked_id;
    bool checked;
  } cases[] = {{222, 223, false}, {222, 223, true}, {395, 396, false}, {395, 396, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.checked_id << (c.checked ? " checked" : ""));
    QWidget parent;
    parent.setStyleSheet("background: #FFFFFF;");
    parent.resize(200, 30);
    CColorButton box(&parent);
    box.SetKind(CColorButton::kImageCheckBox);
    box.SetCheckImages(c.checked_id, c.unchecked_id);
    box.setGeometry(0, 0, 200, 22);
    box.SetTextColor(0xFF000000);
    box.SetText(QString(3, QChar(0x2588)));  // full blocks: ink from the first advance on
    box.setChecked(c.checked);
    parent.show();
    const QImage image = Grab(box);
    const int picture = PngResourceSize(c.checked ? c.checked_id : c.unchecked_id).width();
    int picture_right = -1, text_left = -1;
    for (int x = 0; x < image.width() && text_left < 0; ++x)
      for (int y = 0; y < image.height(); ++y) {
        const QRgb pixel = image.pixel(x, y);
        if (pixel == 0xFF000000) {
          text_left = x;
          break;
        }
        if (x < picture && qAlpha(pixel) > 0 && pixel != 0xFFFFFFFF) picture_right = x;
      }
    ASSERT_GE(picture_right, 0);
    ASSERT_GT(text_left, picture_right);
    EXPECT_GE(text_left - picture_right - 1, CColorButton::kCheckTextGap - 1);
  }
}

TEST(ColorButtonTest, TextColourNeverSetDrawsNoText) {
  QWidget parent;
  CColorButton button(&parent);
  button.SetImages(260, 260, 259, 260);
  button.setGeometry(0, 0, 73, 25);
  parent.show();
  const QImage blank = Grab(button);
  button.SetText("OK OK OK");
  EXPECT_EQ(Grab(button), blank);
}

TEST(ColorButtonTest, DrawnCheckBoxTakesTheBackgroundColourBesideItsRightEdge) {
  // Placed across the parent's two halves, its right part (W - 10) lies on the right colour.
  const struct { bool checked; } cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    TwoColours parent;
    CColorButton box(&parent);
    box.SetKind(CColorButton::kDrawnCheckBox);
    box.setGeometry(40, 10, 120, 20);
    box.setChecked(c.checked);
    parent.show();
    const QImage image = Grab(box);
    EXPECT_EQ(image.pixel(30, 10), 0xFFA0B0C0) << "face fills the whole control";
    EXPECT_EQ(image.pixel(119, 0), 0xFFA0B0C0);
    const QImage tick = LoadPngResource(389);
    // The tick's centre is opaque accent when checked; the box stays white otherwise.
    const QRgb centre = image.pixel(4 + tick.width() / 2, ((20 - tick.height()) >> 1) + 4);
    EXPECT_EQ(centre != 0xFFFFFFFF, c.checked);
  }
}

TEST(ColorButtonTest, PaddingOfDrawnCheckBoxText) {
  CColorButton box;
  box.SetKind(CColorButton::kDrawnCheckBox);
  box.SetText("Remember");
  EXPECT_EQ(box.GetText(), " Remember");
  box.SetText("");
  EXPECT_EQ(box.GetText(), "");
  CColorButton button;
  button.SetText("OK");
  EXPECT_EQ(button.GetText(), "OK");
}

}  // namespace
