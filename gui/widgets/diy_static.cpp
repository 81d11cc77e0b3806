#include "gui/widgets/diy_static.h"

#include <QPainter>

CDiyStatic::CDiyStatic(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
}

void CDiyStatic::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(QColor::fromRgba(text_color_));
  painter.drawText(rect(), flags_, text_);
}
