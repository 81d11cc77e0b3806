#include "gui/widgets/color_button.h"

#include <QMouseEvent>
#include <QPainter>

#include "gui/widgets/png_resources.h"

QImage ParentBackground(const QWidget* control) {
  QImage image(control->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  if (QWidget* parent = control->parentWidget()) {
    parent->render(&image, QPoint(), QRegion(control->geometry()), QWidget::DrawWindowBackground);
  }
  return image;
}

CColorButton::CColorButton(QWidget* parent) : QAbstractButton(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
}

void CColorButton::SetText(const QString& text) {
  setText(kind_ == kDrawnCheckBox ? PadText(text) : text);
}

QString CColorButton::PadText(const QString& text) {
  return text.isEmpty() ? text : QLatin1Char(' ') + text;
}

void CColorButton::SetFont(const QFont& font) { setFont(font); }

void CColorButton::SetKind(int kind) {
  kind_ = kind;
  setCheckable(kind == kImageCheckBox || kind == kDrawnCheckBox);
  update();
}

void CColorButton::SetImages(int normal_id, int hover_id, int pressed_id, int disabled_id) {
  normal_id_ = normal_id;
  hover_id_ = hover_id;
  pressed_id_ = pressed_id;
  disabled_id_ = disabled_id;
  update();
}

int CColorButton::ImageIdShown() const {
  if (!isEnabled()) return disabled_id_;
  const bool inside = underMouse();
  if (pressed_) return inside ? pressed_id_ : hover_id_;
  return inside ? hover_id_ : normal_id_;
}

void CColorButton::paintEvent(QPaintEvent*) {
  const QRect rect(0, 0, width(), height());
  constexpr int kVCenterLeft = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
  switch (kind_) {
    case kImageButton: {
      QImage image = LoadPngResource(ImageIdShown(), devicePixelRatioF());
      if (image.isNull()) return;
      QPainter onto(&image);
      onto.setFont(font());
      onto.setPen(QColor::fromRgba(isEnabled() ? text_color_ : 0xFF7F7F7F));
      onto.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, text());
      onto.end();
      QPainter(this).drawImage(0, 0, image);
      return;
    }
    case kImageCheckBox: {
      const QImage check = LoadPngResource(isChecked() ? 222 : 223, devicePixelRatioF());
      QPainter painter(this);
      painter.setFont(font());
      painter.setPen(QColor::fromRgba(text_color_));
      painter.drawText(QRect(16, 0, width() - 16, height()), kVCenterLeft, text());
      painter.drawImage(0, ((height() - PictureSize(check).height()) >> 1) + 1, check);
      return;
    }
    case kDrawnCheckBox: {
      // The face takes the background's colour 10 pixels left of the right edge.
      const QImage background = ParentBackground(this);
      const QPoint probe(width() - 10, height() / 2);
      const QRgb face = background.valid(probe) ? background.pixel(probe) : 0xFF000000;
      QPainter painter(this);
      painter.fillRect(rect, QColor::fromRgba(face));
      const QImage box = LoadPngResource(388, devicePixelRatioF());
      painter.drawImage(1, (height() - PictureSize(box).height()) >> 1, box);
      if (isChecked()) {
        const QImage tick = LoadPngResource(389, devicePixelRatioF());
        painter.drawImage(4, (height() - PictureSize(tick).height()) >> 1, tick);
      }
      painter.setFont(font());
      painter.setPen(QColor::fromRgba(text_color_));
      painter.drawText(QRect(16, 0, width() - 16, height()), kVCenterLeft, text());
      return;
    }
    default:
      return;
  }
}

void CColorButton::mousePressEvent(QMouseEvent* event) {
  QAbstractButton::mousePressEvent(event);
  if (event->button() == Qt::LeftButton) pressed_ = true;
  update();
}

void CColorButton::mouseReleaseEvent(QMouseEvent* event) {
  QAbstractButton::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton) pressed_ = false;
  update();
}

void CColorButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  update();
}

void CColorButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  update();
}
