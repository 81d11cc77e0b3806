/*
 * Paints a line or block of text with no background of its own, so what lies behind shows through.
 * Painting and tooltip share one shortening step, run afresh at the current width: the tooltip
 * therefore appears just when the drawn text was shortened.
 */
#include "gui/widgets/diy_static.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

CDiyStatic::CDiyStatic(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
}

QString CDiyStatic::ShownText() const {
  if (elide_ == Qt::ElideNone) return text_;
  return QFontMetrics(font()).elidedText(text_, elide_, width());
}

void CDiyStatic::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(QColor::fromRgba(text_color_));
  painter.drawText(rect(), flags_, ShownText());
}

bool CDiyStatic::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && elide_ != Qt::ElideNone) {
    // Only a shortened text has more to tell.
    if (ShownText() != text_)
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text_, this);
    else
      QToolTip::hideText();
    return true;
  }
  return QWidget::event(event);
}
