// The pictures at 1x and 2x, the choice of rendering by device pixel ratio, and the tray
// menu's face. Runs with QT_SCALE_FACTOR=2, so every widget here paints at ratio 2.
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gui/widgets/diy_dialog.h"
#include "gui/widgets/diy_menu.h"
#include "gui/widgets/dui_message_box.h"
#include "gui/widgets/folder_list.h"
#include "gui/widgets/png_resources.h"
#include "gui/widgets/skin.h"
#include "gui/widgets/tray_icon.h"
#include "gui/widgets/window_messages.h"
#include "tests/support/gui/fake_languages.h"

namespace {

struct Picture {
  int id;
  QSize size;
  QString name;
};

// Every row of the picture table.
std::vector<Picture> PictureTable() {
  std::vector<Picture> rows;
  QFile file(QStringLiteral(VARDEL_SOURCE_DIR "/resources/pictures/pictures.csv"));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return rows;
  QTextStream in(&file);
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QStringList f = line.split(',');
    if (f.size() == 4) rows.push_back({f[0].toInt(), QSize(f[1].toInt(), f[2].toInt()), f[3]});
  }
  return rows;
}

// Pixels equal, whatever device pixel ratio each image carries.
bool SamePixels(QImage a, QImage b) {
  a = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  b = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  a.setDevicePixelRatio(1);
  b.setDevicePixelRatio(1);
  return a == b;
}

TEST(Pictures, EveryIdAtOneAndTwiceItsSizeAndTheTwoTimesOneChosenAtRatioTwo) {
  const std::vector<Picture> table = PictureTable();
  ASSERT_GT(table.size(), 50u);
  for (const Picture& p : table) {
    SCOPED_TRACE(p.name.toStdString() + " " + std::to_string(p.id));
    const QImage one = LoadPngResource(p.id);
    ASSERT_FALSE(one.isNull());
    EXPECT_EQ(one.size(), p.size);
    EXPECT_EQ(one.devicePixelRatio(), 1.0);

    const QImage two = LoadPngResource(p.id, 2.0);
    EXPECT_EQ(two.size(), p.size * 2);  // rendered from the SVG at twice the pixels
    EXPECT_EQ(two.devicePixelRatio(), 2.0);
    EXPECT_EQ(PictureSize(two), p.size);  // and laid out at the 1x size

    // A screen of ratio 1 keeps the 1x picture; any larger ratio takes the 2x one.
    EXPECT_TRUE(SamePixels(LoadPngResource(p.id, 1.0), one));
    EXPECT_TRUE(SamePixels(LoadPngResource(p.id, 1.5), two));

    // Icons (window, list rows, tray and its animation) hold both; at ratio 2 the 2x one is
    // used as it is, not the 1x one blown up.
    const QIcon icon = LoadPngIcon(p.id);
    EXPECT_TRUE(SamePixels(icon.pixmap(p.size, 1.0).toImage(), one));
    const QPixmap sharp = icon.pixmap(p.size, 2.0);
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
    EXPECT_TRUE(SamePixels(sharp.toImage(), two));
  }
}

// Unknown ids, and 0 (a button without a disabled picture), are null and said nothing about.
TEST(Pictures, UnknownIdIsNullAtEveryRatioWithoutAWord) {
  static QStringList messages;
  messages.clear();
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; });
  for (int id : {0, 1}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(LoadPngResource(id).isNull());
    EXPECT_TRUE(LoadPngResource(id, 2.0).isNull());
    EXPECT_TRUE(LoadPngIcon(id).isNull());
    EXPECT_FALSE(PngResourceSize(id).isValid());
  }
  qInstallMessageHandler(previous);
  EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST(Pictures, TrayIconTakesTheTwoTimesRendering) {
  // The tray's icons and animation frames all come through LoadIconResource.
  for (int id : {174, 239, 368}) {
    SCOPED_TRACE(id);
    const QImage two = LoadPngResource(id, 2.0);
    ASSERT_FALSE(two.isNull());
    const QPixmap shown = LoadIconResource(id).pixmap(PictureSize(two), 2.0);
    EXPECT_EQ(shown.size(), two.size());
    EXPECT_TRUE(SamePixels(shown.toImage(), two));
  }
}

struct Dialog : CDiyDialog {
  using CDiyDialog::CDiyDialog;
  using CDiyDialog::SetBackgroundImage;
};

