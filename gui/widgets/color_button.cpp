/*
 * Paints push buttons and check boxes from pictures, and measures the room their texts need. The
 * kind chooses the branch of paintEvent, whether the button can be checked, and how text is padded
 * and measured, so it is set before the text. Mouse events change only the state and ask for a
 * repaint; ImageIdShown then picks the picture from that state. TextLeft and TextWidthNeeded use
 * the same offsets as the painting, so the two must change together.
 */
#include "gui/widgets/color_button.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "gui/widgets/png_resources.h"

// Without a parent the image stays transparent. The flags leave out DrawChildren, so neither
// siblings nor the control itself appear in it.
QImage ParentBackground(const QWidget* control) {
  QImage image(control->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  if (QWidget* parent = control->parentWidget()) {
    parent->render(&image, QPoint(), QRegion(control->geometry()), QWidget::DrawWindowBackground);
  }
  return image;
}

// Qt does not fill the background first, so the parent's picture shows wherever paintEvent leaves
// pixels untouched.
CColorButton::CColorButton(QWidget* parent) : QAbstractButton(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
}

// The blank depends on the kind at the time of the call; a later SetKind neither adds nor removes
// it.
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

void CColorButton::SetCheckImages(int checked_id, int unchecked_id) {
  checked_id_ = checked_id;
  unchecked_id_ = unchecked_id;
  update();
}

// Disabled wins over everything else. A button held down with the pointer dragged off it shows the
// hover picture, and the pressed one again when the pointer returns.
int CColorButton::ImageIdShown() const {
  if (!isEnabled()) return disabled_id_;
  const bool inside = underMouse();
  if (pressed_) return inside ? pressed_id_ : hover_id_;
  return inside ? hover_id_ : normal_id_;
}

namespace {

constexpr int kCheckTextLeft = 16;  // where a drawn check box's text starts, after its box

// A button face drawn at the control's width: a picture of another width keeps its rounded
// ends and stretches its middle, so a button widened for a longer text looks the same.
QImage FaceAtWidth(const QImage& picture, int width, qreal ratio) {
  const QSize picture_size = PictureSize(picture);
  if (picture_size.width() == width || width <= 0) return picture;
  const QSize size(width, picture_size.height());
  QImage face(size * ratio, QImage::Format_ARGB32_Premultiplied);
  face.setDevicePixelRatio(ratio);
  face.fill(Qt::transparent);
  QPainter painter(&face);
  // The middle's columns are alike: stretched without smoothing they keep their exact colours.
  const qreal source_ratio = picture.devicePixelRatio();
  // Half the width is the upper bound, so the two ends cannot overlap in a narrow picture. A
  // picture 53 wide has ends of 6 and a middle of 41; drawn at 80, the ends stay 6 and the middle
  // becomes 68.
  const int end = std::min(6, picture_size.width() / 2);  // the rounded corner and the border
  const int h = size.height();
  // Source rectangles count the picture's real pixels and targets count logical ones, so only the
  // source is multiplied by the ratio.
  auto source = [&](int x, int w) {
    return QRectF(x * source_ratio, 0, w * source_ratio, picture_size.height() * source_ratio);
  };
  painter.drawImage(QRectF(0, 0, end, h), picture, source(0, end));
  painter.drawImage(QRectF(end, 0, size.width() - 2 * end, h), picture,
                    source(end, picture_size.width() - 2 * end));
  painter.drawImage(QRectF(size.width() - end, 0, end, h), picture,
                    source(picture_size.width() - end, end));
  return face;
}

}  // namespace

int CColorButton::TextLeft() const {
  if (kind_ != kImageCheckBox) return kCheckTextLeft;
  // Takes the larger of both pictures, so the text does not move when the box is toggled. A
  // missing picture may give a negative width, which the next line raises to 0. A box 16 wide puts
  // the text at 16 + 6 = 22.
  const QSize box = PngResourceSize(unchecked_id_).expandedTo(PngResourceSize(checked_id_));
  return std::max(box.width(), 0) + kCheckTextGap;
}

int CColorButton::TextWidthNeeded() const {
  // Rounded up so that a fraction of a pixel is not cut off. A text of 60.2 counts as 61: a push
  // button needs 61 + 2 * 8 = 77, a drawn check box 16 + 61 + 1 = 78.
  const int text_width = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
  if (kind_ == kImageButton) return text_width + 2 * kTextPadding;
  return TextLeft() + text_width + 1;
}

void CColorButton::paintEvent(QPaintEvent*) {
  const QRect rect(0, 0, width(), height());
  constexpr int kVCenterLeft = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
  switch (kind_) {
    case kImageButton: {
      const qreal ratio = devicePixelRatioF();
      const QImage picture = LoadPngResource(ImageIdShown(), ratio);
      // Without a picture nothing is drawn, not even the text.
      if (picture.isNull()) return;
      QImage image = FaceAtWidth(picture, width(), ratio);
      // Painting detaches the image from the shared picture data, so the loaded picture itself
      // stays without text.
      QPainter onto(&image);
      onto.setFont(font());
      onto.setPen(QColor::fromRgba(isEnabled() ? text_color_ : 0xFF7F7F7F));
      onto.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, text());
      // The painter must be finished with the image before the image is drawn onto the widget.
      onto.end();
      QPainter(this).drawImage(0, 0, image);
      return;
    }
    case kImageCheckBox: {
      const QImage check = LoadPngResource(isChecked() ? checked_id_ : unchecked_id_,
                                         devicePixelRatioF());
      QPainter painter(this);
      painter.setFont(font());
      painter.setPen(QColor::fromRgba(text_color_));
      const int left = TextLeft();
      painter.drawText(QRect(left, 0, width() - left, height()), kVCenterLeft, text());
      // Sits one pixel below the centre: in a control 20 high, a picture 13 high starts at (7 >>
      // 1) + 1 = 4.
      painter.drawImage(0, ((height() - PictureSize(check).height()) >> 1) + 1, check);
      return;
    }
    case kDrawnCheckBox: {
      // The face takes the background's colour 10 pixels left of the right edge.
      const QImage background = ParentBackground(this);
      const QPoint probe(width() - 10, height() / 2);
      // In a control narrower than 10 pixels the probe lies outside the image, and the face
      // becomes black. At 120 by 20 the probe is (110, 10).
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
      // No gap is added here; the blank that SetText puts before the text separates it from the
      // box.
      painter.drawText(QRect(kCheckTextLeft, 0, width() - kCheckTextLeft, height()), kVCenterLeft,
                       text());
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

// The base class emits clicked() inside this call, while pressed_ is still true, so the button has
// to outlive its click handlers.
void CColorButton::mouseReleaseEvent(QMouseEvent* event) {
  QAbstractButton::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton) pressed_ = false;
  update();
}

// Hover is not stored: ImageIdShown asks underMouse() when painting, so entering and leaving only
// need a repaint.
void CColorButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  update();
}

void CColorButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  update();
}
