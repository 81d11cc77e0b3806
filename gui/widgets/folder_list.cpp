/*
 * Shows a report list under a header painted from a tiled strip picture, and edits the folder rows
 * of such lists. The list hands each inserted column's title and format to the header, and the
 * rows ask the header for width and alignment, so cells line up with their titles. Painting and
 * tooltip share one shortening routine, so a tooltip appears for shortened text only. The row
 * functions need just a model with the path in column 1, the key they search by.
 */
#include "gui/widgets/folder_list.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QHelpEvent>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <climits>
#include <cstdlib>

#include "gui/app/vd_util.h"
#include "gui/widgets/png_resources.h"

// --- Header

CVDHeaderCtrl::CVDHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  font_ = font();
  setSectionsMovable(false);
  setSectionsClickable(false);
  setStretchLastSection(false);
  setHighlightSections(false);
  // Without a strip nothing is painted, not even a background.
  viewport()->setAutoFillBackground(false);
  ApplyResizeMode();
}

void CVDHeaderCtrl::AddColumn(const QString& text, int format) {
  texts_.append(text);
  // One character per title, appended in step with texts_: paintEvent relies on this when it reads
  // alignments_ at any index below texts_.size().
  alignments_.append(format == 0 ? u'0' : format == 1 ? u'1' : u'2');
}

void CVDHeaderCtrl::SetColumnText(int column, const QString& text) {
  if (column < 0 || column >= texts_.size()) return;
  texts_[column] = text;
  viewport()->update();
}

Qt::Alignment CVDHeaderCtrl::ColumnAlignment(int column) const {
  const QChar kind = column >= 0 && column < alignments_.size() ? alignments_[column] : u'0';
  if (kind == u'0') return Qt::AlignLeft;
  if (kind == u'1') return Qt::AlignRight;
  return Qt::AlignHCenter;
}

void CVDHeaderCtrl::SetStripPicture(int id) {
  SetStripImage(LoadPngResource(id));
  // Must come after SetStripImage, which resets the id to 0.
  strip_id_ = id;
}

void CVDHeaderCtrl::SetStripImage(const QImage& strip) {
  strip_id_ = 0;
  strip_ = strip;
  // The null cache makes the next paint tile the new strip.
  strip_cache_ = QImage();
  viewport()->update();
}

void CVDHeaderCtrl::SetLineColors(QRgb left, QRgb divider, QRgb right, QRgb top, QRgb lower) {
  left_color_ = left;
  divider_color_ = divider;
  right_color_ = right;
  top_color_ = top;
  lower_color_ = lower;
  viewport()->update();
}

void CVDHeaderCtrl::SetResizeMode(int mode) {
  resize_mode_ = mode;
  ApplyResizeMode();
}

void CVDHeaderCtrl::ApplyResizeMode() {
  const bool resizable = resize_mode_ == kResize || resize_mode_ == kResizeWithMinimum;
  // Fixed sections neither follow a drag nor show the resize cursor.
  setSectionResizeMode(resizable ? QHeaderView::Interactive : QHeaderView::Fixed);
  setMinimumSectionSize(resize_mode_ == kResizeWithMinimum ? kMinimumWidth : 0);
}

QSize CVDHeaderCtrl::sizeHint() const {
  return QSize(QHeaderView::sizeHint().width(), kHeaderHeight);
}

