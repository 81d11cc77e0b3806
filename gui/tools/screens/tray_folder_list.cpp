// The folder list with its painted header, and the tray icon's picture.
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>

#include "gui/app/languages.h"
#include "gui/tools/screens.h"
#include "gui/widgets/folder_list.h"
#include "gui/widgets/lang_font.h"
#include "gui/widgets/png_resources.h"

namespace {

// Pictures the folder list with and without a selected row, its header alone, and the program's
// icon on a hand-painted sheet. The list scenes put a list on a white panel, add the columns and
// let Decorate apply the fonts and colours. Each result goes to the sink as a widget, which is why
// the icon sheet ends up in a label.
constexpr QRgb kBorder = 0xFFD7D7D7;
constexpr QRgb kText = 0xFF434343;

// A white panel such as a dialog's content area.
class Panel : public QWidget {
 public:
  explicit Panel(QSize size) {
    resize(size);
    // A plain child-less widget paints the palette's window colour only with this on; the white
    // set below depends on it.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
  }
};

// Gives list and header the same font and border colour. Of the five line colours only the second
// and the last are set, and kNoColor stands for the other three. It also puts the strip picture
// on, so a caller that wants none must remove it afterwards.
void Decorate(CVDListCtrl& list, ILanguages* languages) {
  const QFont font = CreateLangFont("FONT_WIZARD_STATIC", false, &list, languages);
  list.setFont(font);
  CVDHeaderCtrl& header = list.Header();
  header.SetStripPicture(kListStripPicture);
  header.SetFont(font);
  header.SetTextColor(kText);
  header.SetLineColors(CVDHeaderCtrl::kNoColor, kBorder, CVDHeaderCtrl::kNoColor,
                       CVDHeaderCtrl::kNoColor, kBorder);
  list.SetFrameColor(kBorder);
}

const ScreenRegistration kFolderList([](const ScreenContext& context, ScreenSink& sink) {
  ILanguages* languages = context.languages;
  for (const bool selected : {false, true}) {
    Panel panel(QSize(420, 190));
    CVDListCtrl list(&panel);
    list.setGeometry(20, 20, 380, 150);
    list.InsertColumn(0, languages->GetText("UI", "WIZARD_LISTBOX_FOLDER"), 0, 120);
    // The columns take 120 + 258 = 378 of the list's 380 pixels.
    list.InsertColumn(1, languages->GetText("UI", "WIZARD_LISTBOX_PATH"), 0, 258);
    Decorate(list, languages);
    // Comes after Decorate has set the font and before the rows are added.
    list.ApplyItemHeight();
    for (const char* path : {"/home/lin/Pictures", "/home/lin/Music", "/media/backup/",
                             "/home/lin/Documents/2014"}) {
      AddFolderRow(QString::fromUtf8(path), *list.model());
    }
    if (selected) list.setCurrentItem(list.topLevelItem(1));
    panel.show();
    sink.Save(selected ? "CVDListCtrl-selected" : "CVDListCtrl-rows", panel);
  }

  // The header alone: texts left, right and centred, with and without its strip.
  for (const bool strip : {true, false}) {
    // 20 above, 27 for the header and 20 below make 67, so no room is left for rows.
    Panel panel(QSize(420, 67));
    CVDListCtrl list(&panel);
    list.setGeometry(20, 20, 380, 27);
    list.InsertColumn(0, languages->GetText("UI", "WIZARD_LISTBOX_FOLDER"), 0, 126);
    list.InsertColumn(1, languages->GetText("UI", "WIZARD_LISTBOX_PATH"), 1, 126);
    list.InsertColumn(2, languages->GetText("UI", "SETTING_LISTBOX_FOLDER"), 2, 126);
    Decorate(list, languages);
    // Must follow Decorate, which sets the strip; the null image takes it away again.
    if (!strip) list.Header().SetStripImage(QImage());
    panel.show();
    sink.Save(strip ? "CVDHeaderCtrl-aligned" : "CVDHeaderCtrl-nostrip", panel);
  }

  // The program's icon at the sizes trays ask for, on a light and a dark panel.
  // Drawn at the screen's ratio from the icon's 1x and 2x pictures, as a tray draws it.
  const QIcon icon = LoadPngIcon(174);
  // Any ratio above 1 becomes 2, so 1.25 also draws from the 2x picture and none is scaled from an
  // in-between size.
  const qreal ratio = qApp->devicePixelRatio() > 1.0 ? 2.0 : 1.0;
  // In logical pixels: 2 * 142 + 96 = 380 wide and 128 high, two rows of 64. At ratio 2 the image
  // holds 760 by 256 real pixels.
  const QSize sheet_size(2 * (16 + 22 + 24 + 32 + 48) + 2 * 6 * 8, 2 * 64);
  QImage sheet(sheet_size * ratio, QImage::Format_ARGB32);
  // Set before painting, so the painter works in logical pixels at both ratios.
  sheet.setDevicePixelRatio(ratio);
  sheet.fill(Qt::transparent);
  {
    // The inner block ends the painter before the sheet is turned into a pixmap.
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor backgrounds[] = {QColor(0xF4, 0xF4, 0xF4), QColor(0x30, 0x34, 0x38)};
    for (int row = 0; row < 2; ++row) {
      painter.fillRect(0, row * 64, sheet_size.width(), 64, backgrounds[row]);
      int x = 8;
      for (int size : {16, 22, 24, 32, 48}) {
        // Centred in its row: size 16 has 24 pixels above it, so it starts at y 24 in the first
        // row and 88 in the second.
        painter.drawPixmap(QRect(x, row * 64 + (64 - size) / 2, size, size),
                           icon.pixmap(QSize(size, size), ratio));
        // Each icon is followed by a gap of its own size plus 8, so the icons start at x 8, 48,
        // 100, 156 and 228, and the last ends at 276.
        x += 2 * size + 8;
      }
    }
  }
  QLabel label;
  label.setPixmap(QPixmap::fromImage(sheet));
  label.resize(sheet_size);
  label.show();
  sink.Save("CTrayIcon-icon", label);
});

}  // namespace
