#include "gui/widgets/link_button.h"

#include <QFontMetricsF>
#include <QPainter>

#include "gui/widgets/diy_static.h"

namespace {

QSize Measure(const QFont& font, const QString& text) {
  const QSizeF size = QFontMetricsF(font).size(0, text);
  return {int(size.width()), int(size.height())};
}

}  // namespace

CLinkButtonCtrl::CLinkButtonCtrl(QWidget* parent) : QAbstractButton(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  SetHandCursor(true);
}

void CLinkButtonCtrl::SetFont(const QFont& font) {
  setFont(font);
  update();
}

void CLinkButtonCtrl::SetHandCursor(bool on) {
  setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

QSize CLinkButtonCtrl::MeasureText(const CLinkButtonCtrl& control) {
  return Measure(control.font(), control.text());
}

QSize CLinkButtonCtrl::MeasureText(const CDiyStatic& control) {
  return Measure(control.font(), control.Text());
}

void CLinkButtonCtrl::paintEvent(QPaintEvent*) {
  const QSize text_size = MeasureText(*this);
  const QSize full = tail_.isEmpty() ? text_size : Measure(font(), text() + tail_);
  const int tw = text_size.width();
  const int fw = full.width();
  const int fh = full.height();
  QPainter painter(this);
  const QRect box(0, 0, fw + 4, fh - 1);
  if (fill_) painter.fillRect(box, QColor::fromRgba(fill_color_));
  if (frame_) {
    painter.setPen(QColor::fromRgba(frame_color_));
    painter.drawRect(box);
    painter.setPen(QColor::fromRgba(kFrameHighlight));
    painter.drawLine(1, 1, fw + 3, 1);
  }
  // Qt measures without the padding around a text that the box and the tail's place were
  // made for, so the tail and its underline move by the text's inset of 2 to join the text.
  constexpr int kInset = 2;
  constexpr int kUnbounded = 1 << 20;
  painter.setFont(font());
  painter.setPen(QColor::fromRgba(text_color_));
  painter.drawText(QRect(kInset, 0, kUnbounded, kUnbounded), flags_, text());
  if (tail_.isEmpty()) return;
  painter.setPen(QColor::fromRgba(kTailColor));
  painter.drawText(QRect(tw + kInset, 0, kUnbounded, kUnbounded), flags_, tail_);
  if (underline_) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(kTailColor), 1.5, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(tw + 3, fh - 2.5), QPointF(fw + kInset, fh - 2.5));
  }
}
