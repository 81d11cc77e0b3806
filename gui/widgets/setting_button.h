// A page button of the main window: a background picture (or the selected fill), an icon and
// a text centred together, and an optional arrow zone of 30 pixels at one edge that shows an
// arrow while the mouse is in it. The text colour follows the mouse.
#pragma once

#include <QAbstractButton>
#include <QRgb>

#include "gui/widgets/cursor_spot.h"

class CSettingButton : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr QRgb kSelectedFill = 0xFFEFF4FF;
  static constexpr QRgb kTextColor = 0xFF000000;      // mouse over the button
  static constexpr QRgb kOtherTextColor = 0xFF41799C;  // mouse away or in the arrow zone
  static constexpr int kArrowZone = 30;
  static constexpr int kLeftArrowImage = 401;
  static constexpr int kRightArrowImage = 402;

  explicit CSettingButton(QWidget* parent = nullptr);

  void SetFont(const QFont& font);
  void SetText(const QString& text);
  void SetSelected(bool selected);
  bool Selected() const { return selected_; }
  void SetBackgroundImage(int id);
  void SetIconImage(int id);
  void SetArrows(bool enabled, bool on_left);
  // Whether the mouse was in the arrow zone at the last paint.
  bool OverArrowZone() const { return over_zone_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  bool InArrowZone() const;

  bool selected_ = false;
  int background_image_ = 0;
  int icon_image_ = 0;
  bool arrows_ = false;
  bool arrow_left_ = false;
  bool over_zone_ = false;
  CursorSpot cursor_;
};
