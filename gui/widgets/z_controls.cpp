/*
 * Paints the controls from images loaded once by id, and repaints them whenever a picture, font,
 * colour or cursor state changes. The push button tracks the cursor and the left button itself and
 * picks one of four pictures from them; the radio button and the switch share a base that picks by
 * isChecked(). Loading, storing and painting all accept null images.
 */
#include "gui/widgets/z_controls.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

#include "gui/widgets/png_resources.h"

namespace z {

// The images are kept from the start; the 2x ones serve whenever any screen needs them.
void LoadPngResource(QImage& image, int id) {
  // Without the leading :: the lookup would stop at this namespace's function of the same name.
  image = ::LoadPngResource(id, qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0);
}

CZButton::CZButton(QWidget* parent) : QAbstractButton(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
}

void CZButton::SetImages(int normal_id, int pressed_id, int hover_id, int disabled_id) {
  LoadPngResource(normal_, normal_id);
  LoadPngResource(pressed_image_, pressed_id);
  LoadPngResource(hover_, hover_id);
  LoadPngResource(disabled_, disabled_id);
  update();
}

void CZButton::SetFont(const QFont& font) {
  setFont(font);
  update();
}

const QImage& CZButton::ImageShown() const {
  if (!isEnabled()) return disabled_;
  const bool inside = cursor_.Inside(*this);
  // Held down but dragged off the button, it shows the hover picture, not the normal one.
  if (pressed_) return inside ? pressed_image_ : hover_;
  return inside ? hover_ : normal_;
}

bool CZButton::event(QEvent* event) {
  // Runs before the event reaches its handler, so cursor_ is current by then.
  if (cursor_.Track(*event)) update();
  return QAbstractButton::event(event);
}

void CZButton::mousePressEvent(QMouseEvent* event) {
  QAbstractButton::mousePressEvent(event);
  if (event->button() == Qt::LeftButton) pressed_ = true;
  update();
}

void CZButton::mouseReleaseEvent(QMouseEvent* event) {
  // Qt emits clicked() inside this base call, so pressed_ is still true while its slots run.
  QAbstractButton::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton) pressed_ = false;
  update();
}

void CZButton::paintEvent(QPaintEvent*) {
  // Painting detaches this copy, so the text never gets into the kept picture. Text outside the
  // picture's area is lost.
  QImage image = ImageShown();
  if (image.isNull()) return;
  QPainter onto(&image);
  onto.setFont(font());
  onto.setPen(QColor::fromRgba(isEnabled() ? text_color_ : kDisabledTextColor));
  onto.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
  onto.end();
  QPainter(this).drawImage(0, 0, image);
}

void CZCheckImages::SetImages(const QImage& checked, const QImage& unchecked) {
  checked_ = checked;
  unchecked_ = unchecked;
  update();
}

void CZCheckImages::SetImages(int checked_id, int unchecked_id) {
  QImage checked;
  QImage unchecked;
  LoadPngResource(checked, checked_id);
  LoadPngResource(unchecked, unchecked_id);
  SetImages(checked, unchecked);
}

void CZCheckImages::PaintImage(QPainter& painter) const {
  const QImage& image = isChecked() ? checked_ : unchecked_;
  if (!image.isNull()) painter.drawImage(0, 0, image);
}

CZRadioButton::CZRadioButton(QWidget* parent) : CZCheckImages(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  setCheckable(true);
  // Checking one radio button unchecks its siblings under the same parent.
  setAutoExclusive(true);
}

void CZRadioButton::SetFont(const QFont& font) {
  setFont(font);
  update();
}

void CZRadioButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintImage(painter);
  painter.setFont(font());
  painter.setPen(QColor::fromRgba(text_color_));
  // The shift of -2 at full height centres the text 2 px above the middle: at height 20 the centre
  // is 8, not 10.
  painter.drawText(QRect(16, -2, width(), height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

CZToggleButton::CZToggleButton(QWidget* parent) : CZCheckImages(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  setCheckable(true);
}

void CZToggleButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintImage(painter);
}

CZStatic::CZStatic(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
}

void CZStatic::SetFont(const QFont& font) {
  setFont(font);
  update();
}

void CZStatic::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(QColor::fromRgba(text_color_));
  painter.drawText(rect(), flags_, text_);
}

}  // namespace z
