// Folder lists: a two-column report list (display name, full path) with a header painted from
// a strip picture, and the functions that add, find and remove folder rows in any such list
// and refuse the system's own folders.
#pragma once

#include <QFont>
#include <QHeaderView>
#include <QImage>
#include <QRgb>
#include <QStringList>
#include <QTreeWidget>

#include <map>

#include "gui/app/folders.h"

class QAbstractItemModel;

class CVDHeaderCtrl : public QHeaderView {
  Q_OBJECT
 public:
  static constexpr QRgb kNoColor = 0xFFFFFFFF;  // -1: for the lines, not drawn
  static constexpr int kHeaderHeight = 27;
  static constexpr int kMinimumWidth = 30;  // resize mode 2
  // Room between a cell's edges (a divider, the list's frame) and its text, in the header and
  // in the rows alike, so that titles and texts start at one line.
  static constexpr int kTextInset = 6;
  enum ResizeMode { kNoResize = 0, kResize = 1, kResizeWithMinimum = 2 };

  explicit CVDHeaderCtrl(QWidget* parent = nullptr);

  // format 0 left, 1 right, anything else centred.
  void AddColumn(const QString& text, int format);
  const QStringList& ColumnTexts() const { return texts_; }
  // A new title for an inserted column (a language change); nothing for another index.
  void SetColumnText(int column, const QString& text);
  const QString& Alignments() const { return alignments_; }
  // The alignment of a column ("0" left, "1" right, "2" centre) as Qt flags.
  Qt::Alignment ColumnAlignment(int column) const;

  // Without a strip the header paints nothing.
  void SetStripImage(const QImage& strip);
  // The strip from a picture id, painted from its 2x picture on a 2x screen.
  void SetStripPicture(int id);
  void SetFont(const QFont& font) { font_ = font; viewport()->update(); }
  void SetLineColors(QRgb left, QRgb divider, QRgb right, QRgb top, QRgb lower);
  void SetTextColor(QRgb argb) { text_color_ = argb; viewport()->update(); }
  void SetFrameColor(QRgb argb) { frame_color_ = argb; viewport()->update(); }
  // 0 (and any value but 1 and 2): fixed columns; 1: resizable; 2: resizable, at least 30 px.
  void SetResizeMode(int mode);
  int ResizeMode() const { return resize_mode_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void ApplyResizeMode();

  QStringList texts_;
  QString alignments_;
  QImage strip_;
  QImage strip_cache_;  // the strip tiled to the width of the first paint
  int strip_id_ = 0;    // the picture of the strip, where it came from one
  QFont font_;
  QRgb left_color_ = kNoColor;
  QRgb divider_color_ = kNoColor;
  QRgb right_color_ = kNoColor;
  QRgb top_color_ = kNoColor;
  QRgb lower_color_ = kNoColor;
  QRgb text_color_ = kNoColor;
  QRgb frame_color_ = kNoColor;
  int resize_mode_ = kNoResize;
};

class CVDListCtrl : public QTreeWidget {
  Q_OBJECT
 public:
  static constexpr int kItemHeight = 25;

  explicit CVDListCtrl(QWidget* parent = nullptr);

  CVDHeaderCtrl& Header() { return *header_; }
  // Hands the text and format to the header first; width in pixels.
  int InsertColumn(int column, const QString& text, int format = 0, int width = 100);
  // Rows of 25 pixels from now on.
  void ApplyItemHeight();
  int ItemHeight() const { return item_height_; }
  // The lines around the list (left, right and bottom edge).
  void SetFrameColor(QRgb argb) { frame_color_ = argb; update(); }
  QRgb FrameColor() const { return frame_color_; }
  // How a cell too narrow for its text shortens it (default: at the end); the whole text is
  // then the cell's tooltip. Paths keep both ends with Qt::ElideMiddle.
  void SetColumnElide(int column, Qt::TextElideMode mode);
  Qt::TextElideMode ColumnElide(int column) const;
  // The text a cell shows in its width, in the list's font.
  QString ShownText(const QModelIndex& index) const;

 protected:
  bool event(QEvent* event) override;
  void updateGeometries() override;

 private:
  class RowDelegate;

  CVDHeaderCtrl* header_;
  int item_height_ = 0;
  QRgb frame_color_ = 0xFFD7D7D7;
  std::map<int, Qt::TextElideMode> elide_;
};

// The header's strip picture (391, 1x28).
inline constexpr int kListStripPicture = 391;
QImage LoadListPng();

// Row functions for any list whose column 1 holds full paths.
// The first row whose column 1 is exactly the path (case-sensitive), or -1.
int FindFolderRow(const QString& path, const QAbstractItemModel& list);
// IsOutsideSystemFolders (the system folders' rule) is in gui/app/folders.h.
// The last component; "/" stays "/" and trailing "/" are ignored.
QString GetFolderDisplayName(const QString& path);
// -1 listed already, -2 a system folder; else a row (display name, path) at index (-1: the
// end) and 1; 0 when the list refuses the row.
int AddFolderRow(const QString& path, QAbstractItemModel& list, int index = -1);
// -1 when not listed, else removes its row and returns 1.
int RemoveFolderRow(const QString& path, QAbstractItemModel& list);
