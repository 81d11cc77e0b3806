/*
 * Tests the functions that keep folders as rows of a two-column model, the header that paints
 * itself from a strip picture, and the list that holds both. The row functions take a bare model
 * and are checked by return code and row number; the widgets are shown, grabbed and compared with
 * a picture painted here or searched for single colours. Columns and sizes are set before a widget
 * is shown, and the header needs its strip before it paints at all. The program path is shared
 * state, changed through a small guard object.
 */
#include "gui/widgets/folder_list.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "gui/app/vd_util.h"
#include "gui/widgets/png_resources.h"
#include "tests/support/temp_dir.h"

namespace {

// The fixed format matters because QImage counts two pictures of different formats as unequal,
// whatever their pixels.
QImage Grab(QWidget& widget) {
  return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A list as the windows make it: two columns, rows of 25 pixels.
struct List {
  explicit List(int width = 300, int height = 200) {
    list.InsertColumn(0, "Folder", 0, 100);
    list.InsertColumn(1, "Path", 0, 150);
    list.ApplyItemHeight();
    list.resize(width, height);
  }
  // The list owns this model, so the reference is good only as long as the List lives.
  QAbstractItemModel& Model() { return *list.model(); }
  CVDListCtrl list;
};

// The installation points into a temporary tree while the object lives.
class InstallTree {
 public:
  // The path names a program file that is not created. The folder above "bin" is what counts as
  // the installation, as the cases with the tree's own path show.
  InstallTree() {
    std::filesystem::create_directories(dir_ / "bin");
    CVDUtil::SetProgramPath(dir_ / "bin/Vardel");
  }
  // Runs before `dir_` is destroyed, so the program path stops pointing into the tree while the
  // tree still exists.
  ~InstallTree() { CVDUtil::SetProgramPath(""); }
  const TempDir& Dir() const { return dir_; }

 private:
  TempDir dir_;
};

TEST(FolderRowsTest, AddFindAndRemoveOnAnyTwoColumnModel) {
  // The second maker returns null, which tells the loop to use the model of the fresh list; the
  // same steps must give the same results on both.
  const std::function<std::unique_ptr<QAbstractItemModel>(List&)> models[] = {
      [](List&) { return std::unique_ptr<QAbstractItemModel>(new QStandardItemModel(0, 2)); },
      [](List&) { return std::unique_ptr<QAbstractItemModel>(); },  // the list's own
  };
  for (const auto& make : models) {
    List list;
    std::unique_ptr<QAbstractItemModel> own = make(list);
    QAbstractItemModel& model = own ? *own : list.Model();
    // The return codes are 1 for done, -1 for a folder already there (or, when finding and
    // removing, not there) and -2 for one refused as a system folder.
    EXPECT_EQ(AddFolderRow("/home/u/a", model), 1);
    EXPECT_EQ(AddFolderRow("/home/u/b/", model), 1);
    EXPECT_EQ(AddFolderRow("/home/u/a", model), -1);
    EXPECT_EQ(model.rowCount(), 2);
    // Paths differing only in case are different folders.
    EXPECT_EQ(FindFolderRow("/home/u/A", model), -1);
    // Inserting at 0 pushes the others down, so the order is now A, a, b/, as the three lookups
    // below check.
    EXPECT_EQ(AddFolderRow("/home/u/A", model, 0), 1);
    EXPECT_EQ(FindFolderRow("/home/u/A", model), 0);
    EXPECT_EQ(FindFolderRow("/home/u/a", model), 1);
    EXPECT_EQ(FindFolderRow("/home/u/b/", model), 2);
    // The name column drops the trailing slash while the path column keeps the path as it was
    // given.
    EXPECT_EQ(model.index(2, 0).data().toString().toStdString(), "b");
    EXPECT_EQ(model.index(2, 1).data().toString().toStdString(), "/home/u/b/");
    EXPECT_EQ(AddFolderRow("/usr/share/x", model), -2);
    EXPECT_EQ(AddFolderRow("/home/u/c", model, 99), 1);  // past the end: appended
    EXPECT_EQ(FindFolderRow("/home/u/c", model), 3);

    EXPECT_EQ(RemoveFolderRow("/home/u/a", model), 1);
    EXPECT_EQ(FindFolderRow("/home/u/a", model), -1);
    EXPECT_EQ(RemoveFolderRow("/home/u/a", model), -1);
    // Of A, a, b/ and c the second is gone, so c moves up from row 3 to row 2.
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(FindFolderRow("/home/u/c", model), 2);
  }
}

TEST(FolderRowsTest, SystemFoldersByWholeComponentsAfterSymlinks) {
  // Has to exist before the checks, because its tree counts as a system folder only while the
  // program path points into it.
  InstallTree install;
  const TempDir& tree = install.Dir();
  TempDir home;
  std::filesystem::create_symlink("/etc", home / "to-etc");
  // A link back to its own folder: "to-home/data" resolves to the plain "data" and so stays
  // outside the system folders.
  std::filesystem::create_symlink(home.Path(), home / "to-home");
  std::filesystem::create_symlink(tree / "bin", home / "to-install");
  std::filesystem::create_directories(home / "data");
  // Whole components are compared, so "/usrdata/x" is not under "/usr", nor the tree's path with
  // "-other" under the tree. Links and ".." are resolved first, even when the end of the path does
  // not exist: "to-etc/new/folder" lands in /etc. The root itself counts as outside.
  struct Case {
    std::string path;
    bool outside;
  } cases[] = {
      {"/usr", false},
      {"/usr/x", false},
      {"/usrdata/x", true},
      {"/etc/", false},
      {"/lib64/x", false},
      {"/library/x", true},
      {"/var/lib/x", false},
      {"/proc/1", false},
      {"/", true},
      {"/home/u/../../usr/x", false},
      {home / "to-etc", false},
      {home / "to-etc/new/folder", false},
      {home / "to-home/data", true},
      {home / "data/not/made/yet", true},
      {tree.Path(), false},
      {tree / "conf", false},
      {home / "to-install/x", false},
      {tree.Path() + "-other", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOutsideSystemFolders(QString::fromStdString(c.path)), c.outside) << c.path;
  }
}

TEST(FolderRowsTest, DisplayNames) {
  // The name is the last component once trailing slashes are gone, so "/home/a//" gives "a". A
  // path of slashes alone gives "/", and a name without a slash stays as it is.
  const struct {
    const char* path;
    const char* name;
  } cases[] = {{"/", "/"},          {"//", "/"},   {"/home/a/", "a"}, {"/home/a", "a"},
               {"/home/a//", "a"}, {"/home", "home"}, {"name", "name"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(GetFolderDisplayName(c.path).toStdString(), c.name) << c.path;
}

// The header strip and lines, as the header should paint them: the strip's first 27 rows at
// every x, then the lines of the colours set.
QImage ExpectedHeader(int w, const std::function<void(QPainter&)>& lines = {}) {
  const QImage strip = LoadListPng();
  QImage image(w, CVDHeaderCtrl::kHeaderHeight, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it has to be cleared before it can be compared.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // The strip is one pixel wide and 28 high; its last row falls below the image and is clipped.
  for (int x = 0; x < w; ++x) painter.drawImage(x, 0, strip);
  if (lines) lines(painter);
  return image;
}

TEST(FolderListHeaderTest, StripTilesAndLinesAreDrawnOnlyWhereTheirColourIsSet) {
  ASSERT_EQ(LoadListPng().size(), QSize(1, 28));
  const QRgb c = 0xFF336699;
  const int w = 300, h = CVDHeaderCtrl::kHeaderHeight;
  // Columns 0-99 and 100-249; the dividers lie at x 100 and 250.
  struct Case {
    const char* name;
    // SetLineColors takes the left, divider, right, top and lower colours in this order, and -1
    // leaves a line out, so the first five line cases set one each.
    std::function<void(CVDHeaderCtrl&)> set;
    // Says which pixels the line covers. The left line runs from row 2 to h - 2 and the right one
    // from row 2 to h - 1, so the two differ by a row at the bottom.
    std::function<void(QPainter&)> lines;
  } cases[] = {
      {"none", [](CVDHeaderCtrl&) {}, {}},
      {"left", [&](CVDHeaderCtrl& hd) { hd.SetLineColors(c, -1, -1, -1, -1); },
       [&](QPainter& p) { p.fillRect(0, 2, 1, h - 3, QColor::fromRgba(c)); }},
      {"divider", [&](CVDHeaderCtrl& hd) { hd.SetLineColors(-1, c, -1, -1, -1); },
       [&](QPainter& p) {
         // A divider takes the first pixel after its column: columns of 100 and 150 put them at x
         // 100 and 250.
         p.fillRect(100, 0, 1, h, QColor::fromRgba(c));
         p.fillRect(250, 0, 1, h, QColor::fromRgba(c));
       }},
      {"right", [&](CVDHeaderCtrl& hd) { hd.SetLineColors(-1, -1, c, -1, -1); },
       [&](QPainter& p) { p.fillRect(w - 1, 2, 1, h - 2, QColor::fromRgba(c)); }},
      {"top", [&](CVDHeaderCtrl& hd) { hd.SetLineColors(-1, -1, -1, c, -1); },
       [&](QPainter& p) { p.fillRect(0, 0, w, 1, QColor::fromRgba(c)); }},
      {"lower", [&](CVDHeaderCtrl& hd) { hd.SetLineColors(-1, -1, -1, -1, c); },
       [&](QPainter& p) { p.fillRect(0, h - 2, w, 1, QColor::fromRgba(c)); }},
      {"frame", [&](CVDHeaderCtrl& hd) { hd.SetFrameColor(c); },
       [&](QPainter& p) {
         p.fillRect(0, 0, w, 1, QColor::fromRgba(c));
         // The frame's bottom line is the last row, h - 1, one below the row that the "lower" line
         // takes.
         p.fillRect(0, h - 1, w, 1, QColor::fromRgba(c));
       }},
  };
  for (const Case& cs : cases) {
    CVDListCtrl list;
    list.InsertColumn(0, "", 0, 100);
    list.InsertColumn(1, "", 0, 150);
    list.resize(w + 2, 100);  // the frame lines take one pixel on each side
    list.Header().SetStripImage(LoadListPng());
    cs.set(list.Header());
    list.show();
    // A header of another size would fail each picture comparison without telling why, so the size
    // is asserted first.
    ASSERT_EQ(list.Header().width(), w);
    ASSERT_EQ(list.Header().height(), h);
    EXPECT_EQ(Grab(list.Header()), ExpectedHeader(w, cs.lines)) << cs.name;
  }
}

TEST(FolderListHeaderTest, WithoutStripNothingIsPainted) {
  // Both lists have the same columns, widths and alignment; they differ in texts and colours, the
  // things that must not show without a strip.
  auto make = [](bool decorated) {
    auto list = std::make_unique<CVDListCtrl>();
    list->InsertColumn(0, decorated ? "Folder" : "", 0, 100);
    list->InsertColumn(1, decorated ? "Path" : "", 1, 150);
    if (decorated) {
      list->Header().SetLineColors(0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000);
      list->Header().SetFrameColor(0xFF000000);
      list->Header().SetTextColor(0xFF000000);
    }
    list->resize(302, 100);
    list->show();
    return list;
  };
  auto plain = make(false);
  auto decorated = make(true);
  // Starts at x 1 and is 300 wide to leave out the frame column on either side of the 302 pixel
  // list.
  const QRect header_area(1, 0, 300, CVDHeaderCtrl::kHeaderHeight);
  EXPECT_EQ(Grab(*decorated).copy(header_area), Grab(*plain).copy(header_area));
  decorated->Header().SetStripImage(LoadListPng());
  // The counter-check: once a strip is set the same area no longer matches, so the equality above
  // was not the result of looking at the wrong place.
  EXPECT_NE(Grab(*decorated).copy(header_area), Grab(*plain).copy(header_area));
}

// The span of pixels in a column that differ from the bare strip: where the text lies.
std::pair<int, int> InkSpan(const QImage& image, const QImage& bare) {
  int first = -1, last = -1;
  // `bare` must be at least as large as `image`. One differing pixel settles a column: differences
  // in columns 5, 6 and 9 give {5, 9}, and equal pictures give {-1, -1}.
  for (int x = 0; x < image.width(); ++x)
    for (int y = 0; y < image.height(); ++y)
      if (image.pixel(x, y) != bare.pixel(x, y)) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  return {first, last};
}

TEST(FolderListHeaderTest, TextsAlignedPerColumn) {
  const QString text(3, QChar(0x2588));  // full blocks: ink from the first to the last advance
  const struct {
    // 0 aligns left, 1 right and 2 in the centre; 7 is treated like 2. Alignments() tells this
    // with one character per column, and the first column stays at 0.
    int format;
    char kind;
  } cases[] = {{0, '0'}, {1, '1'}, {2, '2'}, {7, '2'}};
  for (const auto& c : cases) {
    CVDListCtrl list;
    list.InsertColumn(0, "", 0, 60);
    list.InsertColumn(1, text, c.format, 160);
    list.resize(302, 100);
    CVDHeaderCtrl& header = list.Header();
    EXPECT_EQ(header.Alignments(), QString("0") + c.kind);
    header.SetStripImage(LoadListPng());
    header.SetTextColor(0xFF000000);
    list.show();
    const QImage image = Grab(header);
    // The same header without text is the background, so whatever differs belongs to the text.
    const auto [first, last] = InkSpan(image, ExpectedHeader(300));
    const int tw = QFontMetrics(header.font()).horizontalAdvance(text);
    const int l = 60, r = 220;
    constexpr int inset = CVDHeaderCtrl::kTextInset;
    // The second column spans 60 to 220. A text 30 wide starts at 60 + (160 - 30) / 2 = 125 when
    // centred and at 190 less the inset when aligned right.
    const int x =
        c.kind == '0' ? l + inset : c.kind == '1' ? r - tw - inset : l + (r - l - tw) / 2;
    EXPECT_NEAR(first, x, 1) << c.format;
    EXPECT_NEAR(last, x + tw - 1, 1) << c.format;
  }
}

TEST(FolderListHeaderTest, ResizeModes) {
  struct Case {
    // Modes 0 and 5 keep the width and show no resize cursor. Mode 1 follows the mouse down to 10,
    // while mode 2 stops at 30.
    int mode;
    int drag_to;  // from the divider at x 100
    int width;
    bool split_cursor;
  } cases[] = {
      {0, 150, 100, false}, {5, 150, 100, false}, {1, 150, 150, true},
      {1, 10, 10, true},    {2, 10, 30, true},
  };
  for (const Case& c : cases) {
    CVDListCtrl list;
    list.InsertColumn(0, "a", 0, 100);
    list.InsertColumn(1, "b", 0, 100);
    list.resize(302, 100);
    list.Header().SetResizeMode(c.mode);
    list.show();
    QWidget* target = list.Header().viewport();
    const int y = 13;
    // Built by hand as a move with no button held, which is what makes the header choose its
    // cursor. x 99 is the last pixel before the divider.
    QMouseEvent hover(QEvent::MouseMove, QPointF(99, y), target->mapToGlobal(QPointF(99, y)),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &hover);
    EXPECT_EQ(list.Header().cursor().shape() == Qt::SplitHCursor, c.split_cursor) << c.mode;
    QTest::mousePress(target, Qt::LeftButton, {}, QPoint(99, y));
    // The grip is one pixel left of the divider, so the target is shifted by one too: moving from
    // 99 to 149 adds 50 and gives a width of 150.
    QTest::mouseMove(target, QPoint(c.drag_to - 1, y));
    QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(c.drag_to - 1, y));
    EXPECT_EQ(list.Header().sectionSize(0), c.width) << c.mode << " to " << c.drag_to;
  }
}

TEST(FolderListTest, RowsHeightSelectionAlignmentAndFrame) {
  List fixture(302, 150);
  CVDListCtrl& list = fixture.list;
  // Fixed colours make the pixel checks below independent of the desktop's theme.
  QPalette palette = list.palette();
  palette.setColor(QPalette::Base, QColor(0xFFFFFFFF));
  palette.setColor(QPalette::Highlight, QColor(0xFF21B4E5));
  palette.setColor(QPalette::HighlightedText, QColor(0xFFFFFFFF));
  list.setPalette(palette);
  list.SetFrameColor(0xFF336699);
  AddFolderRow("/home/u/one", fixture.Model());
  AddFolderRow("/home/u/two", fixture.Model());
  list.setCurrentItem(list.topLevelItem(1));
  list.show();

  EXPECT_EQ(list.viewport()->geometry().top(), CVDHeaderCtrl::kHeaderHeight);
  // Item rectangles are relative to the viewport, which starts below the header, so the first
  // row's top is 0.
  const QRect row0 = list.visualItemRect(list.topLevelItem(0));
  const QRect row1 = list.visualItemRect(list.topLevelItem(1));
  EXPECT_EQ(row0.height(), CVDListCtrl::kItemHeight);
  EXPECT_EQ(row0.top(), 0);
  EXPECT_EQ(row1.top(), CVDListCtrl::kItemHeight);

  const QImage image = Grab(list);
  // Three pixels into each row in the coordinates of the whole list: 27 + 3 = 30 for the first and
  // 55 for the second.
  const int y0 = CVDHeaderCtrl::kHeaderHeight + 3, y1 = y0 + CVDListCtrl::kItemHeight;
  // Right of each text, inside the path column: the row's background.
  EXPECT_EQ(image.pixel(240, y0), 0xFFFFFFFF);
  EXPECT_EQ(image.pixel(240, y1), 0xFF21B4E5);
  // x 90 lies in the name column, so the selection has to cover the whole row and not just one
  // cell.
  EXPECT_EQ(image.pixel(90, y1), 0xFF21B4E5);
  // Black text on the plain row, none of it in the selected row's colours.
  auto has = [&](int y, QRgb colour) {
    // `y` is three pixels into the row, so subtracting 3 starts the search at its top. x starts at
    // 1 to skip the frame line.
    for (int x = 1; x < 250; ++x)
      for (int dy = 0; dy < CVDListCtrl::kItemHeight; ++dy)
        if (image.pixel(x, y - 3 + dy) == colour) return true;
    return false;
  };
  EXPECT_TRUE(has(y0, 0xFF000000));
  EXPECT_FALSE(has(y1, 0xFF000000));
  // The frame: left, right and bottom edges of the list.
  for (int y : {0, 60, 149}) {
    // y 0 lies beside the header and 149 is the last row, so the side lines must run the full
    // height of the list.
    EXPECT_EQ(image.pixel(0, y), 0xFF336699) << y;
    EXPECT_EQ(image.pixel(301, y), 0xFF336699) << y;
  }
  for (int x : {0, 150, 301}) EXPECT_EQ(image.pixel(x, 149), 0xFF336699) << x;
}

}  // namespace

namespace {

// The tooltip the list shows when the pointer rests on a cell; empty for none.
QString TipAt(CVDListCtrl& list, int row, int column) {
  // The cell's rectangle is in viewport coordinates, so the event has to go to the viewport and
  // not to the list itself.
  const QRect cell = list.visualRect(list.model()->index(row, column));
  QHelpEvent event(QEvent::ToolTip, cell.center(), list.viewport()->mapToGlobal(cell.center()));
  QApplication::sendEvent(list.viewport(), &event);
  // The tooltip belongs to the whole application, so one left over from an earlier call would be
  // reported here as well.
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

}  // namespace

// A path wider than its column keeps both ends with an ellipsis between them, a name is cut
// at its end; a cut cell tells its whole text as tooltip, a whole one tells nothing.
TEST(FolderListTest, TextsTooWideAreShortenedAndTellTheWholeTextAsTooltip) {
  CVDListCtrl list;
  list.InsertColumn(0, "Folder", 0, 60);
  list.InsertColumn(1, "Path", 0, 150);
  // Set for the path column alone; the name column keeps its default and is cut at the end.
  list.SetColumnElide(1, Qt::ElideMiddle);
  list.ApplyItemHeight();
  list.resize(214, 120);
  const QString long_path = "/home/user/Pictures/Summer holidays at the lake";
  // -1 appends, so the long path is row 0 and the short one row 1, the numbers used below.
  AddFolderRow(long_path, *list.model(), -1);
  AddFolderRow("/srv/a", *list.model(), -1);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

  const QFontMetrics metrics(list.font());
  const QString path = list.ShownText(list.model()->index(0, 1));
  EXPECT_TRUE(path.startsWith("/home/") && path.endsWith("lake")) << path.toStdString();
  EXPECT_TRUE(path.contains(QChar(0x2026)));
  // The inset is kept on both sides, so a shortened text may fill the column's 150 pixels less two
  // insets.
  EXPECT_LE(metrics.horizontalAdvance(path), 150 - 2 * CVDHeaderCtrl::kTextInset);
  const QString name = list.ShownText(list.model()->index(0, 0));
  EXPECT_TRUE(name.startsWith("Sum") && name.endsWith(QChar(0x2026))) << name.toStdString();
  EXPECT_EQ(list.ShownText(list.model()->index(1, 1)), "/srv/a");

  // The whole cell first: a tooltip once shown takes a moment to go.
  EXPECT_EQ(TipAt(list, 1, 1).toStdString(), "");
  EXPECT_EQ(TipAt(list, 0, 1).toStdString(), long_path.toStdString());
}

// A row's text keeps the header's inset from the list's frame and from its column's edges,
// left- or right-aligned, so that a column's title and texts start at one line.
TEST(FolderListTest, RowTextsKeepTheInsetOfTheTitles) {
  const QString text(3, QChar(0x2588));  // full blocks: ink from the first to the last advance
  constexpr int inset = CVDHeaderCtrl::kTextInset;
  const struct {
    int column;
    int format;
  } cases[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "column " << c.column << " format " << c.format);
    CVDListCtrl list;
    list.InsertColumn(0, "", c.column == 0 ? c.format : 0, 100);
    list.InsertColumn(1, "", c.column == 1 ? c.format : 0, 150);
    list.ApplyItemHeight();
    list.resize(302, 100);
    // Made directly, without AddFolderRow, so that one cell holds text and the ink found belongs
    // to it. The list takes ownership of the row.
    auto* row = new QTreeWidgetItem(&list);
    row->setText(c.column, text);
    list.show();
    const QImage image = Grab(list);
    int first = -1, last = -1;
    // The search starts below the header and covers one row, so neither titles nor later rows can
    // add ink.
    const int top = CVDHeaderCtrl::kHeaderHeight;
    for (int x = 0; x < image.width(); ++x)
      for (int y = top; y < top + CVDListCtrl::kItemHeight; ++y)
        if (image.pixel(x, y) == 0xFF000000) {
          if (first < 0) first = x;
          last = x;
          break;
        }
    const int tw = QFontMetrics(list.font()).horizontalAdvance(text);
    // The frame line takes x 0, so the first column starts at 1 and the second at 101.
    const int l = 1 + (c.column == 0 ? 0 : 100);  // inside the frame line
    const int r = l + (c.column == 0 ? 100 : 150);
    // Aligned right in the second column, the text has to end one inset before 251; aligned left
    // in the first, it starts one inset after 1.
    const int x = c.format == 0 ? l + inset : r - inset - tw;
    EXPECT_NEAR(first, x, 1);
    EXPECT_NEAR(last, x + tw - 1, 1);
  }
}
