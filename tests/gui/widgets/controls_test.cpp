// The owner-drawn controls: combo face and list, link tail, page button arrow zone, tray menu,
// and the sync page's controls.
#include <QAbstractItemView>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "gui/widgets/color_combobox.h"
#include "gui/widgets/diy_menu.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/link_button.h"
#include "gui/widgets/png_resources.h"
#include "gui/widgets/setting_button.h"
#include "gui/widgets/z_controls.h"

namespace {

// Fully opaque and unlike the text, tail and fill colours used below, so a pixel that equals it
// shows that the control painted nothing there.
constexpr QRgb kPageColor = 0xFF336699;

// A parent of one known colour.
class Page : public QWidget {
 public:
  // The default size holds the largest control placed on it: a link at (10, 10) of 280 x 40 ends
  // at x 290, y 50.
  explicit Page(QSize size = {300, 120}) { resize(size); }
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), QColor::fromRgba(kPageColor));
  }
};

// What a control shows: its parent's picture under it with the control painted over it.
QImage Grab(QWidget& widget) {
  // A child is grabbed through its parent, in the parent's coordinates, so places the control
  // leaves unpainted show the page and pixel (0, 0) is still the control's own corner. A top-level
  // widget such as the tray menu has nothing under it and is grabbed directly.
  QWidget* parent = widget.parentWidget();
  const QPixmap pixmap = parent != nullptr && !widget.isWindow()
                             ? parent->grab(widget.geometry())
                             : widget.grab();
  return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A page-coloured image of that size with the pictures drawn at their places.
QImage Compose(QSize size, std::initializer_list<std::pair<QPoint, int>> pictures) {
  // Uses the format that Grab converts to, because images of different formats do not compare
  // equal even when their pixels look the same.
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor::fromRgba(kPageColor));
  QPainter painter(&image);
  for (const auto& [at, id] : pictures) painter.drawImage(at, LoadPngResource(id));
  return image;
}

// Counts exact matches only, so antialiased edges of glyphs are left out and callers ask for a
// minimum rather than an exact count of text pixels. A null area stands for the whole image; any
// other area must lie inside the image. Since bottom() and right() are inclusive, {112, 0, 9, 19}
// covers x 112 to 120.
int CountColour(const QImage& image, QRgb colour, QRect area = {}) {
  if (area.isNull()) area = image.rect();
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.pixel(x, y) == colour) ++count;
  return count;
}

// Full blocks: every pixel of their glyph box has the text colour.
const QString kBlocks(4, QChar(0x2588));

// Other tests build their expected images and probe positions from these sizes, so a replaced
// picture fails here first, with its id in the message.
TEST(ControlsTest, PicturesAreCompiledInAtTheirSizes) {
  const struct { int id; QSize size; } cases[] = {
      {224, {122, 20}}, {225, {9, 6}},   {401, {14, 15}}, {402, {14, 15}}, {280, {16, 15}},
      {281, {14, 15}},  {282, {16, 13}}, {283, {16, 15}}, {284, {16, 15}}, {285, {15, 15}},
      {286, {15, 15}},  {287, {15, 10}}, {322, {15, 15}}, {409, {15, 15}}, {397, {73, 25}},
      {398, {73, 25}},  {393, {36, 18}}, {394, {36, 18}}, {395, {15, 15}}, {396, {15, 15}}};
  for (const auto& c : cases) EXPECT_EQ(LoadPngResource(c.id).size(), c.size) << c.id;
}

// --- drop-down list -------------------------------------------------------------------------

