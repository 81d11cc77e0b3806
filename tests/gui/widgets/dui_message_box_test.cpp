/*
 * Checks the loading of skins by language, the window base class that builds its controls from a
 * skin's layout, and the message box made on top of it. The loaded skin is state of the whole
 * process, so tests that need one use a fixture that loads language 1 before the test and drops it
 * afterwards. A window has to be created before its controls can be found, and is shown before its
 * final geometry is read. Result codes are tested through the modal function, sizes and positions
 * on boxes created directly.
 */
#include "gui/widgets/dui_message_box.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/widgets/skin.h"
#include "gui/widgets/skin_window.h"
#include "gui/widgets/window_messages.h"
#include "tests/support/gui/fake_languages.h"
#include "tests/support/gui/while_modal.h"

namespace {

// The build passes VARDEL_BUILD_DIR as a string literal, which the compiler joins with "/gui"; the
// skin files are looked for in the DuiSkin folder below it.
const QString kProgramFolder = QStringLiteral(VARDEL_BUILD_DIR "/gui");

// There is no entry for a retry caption, so the MB_RETRYCANCEL cases check results and not texts.
FakeLanguages& Languages() {
  static FakeLanguages languages = [] {
    FakeLanguages made(1);
    made.Set("UI", "MSGBOX_BUTTON_OK", "OK");
    made.Set("UI", "MSGBOX_BUTTON_CANCEL", "Cancel");
    made.Set("UI", "MSGBOX_BUTTON_YES", "Yes");
    made.Set("UI", "MSGBOX_BUTTON_NO", "No");
    return made;
  }();
  return languages;
}

class SkinTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so tests on this fixture may take the
  // skin for granted.
  void SetUp() override { ASSERT_TRUE(LoadSkin(kProgramFolder, 1)); }
  // -1 names no skin and drops the loaded one, so that no later test finds it by accident. The
  // return value is ignored because it is false in this case too.
  void TearDown() override { LoadSkin(kProgramFolder, -1); }
};

