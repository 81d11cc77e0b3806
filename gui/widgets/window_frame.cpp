/*
 * Drags a frameless window by its top strip and masks its corners. Press must come first, because
 * Move acts only on an offset that Press stored.
 */
#include "gui/widgets/window_frame.h"

#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>
#include <QWindow>

bool CaptionDrag::Press(QWidget& window, QMouseEvent& event, int caption_height) {
  const double y = event.position().y();
  if (event.button() != Qt::LeftButton || y < 0 || y >= caption_height) return false;
  QWindow* handle = window.windowHandle();
  // When the system move starts, offset_ isn't set, so Move leaves the events alone.
  if (handle == nullptr || !handle->startSystemMove())
    offset_ = event.globalPosition().toPoint() - window.frameGeometry().topLeft();
  event.accept();
  return true;
}

bool CaptionDrag::Move(QWidget& window, QMouseEvent& event) {
  if (!offset_ || !(event.buttons() & Qt::LeftButton)) return false;
  window.move(event.globalPosition().toPoint() - *offset_);
  event.accept();
  return true;
}

void SetRoundedMask(QWidget& window, const QRectF& rect, QSizeF corner) {
  QPainterPath path;
  // Corner is the whole ellipse: 10 x 10 gives radii of 5.
  path.addRoundedRect(rect, corner.width() / 2.0, corner.height() / 2.0);
  window.setMask(QRegion(path.toFillPolygon().toPolygon()));
}