TEST(ColorComboboxTest, FaceShowsTheCurrentItemsTextOnlyWithASelection) {
  // 121 x 19: the face is stretched over 122 x 20, its own size, so the picture is exact.
  Page page;
  CColorCombobox combo(&page);
  combo.SetTextColor(0xFF0000FF);
  combo.setGeometry(10, 10, 121, 19);
  combo.InsertItem(-1, kBlocks);
  combo.InsertItem(-1, "second");
  // Cleared after the inserts, because a QComboBox can select an item by itself when the first one
  // is added to an empty list.
  combo.setCurrentIndex(-1);
  page.show();
  // The arrow (9 x 6) sits 6 from the right and centred, one lower, in that 122 x 20 area.
  const QImage face = Compose({121, 19}, {{{0, 0}, 224}, {{122 - 9 - 6, (14 >> 1) + 1}, 225}});
  // The arrow lands at (107, 8): 122 - 9 - 6 across and (20 - 6) / 2 + 1 down. The whole face is
  // compared, so any trace of the two items' texts would fail this too.
  EXPECT_EQ(Grab(combo), face);

  // Selecting the item of full blocks gives the face text in a colour that is easy to count.
  combo.setCurrentIndex(0);
  const QImage selected = Grab(combo);
  EXPECT_GT(CountColour(selected, 0xFF0000FF), 20);
  // The text stays left of the arrow's width from the right edge.
  EXPECT_EQ(CountColour(selected, 0xFF0000FF, {121 - 9, 0, 9, 19}), 0);
}

TEST(ColorComboboxTest, FaceShowsTheTextOfTheItemAtTheCurrentIndexAfterInsertsInBetween) {
  Page page;
  CColorCombobox combo(&page);
  combo.SetTextColor(0xFF0000FF);
  combo.setGeometry(10, 10, 121, 19);
  // The result is the index the item really got. -1 appends, so "abc" gets 0; inserting at 0
  // pushes it to 1; and 7, past the end of two items, is cut down to 2. The face must therefore
  // look its text up by list position, not by the order in which items were added.
  EXPECT_EQ(combo.InsertItem(-1, "abc"), 0);
  EXPECT_EQ(combo.InsertItem(0, kBlocks), 0);  // now first in the list
  EXPECT_EQ(combo.InsertItem(7, "end"), 2);
  combo.setCurrentIndex(0);
  page.show();
  // The blocks fill their glyph boxes: far more text-coloured pixels than "abc" gives.
  EXPECT_GT(CountColour(Grab(combo), 0xFF0000FF), 100);
}

TEST(ColorComboboxTest, OpenListPaintsTheItemUnderTheMouseInTheAccentColour) {
  Page page;
  CColorCombobox combo(&page);
  combo.setGeometry(10, 10, 121, 19);
  for (const char* text : {"one", "two", "three"}) combo.InsertItem(-1, text);
  combo.setCurrentIndex(0);
  page.show();
  EXPECT_EQ(combo.HotItem(), CColorCombobox::kNoHotItem);
  combo.showPopup();
  QAbstractItemView& view = *combo.view();
  // Rows have their final geometry, and mouse moves reach the list, only once its window is on the
  // screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.window()));
  auto row = [&](int i) { return view.visualRect(combo.model()->index(i, 0)); };
  // Row 18 is the last row of the 19-pixel-high control, so the list may start there at the
  // earliest.
  EXPECT_GE(view.window()->geometry().top(), combo.mapToGlobal(QPoint(0, 18)).y())
      << "the list drops below the control";
  EXPECT_EQ(row(1).height(), CColorCombobox::kItemHeight);

  // Moving from row 1 to row 2 also shows that the row left behind returns to the normal colour,
  // as each pass checks all three rows.
  for (const int hot : {1, 2}) {
    QTest::mouseMove(view.viewport(), row(hot).center());
    // The move may be handled a little later, so the list is grabbed only after the hot item has
    // changed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return combo.HotItem() == hot; }));
    const QImage list = Grab(*view.viewport());
    for (int i = 0; i < 3; ++i) {
      // The right end of each row holds no text: only the item's colour.
      const QPoint probe(row(i).right() - 2, row(i).center().y());
      EXPECT_EQ(list.pixel(probe),
                i == hot ? CColorCombobox::kHotItemColor : CColorCombobox::kItemColor)
          << "row " << i << ", hot " << hot;
    }
  }
  // The keys move the list's current row, not the highlight: that stays with the mouse.
  QTest::keyClick(&view, Qt::Key_Up);
  // Up moves the current row from 2, where the mouse had left it, to 1. Without this check the
  // colours below could pass simply because the key had done nothing.
  ASSERT_EQ(view.currentIndex().row(), 1);
  const QImage list = Grab(*view.viewport());
  EXPECT_EQ(list.pixel(row(1).right() - 2, row(1).center().y()), CColorCombobox::kItemColor);
  EXPECT_EQ(list.pixel(row(2).right() - 2, row(2).center().y()), CColorCombobox::kHotItemColor);
  combo.hidePopup();
}

