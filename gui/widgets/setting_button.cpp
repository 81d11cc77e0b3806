/*
 * Paints a button whose look depends on its selection and on where the mouse is. Events pass
 * through event(), which updates the tracked cursor and asks for a repaint when that reports a
 * change. Each paint then works out the arrow zone afresh and composes background, icon, arrow and
 * text into one image before putting it on the widget.
 */
#include "gui/widgets/setting_button.h"

#include <QFontMetricsF>
#include <QPainter>

#include "gui/widgets/png_resources.h"

CSettingButton::CSettingButton(QWidget* parent) : QAbstractButton(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  // Moves must arrive without a pressed button, or the arrow zone would not follow a hovering
  // mouse.
  setMouseTracking(true);
}

void CSettingButton::SetFont(const QFont& font) {
  setFont(font);
  update();
}

void CSettingButton::SetText(const QString& text) { setText(text); }

void CSettingButton::SetSelected(bool selected) {
  selected_ = selected;
  update();
}

void CSettingButton::SetBackgroundImage(int id) {
  background_image_ = id;
  update();
}

void CSettingButton::SetIconImage(int id) {
  icon_image_ = id;
  update();
}

void CSettingButton::SetArrows(bool enabled, bool on_left) {
  arrows_ = enabled;
  arrow_left_ = on_left;
  update();
}

bool CSettingButton::InArrowZone() const {
  if (!arrows_ || !cursor_.Inside(*this)) return false;
  const int x = cursor_.Position()->x();
  // In a button 200 wide the left zone is x below 30 and the right zone is x from 170 on.
  return arrow_left_ ? x < kArrowZone : x >= width() - kArrowZone;
}

bool CSettingButton::event(QEvent* event) {
  if (cursor_.Track(*event)) update();
  return QAbstractButton::event(event);
}

void CSettingButton::paintEvent(QPaintEvent*) {
  const int w = width();
  const int h = height();
  // Drawn at the screen's pixel ratio in layout units, so the 2x pictures stay sharp.
  const qreal ratio = devicePixelRatioF() > 1.0 ? 2.0 : 1.0;
  const auto plain = [&](const QColor& fill) {
    QImage image(qRound(w * ratio), qRound(h * ratio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(fill);
    return image;
  };
  QImage background;
  if (selected_) {
    background = plain(QColor::fromRgba(kSelectedFill));
  } else {
    // The loaded image shares its pixels with the picture cache; painting on it below detaches a
    // copy, so the cached picture stays as it was.
    background = LoadPngResource(background_image_, ratio);
    if (background.isNull()) background = plain(Qt::transparent);
  }
  over_zone_ = InArrowZone();
  QRgb color = kOtherTextColor;
  if (!over_zone_ && cursor_.Inside(*this)) color = kTextColor;

  const QImage icon = LoadPngResource(icon_image_, ratio);
  const QSize icon_size = PictureSize(icon);
  const qreal text_width = QFontMetricsF(font()).size(Qt::TextSingleLine, text()).width();
  // Icon, a gap of 4 and text are centred as one: with w 200, an icon 20 wide and text 60 wide, x0
  // is 58 and the text starts at 82.
  const qreal x0 = ((w - icon_size.width() - 4) - text_width) * 0.5;
  QPainter painter(&background);
  painter.drawImage(int(x0), (h - icon_size.height()) >> 1, icon);
  if (over_zone_) {
    const QImage arrow = LoadPngResource(arrow_left_ ? kLeftArrowImage : kRightArrowImage, ratio);
    const QSize arrow_size = PictureSize(arrow);
    const int y = (PictureSize(background).height() - arrow_size.height()) >> 1;
    painter.drawImage(arrow_left_ ? 2 : w - arrow_size.width() - 2, y, arrow);
  }
  painter.setFont(font());
  painter.setPen(QColor::fromRgba(color));
  painter.drawText(QRectF(x0 + icon_size.width() + 4, 0, w, h),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
  painter.end();
  QPainter(this).drawImage(0, 0, background);
}
