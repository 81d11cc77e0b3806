// Where the mouse is over a control, kept from the control's own mouse events, so that a look
// that depends on the exact spot (an arrow zone, pressed inside or not) follows the mouse also
// while a button is held and the mouse has left the control.
#pragma once

#include <QEvent>
#include <QPoint>
#include <QWidget>

#include <optional>

class CursorSpot {
 public:
  // Feed every event of the control; true when the spot changed.
  bool Track(const QEvent& event);
  // The mouse position in the control's coordinates; empty when it is elsewhere.
  std::optional<QPoint> Position() const { return position_; }
  bool Inside(const QWidget& control) const {
    return position_ && control.rect().contains(*position_);
  }

 private:
  std::optional<QPoint> position_;
};