// --- link -----------------------------------------------------------------------------------

TEST(LinkButtonCtrlTest, TailIsDrawnInTheLinkColourAfterTheText) {
  Page page;
  CLinkButtonCtrl link(&page);
  link.SetTextColor(0xFF00FF00);
  link.setText(kBlocks);
  link.SetTail(kBlocks);
  link.setGeometry(10, 10, 280, 40);
  page.show();
  // Measures the text without its tail; the tail is expected to begin 2 pixels after that width.
  const QSize text = CLinkButtonCtrl::MeasureText(link);
  const QImage image = Grab(link);
  const QRect head(0, 0, text.width() + 2, text.height());
  // Ends 4 rows above the bottom of the text box, which leaves out the rows an underline would
  // touch, so only the tail's glyphs are counted.
  const QRect tail(text.width() + 2, 0, text.width(), text.height() - 4);
  // More than four full rows of the text's width must be coloured; a thin line alone could not
  // reach that, only the filled blocks can.
  EXPECT_GT(CountColour(image, 0xFF00FF00, head), text.width() * 4);
  EXPECT_EQ(CountColour(image, CLinkButtonCtrl::kTailColor, head), 0);
  EXPECT_GT(CountColour(image, CLinkButtonCtrl::kTailColor, tail), text.width() * 4);
  EXPECT_EQ(CountColour(image, 0xFF00FF00, tail), 0);
}

TEST(LinkButtonCtrlTest, TailIsUnderlinedWithTheUnderlineFlag) {
  // A tail of blanks shows the underline alone: a 1.5-pixel line whose centre lies 2.5 above
  // the bottom of the text box, so the row 3 above the bottom is fully covered, from 3 after
  // the text to the tail's end, and the bottom row is untouched.
  for (const bool underline : {true, false}) {
    Page page;
    CLinkButtonCtrl link(&page);
    link.setText("Vardel");
    link.SetTail("      ");
    link.SetUnderline(underline);
    link.setGeometry(10, 10, 280, 40);
    page.show();
    const int tw = CLinkButtonCtrl::MeasureText(link).width();
    // Text and tail are measured as one string, since the tail's blanks count towards the width at
    // which the underline must end.
    const QSizeF full = QFontMetricsF(link.font()).size(0, "Vardel      ");
    const int fw = int(full.width());
    const int fh = int(full.height());
    const QImage image = Grab(link);
    // The underline covers the columns from tw + 3 up to and including fw + 1. With tw = 40 and fw
    // = 60 the run is 62 - 43 = 19 columns, 43 to 61, and column 62 shows the page again.
    const int run = fw + 2 - (tw + 3);
    // Guards the counts below, which would hold for an empty run whether or not a line was drawn.
    ASSERT_GT(run, 10);
    EXPECT_EQ(CountColour(image, CLinkButtonCtrl::kTailColor, {tw + 3, fh - 3, run, 1}),
              underline ? run : 0);
    EXPECT_EQ(CountColour(image, kPageColor, {tw + 3, fh - 1, run, 1}), run);
    EXPECT_NE(image.pixel(tw + 2, fh - 3), CLinkButtonCtrl::kTailColor) << "starts after the text";
    EXPECT_EQ(image.pixel(fw + 2, fh - 3), kPageColor) << "and ends with the tail";
  }
}