TEST(SkinFilesTest, EachLanguageHasItsMessageBoxAndNoOtherNumberHasOne) {
  const struct {
    int language;
    const char* file;
    const char* logo;  // the only picture that differs by language
  } cases[] = {{0, "DuiSkin.rcc", ":/png/344.png"},
               {1, "DuiSkin_english.rcc", ":/png/376.png"},
               {2, "DuiSkin_traditon_chn.rcc", ":/png/377.png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    EXPECT_TRUE(QFileInfo::exists(kProgramFolder + "/DuiSkin/" + c.file));
    // Each load has to replace the skin before it: the layout has the same resource path in all
    // three files, and just the logo inside tells which one is active.
    ASSERT_TRUE(LoadSkin(kProgramFolder, c.language));
    QFile layout(":/DuiSkin/MessageBox.xml");
    ASSERT_TRUE(layout.open(QIODevice::ReadOnly));
    EXPECT_TRUE(layout.readAll().contains(c.logo));
    EXPECT_TRUE(QFileInfo::exists(":/DuiSkin/skin.qss"));
  }
  // A failed load must also drop the previous skin. Language 2 is still loaded at this point, and
  // after the call its layout and file name have to be gone.
  EXPECT_FALSE(LoadSkin(kProgramFolder, 7));
  EXPECT_FALSE(QFileInfo::exists(":/DuiSkin/MessageBox.xml"));
  EXPECT_TRUE(CurrentSkinFile().isEmpty());
}

// A window of the message box's layout that records what it is told.
class RecordingWindow : public CSkinWindow {
 public:
  explicit RecordingWindow(QString skin_file = "MessageBox.xml")
      : skin_file_(std::move(skin_file)) {}
  // Holds the calls in the order they came, so one comparison checks both which hooks ran and
  // when.
  std::vector<std::string> events;

 protected:
  QString GetSkinFile() const override { return skin_file_; }
  QString GetWindowClassName() const override { return "Recording"; }
  void InitWindow() override { events.push_back("init"); }
  // An event from a control is written as "click cancel", one of the window itself as the bare
  // type, such as "windowinit".
  void Notify(const QString& type, QWidget* control) override {
    events.push_back(type.toStdString() +
                     (control != nullptr ? " " + control->objectName().toStdString() : ""));
  }
  // The entry differs if the window is still visible, so an expected "final" also proves that it
  // was hidden before this call.
  void OnFinalMessage() override { events.push_back(isVisible() ? "final shown" : "final"); }

 private:
  QString skin_file_;
};

TEST_F(SkinTest, WindowBaseFindsControlsAndTellsWhatHappens) {
  RecordingWindow window;
  // Create builds the controls and calls InitWindow; the next check shows that "windowinit" does
  // not come until the window is shown.
  ASSERT_TRUE(window.Create());
  EXPECT_EQ(window.events, std::vector<std::string>{"init"});
  EXPECT_NE(window.FindControl<QPushButton>("ok"), nullptr);
  EXPECT_NE(window.FindControl<QLabel>("msgText"), nullptr);
  EXPECT_EQ(window.FindControl<QLabel>("ok"), nullptr);  // a button, not a label
  EXPECT_EQ(window.FindControl("no_such_control"), nullptr);

  window.show();
  window.hide();
  window.show();  // "windowinit" once, at the first showing
  QTest::mouseClick(window.FindControl<QPushButton>("cancel"), Qt::LeftButton);
  // done() sets the result and brings "final"; the plain hide() above must not, or the list below
  // would hold it before the click.
  window.done(3);
  EXPECT_EQ(window.events, (std::vector<std::string>{"init", "windowinit", "click cancel",
                                                     "final"}));
  EXPECT_EQ(window.result(), 3);
}

TEST_F(SkinTest, WindowBaseRoundsTheCornersTheSkinAsksFor) {
  RecordingWindow window;
  ASSERT_TRUE(window.Create());
  window.show();
  // An empty value would mean that the skin asks for no rounding, and the mask checks would have
  // nothing to test.
  ASSERT_FALSE(window.RoundCorner().isEmpty());
  EXPECT_FALSE(window.mask().contains(QPoint(0, 0)));
  // A window without a mask returns an empty region that contains no point, so this check also
  // proves that a mask was set, which the one above can't do alone.
  EXPECT_TRUE(window.mask().contains(QPoint(3, 3)));
  EXPECT_TRUE(window.mask().contains(window.rect().center()));
}

TEST_F(SkinTest, WindowWithoutItsLayoutStaysEmpty) {
  RecordingWindow window("NoSuchWindow.xml");
  // Create has to fail before InitWindow is called, and later lookups must cope with the missing
  // root by returning null.
  EXPECT_FALSE(window.Create());
  EXPECT_EQ(window.Root(), nullptr);
  EXPECT_EQ(window.FindControl("ok"), nullptr);
  EXPECT_TRUE(window.events.empty());
}

enum class Press { kOk, kCancel, kClose, kEscape, kEnterOnOk, kEnterOnCancel };

void Do(CDuiMessageBox& box, Press press) {
  auto* ok = box.FindControl<QPushButton>("ok");
  auto* cancel = box.FindControl<QPushButton>("cancel");
  switch (press) {
    case Press::kOk: QTest::mouseClick(ok, Qt::LeftButton); return;
    case Press::kCancel: QTest::mouseClick(cancel, Qt::LeftButton); return;
    case Press::kClose:
      QTest::mouseClick(box.FindControl<QPushButton>("closebtn"), Qt::LeftButton);
      return;
    case Press::kEscape: QTest::keyClick(&box, Qt::Key_Escape); return;
    // Return goes to the button that was given the focus, so the kEnterOnCancel cases show that it
    // beats the default button.
    case Press::kEnterOnOk:
    case Press::kEnterOnCancel: {
      QPushButton* focus = press == Press::kEnterOnOk ? ok : cancel;
      focus->setFocus();
      QTest::keyClick(focus, Qt::Key_Return);
      return;
    }
  }
}

// Here the result follows the type: Yes and No give IDYES and IDNO, and closing a MB_YESNO box
// counts as No. The first button of MB_RETRYCANCEL gives IDRETRY, while for MB_YESNOCANCEL it
// gives 0.
TEST_F(SkinTest, DuiMessageBoxResultsPerTypeAndButton) {
  const struct {
    unsigned type;
    Press press;
    int result;
  } cases[] = {
      {MB_OK, Press::kOk, IDOK},
      {MB_OK, Press::kClose, IDCANCEL},
      {MB_OKCANCEL, Press::kOk, IDOK},
      {MB_OKCANCEL, Press::kCancel, IDCANCEL},
      {MB_OKCANCEL, Press::kClose, IDCANCEL},
      {MB_OKCANCEL, Press::kEscape, IDCANCEL},
      {MB_OKCANCEL, Press::kEnterOnCancel, IDCANCEL},
      {MB_OKCANCEL, Press::kEnterOnOk, IDOK},
      {MB_YESNO, Press::kOk, IDYES},
      {MB_YESNO, Press::kCancel, IDNO},
      {MB_YESNO, Press::kClose, IDNO},
      {MB_YESNO, Press::kEnterOnCancel, IDNO},
      {MB_YESNO, Press::kEnterOnOk, IDYES},
      {MB_RETRYCANCEL, Press::kOk, IDRETRY},
      {MB_RETRYCANCEL, Press::kCancel, IDCANCEL},
      {MB_YESNOCANCEL, Press::kOk, 0},
      {MB_YESNOCANCEL, Press::kClose, IDCANCEL},
  };
  // Declared outside the loop so that it outlives each box, whose parent it is.
  QWidget owner;
  owner.show();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " press " << int(c.press));
    const auto run = WhileModal<CDuiMessageBox>(
        [&] { return DuiMessageBox(&owner, "Text", c.type, &Languages()); },
        [&](CDuiMessageBox& box) {
          EXPECT_EQ(box.parentWidget(), &owner);
          EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
          Do(box, c.press);
        });
    EXPECT_TRUE(run.acted);
    EXPECT_EQ(run.result, c.result);
  }
}