void CVDHeaderCtrl::paintEvent(QPaintEvent*) {
  if (strip_.isNull()) return;
  const int w = viewport()->width();
  const int h = viewport()->height();
  if (w <= 0 || h <= 0) return;
  // Painted in layout units at the screen's ratio: the texts and the strip stay sharp at 2x.
  const qreal ratio = devicePixelRatioF() > 1.0 ? 2.0 : 1.0;
  // A strip that came from a picture id is loaded again at the painting ratio; one set as an image
  // is used as it is.
  const QImage strip = strip_id_ != 0 ? LoadPngResource(strip_id_, ratio) : strip_;

  // The cache is rebuilt for a new strip or ratio, not for a new width, so it may be narrower than
  // the viewport later on.
  if (strip_cache_.isNull() || strip_cache_.devicePixelRatio() != ratio) {
    strip_cache_ = QImage(qRound(w * ratio), qRound(kHeaderHeight * ratio),
                          QImage::Format_ARGB32_Premultiplied);
    strip_cache_.setDevicePixelRatio(ratio);
    strip_cache_.fill(Qt::transparent);
    QPainter cache(&strip_cache_);
    for (int x = 0; x < w; ++x) cache.drawImage(x, 0, strip);
  }

  QImage canvas(qRound(w * ratio), qRound(h * ratio), QImage::Format_ARGB32_Premultiplied);
  canvas.setDevicePixelRatio(ratio);
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  const int cache_w = qRound(strip_cache_.width() / ratio);
  // Repeats the cache across a wider header: made at 200 pixels, it is drawn at 0, 200 and 400 in
  // a viewport of 500. The early return for an empty viewport keeps cache_w above 0, without which
  // this loop would not end.
  for (int x = 0; x < w; x += cache_w) painter.drawImage(x, 0, strip_cache_);

  painter.setFont(font_);
  painter.setPen(QColor::fromRgba(text_color_));
  const QFontMetrics metrics(font_);
  const int columns = count();
  int last_right = 0;
  for (int i = 0; i < columns && i < texts_.size(); ++i) {
    const int l = sectionViewportPosition(i);
    const int r = l + sectionSize(i);
    last_right = r;
    // The target is in layout units but the source in the image's own pixels, hence the ratio on
    // the source alone.
    painter.drawImage(QRectF(l, 0, std::min(cache_w, r - l), h), strip_cache_,
                      QRectF(0, 0, std::min(cache_w, r - l) * ratio, h * ratio));
    const int tw = metrics.horizontalAdvance(texts_[i]);
    const int th = metrics.height();
    const int y = (h - th) / 2;
    int x;
    // For a section from 100 to 200 and a title 40 wide, x is 106 on the left, 154 on the right
    // and 130 centred.
    if (alignments_[i] == u'0') {
      x = l + kTextInset;
    } else if (alignments_[i] == u'1') {
      x = r - tw - kTextInset;
    } else {
      x = l + (r - l - tw) / 2;
    }
    // A title too wide for its section keeps its beginning visible: 120 wide and right-aligned in
    // that section, it would start at 74 and is moved to 106.
    if (x < l + kTextInset) x = l + kTextInset;
    painter.drawText(x, y + metrics.ascent(), texts_[i]);
  }
  // The loop above stops at the last title, so the right edge is taken again from the last
  // section, which may have none.
  if (columns > 0) last_right = sectionViewportPosition(columns - 1) + sectionSize(columns - 1);
  for (int x = last_right; x < w; ++x) painter.drawImage(x, 0, strip);

  auto line = [&](QRgb colour, const QRect& rect) {
    // The "no colour" value is also opaque white, so a line cannot be drawn in that white.
    if (colour != kNoColor) painter.fillRect(rect, QColor::fromRgba(colour));
  };
  line(left_color_, QRect(0, 2, 1, h - 3));
  line(right_color_, QRect(w - 1, 2, 1, h - 2));
  line(top_color_, QRect(0, 0, w, 1));
  line(lower_color_, QRect(0, h - 2, w, 1));
  // Starts at the second section, since the header's left edge has its own line; the divider after
  // the last section follows separately.
  for (int i = 1; i < columns; ++i) line(divider_color_, QRect(sectionViewportPosition(i), 0, 1, h));
  if (columns > 0) line(divider_color_, QRect(last_right, 0, 1, h));
  // The frame lines come last and so cover the top line and the ends of the dividers.
  line(frame_color_, QRect(0, 0, w, 1));
  line(frame_color_, QRect(0, h - 1, w, 1));
  painter.end();

  QPainter out(viewport());
  out.drawImage(0, 0, canvas);
}

// --- List

class CVDListCtrl::RowDelegate : public QStyledItemDelegate {
 public:
  explicit RowDelegate(CVDListCtrl* list) : QStyledItemDelegate(list), list_(list) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Until ApplyItemHeight sets a height, the style's own row height stays.
    if (list_->item_height_ > 0) size.setHeight(list_->item_height_);
    return size;
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const QRect cell = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = list_->palette();
    painter->save();
    // The Active colours are named outright so that a selected row looks the same when the window
    // loses focus.
    painter->fillRect(cell, selected ? palette.color(QPalette::Active, QPalette::Highlight)
                                     : palette.color(QPalette::Active, QPalette::Base));
    painter->setPen(selected ? palette.color(QPalette::Active, QPalette::HighlightedText)
                             : QColor(Qt::black));
    painter->setFont(list_->font());
    const QFontMetrics metrics(list_->font());
    constexpr int inset = CVDHeaderCtrl::kTextInset;
    // The text is centred by moving its rectangle down and aligning at the top: a 25 pixel row
    // with a 15 pixel font moves it by 5.
    const QRect text_rect = cell.adjusted(inset, 0, -inset, 0)
                                .translated(0, (cell.height() - metrics.height()) >> 1);
    painter->drawText(text_rect,
                      int(list_->header_->ColumnAlignment(index.column()) | Qt::AlignTop),
                      list_->ShownText(index));
    painter->restore();
  }

  // A shortened cell tells its whole text when the pointer rests on it.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (event == nullptr || event->type() != QEvent::ToolTip || !index.isValid())
      return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = index.data(Qt::DisplayRole).toString();
    if (list_->ShownText(index) == text) {
      QToolTip::hideText();
      event->ignore();
      return false;
    }
    QToolTip::showText(event->globalPos(), text, view);
    return true;
  }

 private:
  CVDListCtrl* list_;
};