TEST(LinkButtonCtrlTest, FillFrameAndCursor) {
  Page page;
  CLinkButtonCtrl link(&page);
  link.setText("link");
  link.SetTextColor(0xFF000000);
  link.SetFill(true);
  link.SetFillColor(0xFFFF0000);
  link.SetFrame(true);
  link.SetFrameColor(0xFF0000FF);
  link.setGeometry(10, 10, 200, 40);
  page.show();
  EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
  const QSize size = CLinkButtonCtrl::MeasureText(link);  // no tail: the whole text
  // The box follows the measured text, not the 200 x 40 control: its last column is 4 past the
  // text width and its last row is the text's last row.
  const int right = size.width() + 4;
  const int bottom = size.height() - 1;
  const QImage image = Grab(link);
  EXPECT_EQ(image.pixel(0, bottom / 2), 0xFF0000FFu) << "frame";
  EXPECT_EQ(image.pixel(right, bottom / 2), 0xFF0000FFu);
  EXPECT_EQ(image.pixel(right / 2, bottom), 0xFF0000FFu);
  // The row just under the top frame line carries the highlight, so the fill is probed near the
  // bottom left corner instead.
  EXPECT_EQ(image.pixel(right / 2, 1), CLinkButtonCtrl::kFrameHighlight);
  EXPECT_EQ(image.pixel(1, bottom - 1), 0xFFFF0000u) << "fill";
  EXPECT_EQ(image.pixel(right + 1, bottom / 2), kPageColor) << "nothing beyond the box";
  link.SetHandCursor(false);
  EXPECT_EQ(link.cursor().shape(), Qt::ArrowCursor);
}

// The measure must use the font set last, not the one in place when the text was given. Doubling
// the pixel size need not double the width exactly, so only one and a half times is asked for.
TEST(LinkButtonCtrlTest, MeasuresStaticTextInItsFont) {
  CDiyStatic text;
  text.SetText("Vardel");
  QFont font = text.font();
  font.setPixelSize(12);
  text.SetFont(font);
  const QSize small = CLinkButtonCtrl::MeasureText(text);
  font.setPixelSize(24);
  text.SetFont(font);
  const QSize large = CLinkButtonCtrl::MeasureText(text);
  EXPECT_GT(small.width(), 0);
  EXPECT_GT(large.width(), small.width() * 3 / 2);
  EXPECT_GT(large.height(), small.height());
}

// --- page button ----------------------------------------------------------------------------

TEST(SettingButtonTest, ArrowShowsOnlyWithinThirtyPixelsOfItsEdge) {
  // Right: zone x >= W - 30. Left: zone x < 30.
  const struct { bool left; int x; bool arrow; } cases[] = {
      {false, 119, false}, {false, 120, true}, {false, 149, true}, {false, 60, false},
      {true, 29, true},    {true, 0, true},    {true, 30, false}};
  // With a width of 150 the right zone starts at 150 - 30 = 120, so 119 is outside and 120 inside;
  // on the left, 29 is inside and 30 outside.
  for (const auto& c : cases) {
    Page page;
    CSettingButton button(&page);
    button.SetSelected(true);
    button.SetArrows(true, c.left);
    button.setGeometry(20, 20, 150, 40);
    page.show();
    // Taken before the mouse enters, so it holds the selected fill without an arrow and serves as
    // the base of the expected picture.
    const QImage away = Grab(button);
    QTest::mouseMove(&button, {c.x, 20});
    ASSERT_TRUE(QTest::qWaitFor([&] { return button.underMouse(); }));
    const QImage image = Grab(button);
    EXPECT_EQ(button.OverArrowZone(), c.arrow) << c.x;
    // Where the arrow goes: the fill alone, or the fill with the arrow picture.
    const int id = c.left ? 401 : 402;
    // The 14 x 15 arrow sits 2 pixels from its edge and is centred in the height: x is 2 or 134,
    // and y is (40 - 15) >> 1 = 12.
    const QRect spot(c.left ? 2 : 150 - 14 - 2, (40 - 15) >> 1, 14, 15);
    // Comparing the spot exactly also shows that hovering leaves the fill unchanged, and that no
    // arrow appears while the mouse is over the rest of the button.
    QImage expected = away.copy(spot);
    // The temporary painter ends with this statement, so the drawing is finished before the image
    // is compared.
    if (c.arrow) QPainter(&expected).drawImage(0, 0, LoadPngResource(id));
    EXPECT_EQ(image.copy(spot), expected) << "left " << c.left << " x " << c.x;
  }
}