TEST_F(SkinTest, DuiMessageBoxPlacesItsButtonsByType) {
  const struct {
    unsigned type;
    QString ok;
    QString cancel;  // empty: hidden
  } cases[] = {{MB_OK, "OK", ""}, {MB_OKCANCEL, "OK", "Cancel"}, {MB_YESNO, "Yes", "No"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    CDuiMessageBox box("Text", c.type, &Languages());
    ASSERT_TRUE(box.Create());
    box.show();
    const int width = box.width();
    auto* ok = box.FindControl<QPushButton>("ok");
    auto* cancel = box.FindControl<QPushButton>("cancel");
    QWidget* buttons = box.FindControl("btn_layout");
    EXPECT_EQ(box.FindControl("lay_wrap")->geometry(), box.rect());
    EXPECT_EQ(buttons->geometry().bottom(), box.rect().bottom());
    EXPECT_EQ(buttons->width(), width);
    EXPECT_EQ(box.FindControl<QLabel>("msgText")->text(), "Text");
    EXPECT_EQ(ok->text(), c.ok);
    EXPECT_TRUE(ok->isVisible());
    if (c.cancel.isEmpty()) {
      EXPECT_FALSE(cancel->isVisible());
      // Both halves are rounded down on their own: a box 300 wide and a button 75 wide give 150 -
      // 37 = 113, while (300 - 75) / 2 would be 112.
      EXPECT_EQ(ok->x(), (width >> 1) - (ok->width() >> 1));
    } else {
      EXPECT_TRUE(cancel->isVisible());
      EXPECT_EQ(cancel->text(), c.cancel);
      // The two buttons keep 60 pixels between them around the middle: in a box 300 wide OK ends
      // at 120 and Cancel starts at 180.
      EXPECT_EQ(ok->x() + ok->width(), width / 2 - 30);
      EXPECT_EQ(cancel->x(), width / 2 + 30);
      const QRect blank = box.FindControl("right_blank_label")->geometry();
      // One column stays free between Cancel and the blank label. As QRect::right() is the last
      // column inside, the next check leaves one free at the box's edge too: in a width of 300 the
      // label ends at 298.
      EXPECT_EQ(blank.left(), cancel->x() + cancel->width() + 1);
      EXPECT_EQ(blank.right() + 1, width - 1);
      EXPECT_EQ(blank.top(), cancel->y());
      EXPECT_EQ(blank.height(), cancel->height());
    }
  }
}

TEST_F(SkinTest, DuiMessageBoxGrowsToItsTextButNeverShrinks) {
  CDuiMessageBox short_box("OK?", MB_OK, &Languages());
  ASSERT_TRUE(short_box.Create());
  // Taken after Create and before show(), this is the size the layout gives; showing a text that
  // fits must leave it alone.
  const QSize skin_size = short_box.size();
  short_box.show();
  EXPECT_EQ(short_box.size(), skin_size);

  // One very long first line forces the width to grow, and six lines together force the height.
  const QString long_text = QString(12, u'W') + QStringLiteral(" is a long line of text ") +
                            QString(60, u'x') + QStringLiteral("\nand\nmore\nlines\nof\ntext");
  CDuiMessageBox long_box(long_text, MB_OKCANCEL, &Languages());
  ASSERT_TRUE(long_box.Create());
  long_box.show();
  auto* message = long_box.FindControl<QLabel>("msgText");
  // With flags 0 the line breaks count, so this is the width of the widest line and the height of
  // all six.
  const QSize text = QFontMetrics(message->font(), message).size(0, long_text);
  EXPECT_GT(long_box.width(), skin_size.width());
  EXPECT_GT(long_box.height(), skin_size.height());
  EXPECT_GE(message->width(), text.width());
  EXPECT_GE(message->height(), text.height());
  // The buttons follow the new width.
  EXPECT_EQ(long_box.FindControl("cancel")->x(), long_box.width() / 2 + 30);
}

// A line longer than the skin's box keeps the margin from both edges of the window, in each
// type: the box grows for it.
TEST_F(SkinTest, DuiMessageBoxTextKeepsItsMarginFromTheEdges) {
  const QString line = QStringLiteral(
      "Make this share public? Anyone with the pickup code can then open it, wherever they are.");
  for (unsigned type : {MB_OK, MB_OKCANCEL, MB_YESNO}) {
    SCOPED_TRACE(type);
    CDuiMessageBox box(line, type, &Languages());
    ASSERT_TRUE(box.Create());
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    auto* message = box.FindControl<QLabel>("msgText");
    ASSERT_NE(message, nullptr);
    const QImage image = box.grab().toImage();
    // The label may sit inside nested containers, so its top is mapped to the box. The full box
    // width is scanned, so ink outside the label would count as well.
    const QRect rows(0, message->mapTo(&box, QPoint(0, 0)).y(), box.width(), message->height());
    // Both start beyond the opposite edge, so the first dark pixel sets both.
    int left = box.width(), right = -1;
    for (int y = rows.top(); y <= rows.bottom(); ++y)
      for (int x = 0; x < box.width(); ++x)
        if (qGray(image.pixel(x, y)) < 0x80) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
    // Without ink `left` would be the box width and `right` -1, and both margin checks would pass
    // on an empty picture.
    ASSERT_GE(right, 0) << "no text";
    EXPECT_GE(left, CDuiMessageBox::kTextMargin - 1);
    // Counts the free columns right of the text: in a box 400 wide with the last ink at 370 there
    // are 29.
    EXPECT_GE(box.width() - 1 - right, CDuiMessageBox::kTextMargin - 1);
  }
}

TEST(DuiMessageBoxTest, WithoutASkinNothingIsShown) {
  // Not a SkinTest, as no skin may be loaded. The call below must return 0 at once; a box shown
  // here would wait for a click that nobody makes.
  ASSERT_FALSE(LoadSkin(kProgramFolder, -1));
  EXPECT_EQ(DuiMessageBox(nullptr, "Text", MB_OK, &Languages()), 0u);
}

}  // namespace
