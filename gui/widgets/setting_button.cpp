#include "gui/widgets/setting_button.h"

#include <QFontMetricsF>
#include <QPainter>

#include "gui/widgets/png_resources.h"

CSettingButton::CSettingButton(QWidget* parent) : QAbstractButton(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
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
  return arrow_left_ ? x < kArrowZone : x >= width() - kArrowZone;
}

bool CSettingButton::event(QEvent* event) {
  if (cursor_.Track(*event)) update();
  return QAbstractButton::event(event);
}

void CSettingButton::paintEvent(QPaintEvent*) {
  const int w = width();
  const int h = height();
  QImage background;
  if (selected_) {
    background = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    background.fill(QColor::fromRgba(kSelectedFill));
  } else {
    background = LoadPngResource(background_image_);
    if (background.isNull()) {
      background = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
      background.fill(Qt::transparent);
    }
  }
  over_zone_ = InArrowZone();
  QRgb color = kOtherTextColor;
  if (!over_zone_ && cursor_.Inside(*this)) color = kTextColor;

  const QImage icon = LoadPngResource(icon_image_);
  const qreal text_width = QFontMetricsF(font()).size(Qt::TextSingleLine, text()).width();
  const qreal x0 = ((w - icon.width() - 4) - text_width) * 0.5;
  QPainter painter(&background);
  painter.drawImage(int(x0), (h - icon.height()) >> 1, icon);
  if (over_zone_) {
    const QImage arrow = LoadPngResource(arrow_left_ ? kLeftArrowImage : kRightArrowImage);
    const int y = (background.height() - arrow.height()) >> 1;
    painter.drawImage(arrow_left_ ? 2 : w - arrow.width() - 2, y, arrow);
  }
  painter.setFont(font());
  painter.setPen(QColor::fromRgba(color));
  painter.drawText(QRectF(x0 + icon.width() + 4, 0, w, h),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
  painter.end();
  QPainter(this).drawImage(0, 0, background);
}
