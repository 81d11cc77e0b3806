/*
 * Drives CDiyMessageBox both as a modal dialog and as a plain shown widget, and checks its result
 * codes, its buttons and its drawn text. The modal tests hand WhileModal two callables, one that
 * opens the box and one that acts on it while it is open, then compare the result. The layout
 * tests build the box directly, show it, and read control geometry or scan a grabbed picture for
 * dark pixels. The captions come from one shared language table, so expected button texts must
 * match the entries set there.
 */
#include "gui/widgets/diy_message_box.h"

#include <QFontMetrics>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "gui/widgets/color_button.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/window_messages.h"
#include "tests/support/gui/fake_languages.h"
#include "tests/support/gui/while_modal.h"

namespace {

// The lambda runs at the first call and the table then lives until the program ends, so boxes may
// keep the pointer they are given.
FakeLanguages& Languages() {
  static FakeLanguages languages = [] {
    FakeLanguages made(1);
    made.Set("UI", "DIALOG_TITLE", "Vardel");
    made.Set("UI", "MSGBOX_BUTTON_OK", "OK");
    made.Set("UI", "MSGBOX_BUTTON_CANCEL", "Cancel");
    made.Set("UI", "MSGBOX_BUTTON_YES", "Yes");
    made.Set("UI", "MSGBOX_BUTTON_NO", "No");
    // The doubled backslash stores the two characters `\` and `n`, not a line break; the two-line
    // test depends on the box turning them into one.
    made.Set("MESSAGEBOX", "MSGBOX_TWO", "first\\nsecond");
    return made;
  }();
  return languages;
}

// The rows of the picture inside `area` that hold text, as runs [top, bottom] from top to bottom,
// and the leftmost and rightmost columns holding text.
struct Ink {
  // One blank pixel row is enough to end a run: ink in rows 10-14 and 20-24 gives {10,14} and
  // {20,24}, so the number of runs is the number of text lines.
  std::vector<std::pair<int, int>> rows;
  int left = -1;
  int right = -1;
};
// `area` must lie inside the image, as pixels are read without a bounds check. A blank area leaves
// `rows` empty and both columns at -1.
Ink InkIn(const QImage& image, const QRect& area) {
  Ink ink;
  bool in_run = false;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    bool row_has_ink = false;
    for (int x = area.left(); x <= area.right(); ++x) {
      // Pixels at mid grey or lighter count as background, which also drops the faint edges of
      // smoothed letters.
      if (qGray(image.pixel(x, y)) >= 128) continue;
      row_has_ink = true;
      if (ink.left < 0 || x < ink.left) ink.left = x;
      if (x > ink.right) ink.right = x;
    }
    // A run opens at the step from blank to ink, before the next line touches `back()`. Ink in
    // rows 5, 6 and 9 gives {5,5}, then {5,6}, then a new {9,9}.
    if (row_has_ink && !in_run) ink.rows.push_back({y, y});
    if (row_has_ink) ink.rows.back().second = y;
    in_run = row_has_ink;
  }
  return ink;
}

// The picture is in the widget's own coordinates, so the geometry of a direct child can serve as
// the area for InkIn while the device pixel ratio is 1.
QImage Grab(QWidget& widget) { return widget.grab().toImage(); }

enum class Press { kOk, kCancel, kClose, kEscape };

// kOk and kCancel mean the button's place, not its caption: in a MB_YESNO box they press Yes and
// No. Escape goes to the box itself.
void Do(CDiyMessageBox& box, Press press) {
  switch (press) {
    case Press::kOk: QTest::mouseClick(box.OkButton(), Qt::LeftButton); return;
    case Press::kCancel: QTest::mouseClick(box.CancelButton(), Qt::LeftButton); return;
    case Press::kClose: QTest::mouseClick(box.CloseButton(), Qt::LeftButton); return;
    case Press::kEscape: QTest::keyClick(&box, Qt::Key_Escape); return;
  }
}

