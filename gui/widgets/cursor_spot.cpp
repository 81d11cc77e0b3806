/*
 * Turns a control's mouse events into one optional position: enter, move, press and release set
 * it, leave empties it.
 */
#include "gui/widgets/cursor_spot.h"

#include <QEnterEvent>
#include <QMouseEvent>

bool CursorSpot::Track(const QEvent& event) {
  std::optional<QPoint> now = position_;
  switch (event.type()) {
    case QEvent::Enter:
      now = static_cast<const QEnterEvent&>(event).position().toPoint();
      break;
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
      now = static_cast<const QMouseEvent&>(event).position().toPoint();
      break;
    case QEvent::Leave:
      now.reset();
      break;
    default:
      return false;
  }
  // Positions are rounded to whole pixels first, so a move from 10.2 to 10.4 returns false.
  if (now == position_) return false;
  position_ = now;
  return true;
}
