// What every frameless window of the GUI does with its frame: the top strip drags the window,
// and the corners are rounded by a mask.
#pragma once

#include <QPoint>
#include <QRectF>
#include <QSizeF>

#include <optional>

class QMouseEvent;
class QWidget;

class CaptionDrag {
 public:
  // A left press inside the top strip starts a drag; true when the event was taken. The window
  // manager moves the window where it offers that, else the window follows the mouse itself.
  bool Press(QWidget& window, QMouseEvent& event, int caption_height);
  // True when the move was taken by a drag.
  bool Move(QWidget& window, QMouseEvent& event);
  void Release() { offset_.reset(); }

 private:
  std::optional<QPoint> offset_;
};

// Masks the window to the rectangle with corner ellipses of the given size.
void SetRoundedMask(QWidget& window, const QRectF& rect, QSizeF corner);