// This box reports Yes as IDOK and No as IDCANCEL, so a caller can't compare with IDYES or IDNO.
// Closing gives IDCANCEL even for MB_OK, which shows no Cancel button.
TEST(DiyMessageBoxTest, ResultsPerTypeAndButton) {
  const struct {
    unsigned type;
    Press press;
    int result;
  } cases[] = {
      {MB_OK, Press::kOk, IDOK},           {MB_OK, Press::kClose, IDCANCEL},
      {MB_OK, Press::kEscape, IDCANCEL},   {MB_OKCANCEL, Press::kOk, IDOK},
      {MB_OKCANCEL, Press::kCancel, IDCANCEL}, {MB_OKCANCEL, Press::kClose, IDCANCEL},
      {MB_YESNO, Press::kOk, IDOK},        {MB_YESNO, Press::kCancel, IDCANCEL},
      {MB_YESNO, Press::kClose, IDCANCEL}, {MB_YESNOCANCEL, Press::kClose, IDCANCEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " press " << int(c.press));
    const auto run = WhileModal<CDiyMessageBox>(
        [&] { return CDiyMessageBox::Show(c.type, &Languages(), "Text", "Vardel"); },
        [&](CDiyMessageBox& box) { Do(box, c.press); });
    EXPECT_TRUE(run.acted);
    EXPECT_EQ(run.result, c.result);
  }
}

// Enter presses the default button (OK, or Yes) as long as the focus was not moved; after Tab it
// presses the button that has the focus, as Space does. A box without buttons ignores Enter.
TEST(DiyMessageBoxTest, EnterPressesTheDefaultOrTheFocusedButton) {
  const struct {
    unsigned type;
    std::vector<Qt::Key> keys;
    int result;
  } cases[] = {
      {MB_OK, {Qt::Key_Return}, IDOK},
      {MB_OK, {Qt::Key_Enter}, IDOK},
      {MB_OK, {Qt::Key_Space}, IDOK},
      {MB_OKCANCEL, {Qt::Key_Return}, IDOK},
      {MB_OKCANCEL, {Qt::Key_Space}, IDOK},
      {MB_OKCANCEL, {Qt::Key_Tab, Qt::Key_Return}, IDCANCEL},
      {MB_YESNO, {Qt::Key_Enter}, IDOK},
      {MB_YESNO, {Qt::Key_Tab, Qt::Key_Enter}, IDCANCEL},
      {MB_YESNO, {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}, IDOK},
      {MB_YESNOCANCEL, {Qt::Key_Return, Qt::Key_Escape}, IDCANCEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.keys.size() << " keys");
    const auto run = WhileModal<CDiyMessageBox>(
        [&] { return CDiyMessageBox::Show(c.type, &Languages(), "Text", "Vardel"); },
        [&](CDiyMessageBox& box) {
          for (Qt::Key key : c.keys) {
            // For MB_YESNOCANCEL this proves that Return left the box open: had it closed, the
            // check would fail before Escape.
            EXPECT_TRUE(box.isVisible()) << "ended before the last key";
            // Asked again before each key because Tab moves the focus. With MB_YESNO, Tab, Tab,
            // Return the focus goes from Yes to No and back, giving IDOK. Without a focused child
            // the key goes to the box.
            QWidget* focus = box.focusWidget() != nullptr ? box.focusWidget() : &box;
            QTest::keyClick(focus, key);
          }
          // -1 matches no expected result, so a box left open fails the comparison below instead
          // of blocking the test in its modal loop.
          if (box.isVisible()) box.done(-1);  // the keys left it open
        });
    EXPECT_TRUE(run.acted);
    EXPECT_EQ(run.result, c.result);
  }
}