TEST(SettingButtonTest, SelectedFillAndTextColourByMouse) {
  Page page;
  CSettingButton button(&page);
  button.SetText(kBlocks);
  button.SetArrows(true, false);
  button.setGeometry(20, 20, 150, 40);
  page.show();
  const QImage away = Grab(button);
  EXPECT_EQ(away.pixel(1, 1), kPageColor) << "no background picture: the page shows";
  EXPECT_GT(CountColour(away, CSettingButton::kOtherTextColor), 50);
  button.SetSelected(true);
  EXPECT_EQ(Grab(button).pixel(1, 1), CSettingButton::kSelectedFill);

  // x 10 is over the button but outside the right arrow zone, which starts at 120. Only there does
  // the text take its hover colour; over the zone it goes back to the colour it has with the mouse
  // away.
  QTest::mouseMove(&button, {10, 20});
  ASSERT_TRUE(QTest::qWaitFor([&] { return button.underMouse(); }));
  const QImage over = Grab(button);
  EXPECT_GT(CountColour(over, CSettingButton::kTextColor), 50);
  EXPECT_EQ(CountColour(over, CSettingButton::kOtherTextColor), 0);
  QTest::mouseMove(&button, {140, 20});  // the arrow zone
  ASSERT_TRUE(QTest::qWaitFor([&] { return button.OverArrowZone(); }));
  const QImage zone = Grab(button);
  EXPECT_GT(CountColour(zone, CSettingButton::kOtherTextColor), 50);
  EXPECT_EQ(CountColour(zone, CSettingButton::kTextColor), 0);
}

// --- tray menu ------------------------------------------------------------------------------

struct TrayMenu {
  CDiyMenu menu;
  QAction* open;
  QAction* phone;
  QAction* exit;
  QMenu* help;
  // The order of these calls fixes the positions that the tests use: open 0, separator 1, phone 2,
  // help 3, download 4, exit 5. An item added in between would shift the by-position calls and
  // Separator().
  TrayMenu() {
    open = menu.AddItem(32810, kBlocks);
    menu.addSeparator();
    phone = menu.AddItem(32816, "phone");
    phone->setEnabled(false);
    help = menu.AddPopup(1, "help");
    menu.AddItem(32817, "download");
    exit = menu.AddItem(32787, "exit");
    // Added with the plain QMenu call, so its command number has to be stored as the action's data
    // by hand.
    help->addAction("about")->setData(32806);
  }
  QAction* Separator() const { return menu.actions()[1]; }
  // The menu's picture of one item.
  QImage Item(const QImage& image, const QAction* action) const {
    // The image must be a grab of the whole menu, because actionGeometry() is in the menu's
    // coordinates. The cast is there only because that function takes a non-const pointer.
    return image.copy(menu.actionGeometry(const_cast<QAction*>(action)));
  }
};

TEST(DiyMenuTest, ItemsAre130By27AndSeparatorsOneLine) {
  TrayMenu tray;
  tray.menu.popup({0, 0});
  // The menu is laid out and shown before item geometry is read or painted items are compared.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tray.menu));
  EXPECT_EQ(tray.menu.actionGeometry(tray.open).size(), QSize(130, 27));
  EXPECT_EQ(tray.menu.actionGeometry(tray.exit).size(), QSize(130, 27));
  EXPECT_EQ(tray.menu.actionGeometry(tray.Separator()).size(), QSize(130, 1));
  const QImage image = Grab(tray.menu);
  const QImage line = tray.Item(image, tray.Separator());
  // The separator leaves the 27-pixel icon column unbroken, so the line starts at x 27 and runs to
  // 129.
  for (int x = 0; x < 130; ++x)
    EXPECT_EQ(line.pixel(x, 0), x < 27 ? CDiyMenu::kIconColumnColor : CDiyMenu::kSeparatorColor)
        << x;
}

// An icon of 0 means that the command has none. The online flag is tried both ways for 32816,
// which changes from 280 to 285.
TEST(DiyMenuTest, IconsByCommand) {
  const struct { unsigned id; bool online; int icon; } cases[] = {
      {32810, false, 287}, {32788, false, 282}, {32853, false, 409}, {32816, true, 285},
      {32816, false, 280}, {32784, false, 286}, {32848, false, 284}, {32806, false, 283},
      {32787, false, 281}, {32827, false, 322}, {32846, false, 0},   {32817, false, 0},
      {32786, false, 0},   {32822, false, 0},   {0, false, 0}};
  for (const auto& c : cases) EXPECT_EQ(CDiyMenu::IconId(c.id, c.online), c.icon) << c.id;
}

