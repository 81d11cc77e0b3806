#include "gui/widgets/color_combobox.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyledItemDelegate>

#include "gui/widgets/png_resources.h"

namespace {
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
// Qt draws a text flush with its box; this keeps it off the face's frame and the list's edge.
constexpr int kTextInset = 4;
}

// Paints the open list's items: the selection is ignored, the hot item alone is highlighted.
class CColorCombobox::ItemDelegate : public QStyledItemDelegate {
 public:
  explicit ItemDelegate(CColorCombobox* combo) : QStyledItemDelegate(combo), combo_(combo) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const int row = index.row();
    if (row < 0 || row >= combo_->count()) return;
    painter->save();
    painter->fillRect(option.rect, QColor::fromRgba(row == combo_->hot_item_ ? kHotItemColor
                                                                              : kItemColor));
    painter->setFont(combo_->font());
    painter->setPen(QColor::fromRgba(combo_->text_color_));
    painter->drawText(option.rect.adjusted(kTextInset, 0, 0, 0), kTextFlags,
                      combo_->itemText(row));
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {0, kItemHeight};  // the list is as wide as the control
  }

 private:
  CColorCombobox* combo_;
};

// The list drops below the control (some styles lay it over the control instead).
class CColorCombobox::Style : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_ComboBox_Popup) return 0;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

CColorCombobox::CColorCombobox(QWidget* parent)
    : QComboBox(parent), style_(std::make_unique<Style>()) {
  setStyle(style_.get());
  setAttribute(Qt::WA_NoSystemBackground);
  setItemDelegate(new ItemDelegate(this));
  view()->setMouseTracking(true);
  view()->viewport()->installEventFilter(this);
  connect(this, &QComboBox::currentIndexChanged, this, [this] { update(); });
}

CColorCombobox::~CColorCombobox() {
  // The list and the control drop the style before it goes.
  view()->window()->setStyle(nullptr);
  setStyle(nullptr);
}

int CColorCombobox::InsertItem(int index, const QString& text) {
  const int at = index < 0 || index > count() ? count() : index;
  insertItem(at, text);
  return at;
}

void CColorCombobox::SetFont(const QFont& font) {
  setFont(font);
  view()->setFont(font);
}

void CColorCombobox::SetTextColor(QRgb argb) {
  text_color_ = argb;
  update();
}

void CColorCombobox::SetHotItem(int index) {
  if (index == hot_item_) return;
  hot_item_ = index;
  view()->viewport()->update();
}

bool CColorCombobox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view()->viewport() && event->type() == QEvent::MouseMove) {
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    const QModelIndex index = view()->indexAt(at);
    if (index.isValid()) SetHotItem(index.row());
  }
  return QComboBox::eventFilter(watched, event);
}

void CColorCombobox::paintEvent(QPaintEvent*) {
  const QImage face = LoadPngResource(kFaceImage, devicePixelRatioF());
  const QImage arrow = LoadPngResource(kArrowImage, devicePixelRatioF());
  const QSize arrow_size = PictureSize(arrow);
  // The face is stretched over one pixel more than the control in each direction, so its
  // last column and row are never seen; the arrow is placed in that larger area.
  const QSize area(width() + 1, height() + 1);
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(QPoint(0, 0), area), face);
  painter.drawImage(area.width() - arrow_size.width() - 6,
                    ((area.height() - arrow_size.height()) >> 1) + 1, arrow);
  const int current = currentIndex();
  if (current < 0 || current >= count()) return;
  painter.setFont(font());
  painter.setPen(QColor::fromRgba(text_color_));
  painter.drawText(QRect(kTextInset, 0, width() - arrow.width() - kTextInset, height()),
                   kTextFlags, itemText(current));
}