CVDListCtrl::CVDListCtrl(QWidget* parent) : QTreeWidget(parent) {
  header_ = new CVDHeaderCtrl(this);
  setHeader(header_);
  // QTreeWidget starts with one column; clearing it lets InsertColumn count from 0.
  setColumnCount(0);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setIndentation(0);
  setUniformRowHeights(true);
  setItemDelegate(new RowDelegate(this));
  setFrameShape(QFrame::NoFrame);
  // A selected row in the light accent, as the share windows' items and the tray menu show it.
  QPalette colours = palette();
  colours.setColor(QPalette::Highlight, QColor(0xFFD5F4FF));
  colours.setColor(QPalette::HighlightedText, QColor(0xFF323232));
  setPalette(colours);
}

int CVDListCtrl::InsertColumn(int column, const QString& text, int format, int width) {
  header_->AddColumn(text, format);
  const int columns = columnCount();
  // An index outside the present columns appends: with two columns, both -1 and 5 give column 2,
  // and that real index is returned.
  if (column < 0 || column >= columns) {
    column = columns;
    setColumnCount(columns + 1);
  } else if (!model()->insertColumn(column)) {
    return -1;
  }
  headerItem()->setText(column, text);
  header_->resizeSection(column, width);
  return column;
}

void CVDListCtrl::SetColumnElide(int column, Qt::TextElideMode mode) {
  elide_[column] = mode;
  viewport()->update();
}

Qt::TextElideMode CVDListCtrl::ColumnElide(int column) const {
  const auto it = elide_.find(column);
  return it == elide_.end() ? Qt::ElideRight : it->second;
}

QString CVDListCtrl::ShownText(const QModelIndex& index) const {
  const QString text = index.data(Qt::DisplayRole).toString();
  // Takes off the inset on both sides, as the delegate does when it draws: a section of 100 leaves
  // 88 for the text.
  const int width = header_->sectionSize(index.column()) - 2 * CVDHeaderCtrl::kTextInset;
  return QFontMetrics(font()).elidedText(text, ColumnElide(index.column()), width);
}

void CVDListCtrl::ApplyItemHeight() {
  item_height_ = kItemHeight;
  // Lays out the rows again so that those already in the list take the new height too.
  doItemsLayout();
}

void CVDListCtrl::updateGeometries() {
  QTreeWidget::updateGeometries();
  // The frame lines take the outermost pixels on the left, right and bottom; the header and
  // the rows sit inside them.
  const int top = header_->isHidden() ? 0 : header_->sizeHint().height();
  // Set after the base call, which sets margins of its own for the header; the header is then put
  // directly above the viewport that results.
  setViewportMargins(1, top, 1, 1);
  const QRect area = viewport()->geometry();
  header_->setGeometry(area.left(), area.top() - top, area.width(), top);
}

bool CVDListCtrl::event(QEvent* event) {
  const bool handled = QTreeWidget::event(event);
  // These are the list's own paint events, not the viewport's. The lines are drawn after the base
  // class has painted, in the one-pixel margins the viewport leaves free.
  if (event->type() == QEvent::Paint) {
    QPainter painter(this);
    const QColor colour = QColor::fromRgba(frame_color_);
    painter.fillRect(QRect(0, 0, 1, height()), colour);
    painter.fillRect(QRect(width() - 1, 0, 1, height()), colour);
    painter.fillRect(QRect(0, height() - 1, width(), 1), colour);
  }
  return handled;
}

QImage LoadListPng() { return LoadPngResource(391); }

// --- Row functions

int FindFolderRow(const QString& path, const QAbstractItemModel& list) {
  const int rows = list.rowCount();
  for (int row = 0; row < rows; ++row) {
    if (list.index(row, 1).data(Qt::DisplayRole).toString() == path) return row;
  }
  return -1;
}

QString GetFolderDisplayName(const QString& path) {
  // Without trimming, "/home/music/" would end in an empty component; trimmed, it gives "music".
  const QString trimmed = TrimTrailingSlashes(path);
  if (trimmed == u'/') return trimmed;
  const qsizetype slash = trimmed.lastIndexOf(u'/');
  return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

int AddFolderRow(const QString& path, QAbstractItemModel& list, int index) {
  // Checked before the system folder rule, so a path that is already listed answers -1 whatever
  // the rule says.
  if (FindFolderRow(path, list) != -1) return -1;
  if (!IsOutsideSystemFolders(path)) return -2;
  const int rows = list.rowCount();
  if (index < 0 || index > rows) index = rows;
  if (!list.insertRow(index)) return 0;
  list.setData(list.index(index, 0), GetFolderDisplayName(path));
  // Stored just as given, because FindFolderRow compares the whole string.
  list.setData(list.index(index, 1), path);
  return 1;
}

int RemoveFolderRow(const QString& path, QAbstractItemModel& list) {
  const int row = FindFolderRow(path, list);
  if (row == -1) return -1;
  // One removal is enough for rows added by AddFolderRow, which refuses a path already listed.
  list.removeRow(row);
  return 1;
}