TEST(DiyMenuTest, ItemShowsItsIconCentredInTheIconColumnAndSelectedColours) {
  TrayMenu tray;
  tray.menu.popup({0, 0});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tray.menu));
  const struct { QAction* action; bool online; int icon; } cases[] = {
      {tray.exit, false, 281}, {tray.phone, false, 280}, {tray.phone, true, 285}};
  for (const auto& c : cases) {
    // Set before each grab, so the phone item is seen with both icons in the same open menu. It is
    // disabled here, and its icon is still expected unchanged.
    tray.menu.SetMobileOnline(c.online);
    const QImage item = tray.Item(Grab(tray.menu), c.action);
    const QImage icon = LoadPngResource(c.icon);
    QImage column(27, 27, QImage::Format_ARGB32_Premultiplied);
    column.fill(QColor::fromRgba(CDiyMenu::kIconColumnColor));
    // Odd remainders round down: the 14 x 15 icon 281 goes to (6, 6) and the 16 x 15 icon 280 to
    // (5, 6).
    QPainter(&column).drawImage((27 - icon.width()) / 2, (27 - icon.height()) / 2, icon);
    EXPECT_EQ(item.copy(0, 0, 27, 27), column) << c.icon;
    EXPECT_EQ(item.pixel(129, 0), CDiyMenu::kTextColumnColor);
  }
  // Selects the item without moving the mouse. The check on the open item then shows that the
  // selected colours stay with the active item alone.
  tray.menu.setActiveAction(tray.exit);
  const QImage selected = tray.Item(Grab(tray.menu), tray.exit);
  EXPECT_EQ(selected.pixel(0, 0), CDiyMenu::kSelectedIconColumnColor);
  EXPECT_EQ(selected.pixel(129, 0), CDiyMenu::kSelectedTextColumnColor);
  EXPECT_EQ(tray.Item(Grab(tray.menu), tray.open).pixel(129, 0), CDiyMenu::kTextColumnColor);
}

// In ModifyItem the third argument picks the item, as a position with MF_BYPOSITION and as a
// command otherwise, while the first is the command given to it. A call also sets the enabled
// state: with MF_DISABLED the phone item stays grey, and without it the item becomes enabled.
TEST(DiyMenuTest, TextsByCommandAndDisabledGrey) {
  TrayMenu tray;
  tray.menu.popup({0, 0});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tray.menu));
  const QRect text_column(27, 0, 103, 27);
  EXPECT_GT(CountColour(tray.Item(Grab(tray.menu), tray.open), CDiyMenu::kTextColor, text_column),
            50);
  // The phone item is disabled: its text is grey, by position or by command.
  EXPECT_TRUE(tray.menu.ModifyItem(32816, MF_OWNERDRAW | MF_DISABLED, 32816, kBlocks));
  const QImage phone = tray.Item(Grab(tray.menu), tray.phone);
  EXPECT_GT(CountColour(phone, CDiyMenu::kDisabledTextColor, text_column), 50);
  EXPECT_EQ(CountColour(phone, CDiyMenu::kTextColor, text_column), 0);
  EXPECT_EQ(tray.menu.ItemText(32816), kBlocks);

  // Position 2 is the phone item. It keeps command 32816, so ItemText still finds it by that
  // number.
  EXPECT_TRUE(tray.menu.ModifyItem(32816, MF_BYPOSITION | MF_OWNERDRAW, 2, "online"));
  EXPECT_TRUE(tray.phone->isEnabled());
  EXPECT_EQ(tray.menu.ItemText(32816), "online");
  EXPECT_TRUE(tray.menu.ModifyItem(32806, MF_OWNERDRAW, 32806, "about"))  // in the pop-up
      << "found in the pop-up";
  EXPECT_EQ(tray.menu.ItemText(32806), "about");
  // Neither position 99 in a menu of six items nor the unused command 4242 names an item, so the
  // call reports failure.
  EXPECT_FALSE(tray.menu.ModifyItem(1, MF_BYPOSITION, 99, "none"));
  EXPECT_FALSE(tray.menu.ModifyItem(1, MF_BYCOMMAND, 4242, "none"));
  EXPECT_TRUE(tray.menu.ModifyItem(0, MF_BYPOSITION | MF_SEPARATOR, 1, QString()));
  EXPECT_TRUE(tray.Separator()->isSeparator());
  // The pop-up item keeps its pop-up.
  EXPECT_TRUE(tray.menu.ModifyItem(1, MF_BYPOSITION | MF_POPUP, 3, "help"));
  EXPECT_EQ(tray.menu.actions()[3]->menu(), tray.help);
}

