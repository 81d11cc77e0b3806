#include "gui/widgets/link_button.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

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

int CLinkButtonCtrl::TextWidthNeeded() const {
  return kInset + int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text() + tail_))) + 1;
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
  constexpr int kUnbounded = 1 << 20;
  // A disabled link (one without an address) is greyed, so it does not invite a click.
  const bool enabled = isEnabled();
  painter.setFont(font());
  painter.setPen(QColor::fromRgba(enabled ? text_color_ : kDisabledColor));
  painter.drawText(QRect(kInset, 0, kUnbounded, kUnbounded), flags_, text());
  if (tail_.isEmpty()) return;
  const QColor tail_color = QColor::fromRgba(enabled ? kTailColor : kDisabledColor);
  painter.setPen(tail_color);
  painter.drawText(QRect(tw + kInset, 0, kUnbounded, kUnbounded), flags_, tail_);
  if (underline_) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tail_color, 1.5, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(tw + 3, fh - 2.5), QPointF(fw + kInset, fh - 2.5));
  }
}