TEST(DiyMessageBoxTest, ButtonsShownPerType) {
  struct Shown {
    const char* name;  // of the control
    QString text;
    QPoint at;
  };
  const struct {
    unsigned type;
    std::vector<Shown> shown;
  } cases[] = {
      {MB_OK, {{"1", "OK", {141, 160}}}},
      {MB_OKCANCEL, {{"1", "OK", {67, 160}}, {"2", "Cancel", {200, 160}}}},
      {MB_YESNO, {{"1", "Yes", {67, 160}}, {"2", "No", {200, 160}}}},
      {MB_YESNOCANCEL, {}},
      {MB_RETRYCANCEL, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    CDiyMessageBox box(c.type, &Languages(), "Text", "Vardel");
    box.show();
    EXPECT_EQ(box.size(), QSize(355, 197));
    EXPECT_FALSE(box.MinimizeButton()->isVisible());
    EXPECT_TRUE(box.TextControl()->isVisible());
    // Comparing the number of visible buttons catches extra ones, which the loop over the expected
    // buttons would miss; for the two types with an empty list it is the whole check.
    std::vector<const CColorButton*> visible;
    for (const CColorButton* button : box.findChildren<CColorButton*>())
      if (button->isVisible()) visible.push_back(button);
    ASSERT_EQ(visible.size(), c.shown.size());
    for (const Shown& shown : c.shown) {
      const auto* button = box.findChild<CColorButton*>(shown.name);
      ASSERT_NE(button, nullptr);
      EXPECT_TRUE(button->isVisible()) << shown.name;
      EXPECT_EQ(button->GetText(), shown.text);
      EXPECT_EQ(button->geometry(), QRect(shown.at, QSize(73, 25)));
      // OK and Yes are the main action, in the accent; Cancel and No are plain.
      const bool main = shown.name == std::string("1");
      EXPECT_EQ(button->TextColor(), main ? 0xFF323232u : 0xFF434343u);
      EXPECT_EQ(button->ImageIdShown(), main ? 903 : 260);
    }
  }
}

TEST(DiyMessageBoxTest, KeyTextWithBackslashNShowsTwoLines) {
  // Only a key is passed, so the text is looked up in the MESSAGEBOX section; the caption expected
  // below equals the DIALOG_TITLE entry.
  const auto run = WhileModal<CDiyMessageBox>(
      [] { return CDiyMessageBox::ShowKey(&Languages(), "MSGBOX_TWO", MB_OK); },
      [](CDiyMessageBox& box) {
        EXPECT_EQ(box.Text(), "first\nsecond");
        EXPECT_EQ(box.Caption(), "Vardel");
        const QRect control = box.TextControl()->geometry();
        EXPECT_EQ(InkIn(Grab(box), control).rows.size(), 2u);
        QTest::mouseClick(box.OkButton(), Qt::LeftButton);
      });
  EXPECT_TRUE(run.acted);
  EXPECT_EQ(run.result, IDOK);
}

TEST(DiyMessageBoxTest, LongTextWrapsInsideTheControlCentredAroundY96) {
  // Words up to about twice the control's width: two lines when wrapped at word boundaries.
  CDiyMessageBox probe(MB_OK, &Languages(), QString(), "Vardel");
  // The probe box exists to learn the control's width and font before the text is chosen, so the
  // test adapts to the font installed.
  const int width = probe.TextControl()->width();
  const QFontMetrics metrics(probe.TextControl()->font(), probe.TextControl());
  QString text;
  // Stops before the text reaches 1.7 widths, multiplying first because 17 / 10 alone would be 1.
  // For a width of 300 the limit is 510, and the assertion below wants more than 450.
  while (metrics.horizontalAdvance(text + QStringLiteral(" wordy")) < width * 17 / 10)
    text += text.isEmpty() ? QStringLiteral("wordy") : QStringLiteral(" wordy");
  ASSERT_GT(metrics.horizontalAdvance(text), width * 3 / 2);

  CDiyMessageBox box(MB_OK, &Languages(), text, "Vardel");
  box.show();
  const QRect control = box.TextControl()->geometry();
  EXPECT_EQ(control.x(), 27);
  EXPECT_EQ(control.height(), 2 * (metrics.height() + 1));
  // Two lines make the height even, so the division drops a half: a height of 34 gives y 79 and a
  // centre of 96.0, just within the tolerance below.
  EXPECT_EQ(control.y(), (193 - control.height()) / 2);
  EXPECT_NEAR(control.y() + control.height() / 2.0, 96.5, 0.5);

  // Both lines are drawn, and nothing of them lies outside the control.
  const QImage picture = Grab(box);
  const Ink inside = InkIn(picture, control);
  EXPECT_EQ(inside.rows.size(), 2u);
  EXPECT_GE(inside.left, control.left());
  EXPECT_LE(inside.right, control.right());
  // Rows 42 to 149 end above the buttons at y 160, and the outermost column on each side is left
  // out. Equal left and right limits here and in the control mean no text spills past its sides.
  const QRect body(1, 42, 353, 150 - 42);
  const Ink all = InkIn(picture, body);
  EXPECT_EQ(all.left, inside.left);
  EXPECT_EQ(all.right, inside.right);
}

TEST(DiyMessageBoxTest, ShortTextIsOneLineCentredInTheBody) {
  CDiyMessageBox box(MB_OK, &Languages(), "Short", "Vardel");
  box.show();
  const QFontMetrics metrics(box.TextControl()->font(), box.TextControl());
  const QRect control = box.TextControl()->geometry();
  EXPECT_EQ(control.height(), metrics.height() + 1);
  EXPECT_EQ(control.y(), (193 - control.height()) / 2);
  const Ink ink = InkIn(Grab(box), control);
  // Must stop here on failure, since without ink both columns would be -1 and the centre below
  // would mean nothing.
  ASSERT_EQ(ink.rows.size(), 1u);
  // Centred horizontally in the control.
  EXPECT_NEAR((ink.left + ink.right) / 2.0, control.center().x(), 3);
}

}  // namespace