// Actions are triggered directly, with no menu on the screen. The pop-up's item must be reported
// by the outer menu's signal, and exactly once, as the count of 2 requires.
TEST(DiyMenuTest, ChosenCommandReachesTheOwner) {
  TrayMenu tray;
  QSignalSpy spy(&tray.menu, &CDiyMenu::Command);
  tray.exit->trigger();
  tray.help->actions()[0]->trigger();
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(spy[0][0].toUInt(), 32787u);
  EXPECT_EQ(spy[1][0].toUInt(), 32806u);
}

// --- sync page controls ---------------------------------------------------------------------

TEST(ZButtonTest, PressedPictureOnlyWhileHeldInside) {
  Page page;
  z::CZButton button(&page);
  // The second picture is the pressed one and the fourth the disabled one. The rest share 398, so
  // a change to 397 can only come from pressing.
  button.SetImages(398, 397, 398, 398);
  button.setGeometry(10, 10, 73, 25);
  page.show();
  const QImage normal = Compose({73, 25}, {{{0, 0}, 398}});
  const QImage pressed = Compose({73, 25}, {{{0, 0}, 397}});
  // If the two pictures were equal, the comparisons below could not tell the states apart.
  ASSERT_NE(normal, pressed);
  EXPECT_EQ(Grab(button), normal);
  QTest::mouseMove(&button, {30, 12});
  ASSERT_TRUE(QTest::qWaitFor([&] { return button.underMouse(); }));
  EXPECT_EQ(Grab(button), normal) << "hover picture";
  QTest::mousePress(&button, Qt::LeftButton, {}, {30, 12});
  EXPECT_EQ(Grab(button), pressed);
  // x 100 lies beyond the 73-pixel width and the button is not released, so the press goes on
  // while the normal picture returns. The grab is repeated until it matches, as the move may be
  // handled later.
  QTest::mouseMove(&button, {100, 12});  // held, outside
  EXPECT_TRUE(QTest::qWaitFor([&] { return Grab(button) == normal; }));
  QTest::mouseMove(&button, {30, 12});  // held, back inside
  EXPECT_TRUE(QTest::qWaitFor([&] { return Grab(button) == pressed; }));
  QTest::mouseRelease(&button, Qt::LeftButton, {}, {30, 12});
  EXPECT_EQ(Grab(button), normal);
}

TEST(ZButtonTest, DisabledTextIsGreyAndMissingPictureDrawsNothing) {
  Page page;
  z::CZButton button(&page);
  button.SetImages(398, 397, 398, 398);
  button.SetTextColor(0xFF0000FF);
  button.setText(kBlocks);
  button.setGeometry(10, 10, 73, 25);
  page.show();
  EXPECT_GT(CountColour(Grab(button), 0xFF0000FF), 50);
  button.setEnabled(false);
  const QImage disabled = Grab(button);
  EXPECT_EQ(CountColour(disabled, 0xFF0000FF), 0);
  EXPECT_GT(CountColour(disabled, z::CZButton::kDisabledTextColor), 50);
  // With no disabled picture, the text is left out as well: the result must be the bare page
  // although the blocks are still set.
  button.SetImages(398, 397, 398, 99999);
  EXPECT_EQ(Grab(button), Compose({73, 25}, {}));
}