// Windows and buttons paint their 2x pictures at ratio 2 at the 1x place.
TEST(Pictures, WindowsAndButtonsPaintTheTwoTimesPictures) {
  ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
  FakeLanguages languages;
  Dialog dialog(&languages, 0);
  dialog.SetBackgroundImage(263);  // message box background
  const QImage background = LoadPngResource(263, 2.0);
  EXPECT_EQ(dialog.size(), PictureSize(background));  // the layout keeps the 1x size
  const QImage shown = dialog.grab().toImage();
  ASSERT_EQ(shown.size(), background.size());
  // The body below the caption band: nothing but the background is drawn there.
  const QRect body(0, 120, background.width(), 120);
  EXPECT_TRUE(SamePixels(shown.copy(body), background.copy(body)));

  CTransparentButton button(&dialog);
  button.SetImages(326, 327, 327, 326);  // caption close
  button.setGeometry(0, 0, 20, 20);
  const QImage close = LoadPngResource(326, 2.0);
  const QImage face = button.grab().toImage();
  ASSERT_EQ(face.size(), QSize(40, 40));
  EXPECT_TRUE(SamePixels(face.copy(QRect(6, 6, 28, 28)), close));
}

// The lists' header paints its strip from the 2x picture and its titles at the screen's
// ratio, not a 1x canvas scaled up.
TEST(Pictures, ListHeaderPaintsTheTwoTimesStrip) {
  ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
  CVDListCtrl list;
  list.Header().SetStripPicture(kListStripPicture);
  list.InsertColumn(0, QString(), 0, 50);
  list.resize(100, 60);
  list.show();
  const QImage shown = list.header()->viewport()->grab().toImage().convertToFormat(
      QImage::Format_ARGB32_Premultiplied);
  const QImage strip = LoadPngResource(kListStripPicture, 2.0).convertToFormat(
      QImage::Format_ARGB32_Premultiplied);
  ASSERT_EQ(shown.height(), 2 * CVDHeaderCtrl::kHeaderHeight);
  ASSERT_GE(strip.height(), shown.height());
  for (int y = 0; y < shown.height(); ++y)
    ASSERT_EQ(shown.pixel(20, y), strip.pixel(0, y)) << y;
}

// A skin window's caption logo is its 2x picture at ratio 2, in every language's skin, laid out
// at its 1x size.
TEST(Pictures, SkinCaptionLogoTakesTheTwoTimesPicture) {
  ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
  FakeLanguages languages;
  const struct {
    int language;
    int logo;
  } cases[] = {{0, 344}, {1, 376}, {2, 377}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    ASSERT_TRUE(LoadSkin(QStringLiteral(VARDEL_BUILD_DIR "/gui"), c.language));
    CDuiMessageBox box(QStringLiteral("text"), MB_OK, &languages);
    ASSERT_TRUE(box.Create());
    const auto* logo = box.FindControl<QLabel>(QStringLiteral("logo"));
    ASSERT_NE(logo, nullptr);
    const QPixmap shown = logo->pixmap();
    EXPECT_EQ(shown.devicePixelRatio(), 2.0);
    EXPECT_TRUE(SamePixels(shown.toImage(), LoadPngResource(c.logo, 2.0)));
    EXPECT_EQ(shown.deviceIndependentSize().toSize(), PngResourceSize(c.logo));
  }
  LoadSkin(QStringLiteral(VARDEL_BUILD_DIR "/gui"), -1);
}

// The tray menu writes in the face of the language, as the windows do.
TEST(Pictures, TrayMenuUsesTheLanguageFace) {
  struct Case {
    const char* language;
    QString face;
  } cases[] = {{"zh_CN", QStringLiteral("WenQuanYi Micro Hei")},
               {"en", QStringLiteral("DejaVu Sans")},
               {"zh_TW", QStringLiteral("WenQuanYi Micro Hei")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    FakeLanguages languages;
    languages.SetFont("FONT_DEFAULT", LanguageFont{c.face, 9, 400});
    CDiyMenu menu(&languages);
    const QFont font = menu.Font();
    EXPECT_EQ(font.families().value(0), c.face);
    EXPECT_EQ(QFontInfo(font).family(), c.face);  // installed and really used
    EXPECT_EQ(font.pointSize(), 8);
  }
  // Without language tables, or a section without FONT_NAME, the desktop's sans face: no face
  // is named in the code, and Latin text is not left to a CJK face.
  FakeLanguages faceless;
  faceless.SetFont("FONT_DEFAULT", LanguageFont{});
  CDiyMenu plain;
  CDiyMenu unnamed(&faceless);
  for (const CDiyMenu* menu : {&plain, &unnamed}) {
    EXPECT_FALSE(menu->Font().families().contains(QStringLiteral("Arial")));
    EXPECT_EQ(QFontInfo(menu->Font()).family(), QFontInfo(QApplication::font()).family());
  }
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QT_SCALE_FACTOR", "2", 1);
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