TEST(ZRadioButtonTest, CheckedPictureAndTextOverTheBackground) {
  // No unchecked picture: unchecked shows only the page and the text.
  Page page;
  z::CZRadioButton radio(&page);
  // Id 0 stands for no picture, here for the unchecked state.
  radio.SetImages(395, 0);
  radio.setGeometry(10, 10, 120, 18);
  page.show();
  EXPECT_EQ(Grab(radio), Compose({120, 18}, {})) << "the text colour starts transparent";
  radio.SetTextColor(0xFF00FF00);
  radio.setText(kBlocks);
  const QImage unchecked = Grab(radio);
  // The picture's 15 columns stay free of text even when nothing is drawn in them, so the text
  // begins at the same place in both states.
  EXPECT_EQ(unchecked.copy(0, 0, 15, 18), Compose({15, 18}, {}));
  EXPECT_GT(CountColour(unchecked, 0xFF00FF00, {16, 0, 104, 18}), 50);
  radio.setChecked(true);
  const QImage checked = Grab(radio);
  EXPECT_EQ(checked.copy(0, 0, 15, 15), Compose({15, 15}, {{{0, 0}, 395}}));
  // Checking the button must neither move nor recolour the text.
  EXPECT_EQ(checked.copy(16, 0, 104, 18), unchecked.copy(16, 0, 104, 18));
}

TEST(ZRadioButtonTest, RadiosOfOneParentExcludeEachOtherAndShareTheirPictures) {
  Page page;
  z::CZRadioButton first(&page);
  z::CZRadioButton second(&page);
  QImage checked;
  z::LoadPngResource(checked, 395);
  QImage unchecked;
  z::LoadPngResource(unchecked, 396);
  // Both radios get the same loaded images, so each must pick by its own state and leave the
  // shared pictures unchanged.
  first.SetImages(checked, unchecked);
  second.SetImages(checked, unchecked);
  first.setGeometry(0, 0, 60, 18);
  second.setGeometry(0, 20, 60, 18);
  page.show();
  QTest::mouseClick(&first, Qt::LeftButton, {}, {5, 5});
  // The second click has to uncheck the first radio without any call to it; their common parent is
  // what groups them.
  QTest::mouseClick(&second, Qt::LeftButton, {}, {5, 5});
  EXPECT_FALSE(first.isChecked());
  EXPECT_TRUE(second.isChecked());
  EXPECT_EQ(Grab(first).copy(0, 0, 15, 15), Compose({15, 15}, {{{0, 0}, 396}}));
  EXPECT_EQ(Grab(second).copy(0, 0, 15, 15), Compose({15, 15}, {{{0, 0}, 395}}));
}

TEST(ZToggleButtonTest, ShowsThePictureOfItsStateAndNoText) {
  Page page;
  z::CZToggleButton toggle(&page);
  // The checked picture comes first: the button starts unchecked with 393, and one click brings
  // 394. Whole images are compared, so any pixel of the text that was set would fail.
  toggle.SetImages(394, 393);
  toggle.setText(kBlocks);
  toggle.setGeometry(10, 10, 36, 18);
  page.show();
  EXPECT_EQ(Grab(toggle), Compose({36, 18}, {{{0, 0}, 393}}));
  QTest::mouseClick(&toggle, Qt::LeftButton, {}, {5, 5});
  EXPECT_EQ(Grab(toggle), Compose({36, 18}, {{{0, 0}, 394}}));
}

TEST(ZStaticTest, DrawsItsTextMemberNotItsWindowText) {
  Page page;
  z::CZStatic text(&page);
  text.setGeometry(10, 10, 120, 20);
  // The title is set first and must leave the page bare; only SetText makes the control draw, in
  // black by default and with no background of its own.
  text.setWindowTitle(kBlocks);
  page.show();
  EXPECT_EQ(Grab(text), Compose({120, 20}, {}));
  text.SetText(kBlocks);
  const QImage image = Grab(text);
  EXPECT_GT(CountColour(image, 0xFF000000), 50);
  EXPECT_EQ(image.pixel(119, 19), kPageColor);
}

TEST(ZLoadPngResourceTest, ClearsTheImageWhenThePictureIsMissing) {
  QImage image;
  // A picture is loaded first so that the second call has something to clear; a failed load must
  // not leave the old picture behind.
  z::LoadPngResource(image, 397);
  EXPECT_EQ(image.size(), QSize(73, 25));
  z::LoadPngResource(image, 99999);
  EXPECT_TRUE(image.isNull());
}

}  // namespace
