// The controls of the sync page: a push button with four pictures, a radio button and an
// on/off switch drawn with two pictures, and a static text that draws its own text. Unlike the
// other owner-drawn controls they keep their pictures, not picture ids; a picture is shared
// between controls simply by handing the same image to each.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QRgb>
#include <QWidget>

#include "gui/widgets/cursor_spot.h"

namespace z {

// The picture of that id; a null image when there is none.
void LoadPngResource(QImage& image, int id);

class CZButton : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr QRgb kDisabledTextColor = 0xFF7F7F7F;

  explicit CZButton(QWidget* parent = nullptr);

  // A picture that doesn't load stays null, and a null picture draws nothing.
  void SetImages(int normal_id, int pressed_id, int hover_id, int disabled_id);
  void SetFont(const QFont& font);
  void SetTextColor(QRgb argb) { text_color_ = argb; update(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  const QImage& ImageShown() const;

  QImage normal_;
  QImage pressed_image_;
  QImage hover_;
  QImage disabled_;
  QRgb text_color_ = 0xFF000000;
  bool pressed_ = false;
  CursorSpot cursor_;
};

// The two pictures of a radio button or a switch.
class CZCheckImages : public QAbstractButton {
  Q_OBJECT
 public:
  using QAbstractButton::QAbstractButton;
  void SetImages(const QImage& checked, const QImage& unchecked);
  void SetImages(int checked_id, int unchecked_id);

 protected:
  void PaintImage(QPainter& painter) const;

 private:
  QImage checked_;
  QImage unchecked_;
};

// The checked or unchecked picture at (0, 0), the text from x 16. The text colour starts fully
// transparent: the owner sets it.
class CZRadioButton : public CZCheckImages {
  Q_OBJECT
 public:
  explicit CZRadioButton(QWidget* parent = nullptr);
  void SetFont(const QFont& font);
  void SetTextColor(QRgb argb) { text_color_ = argb; update(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRgb text_color_ = 0;
};

// An on/off switch: the checked or unchecked picture at (0, 0), no text.
class CZToggleButton : public CZCheckImages {
  Q_OBJECT
 public:
  explicit CZToggleButton(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class CZStatic : public QWidget {
  Q_OBJECT
 public:
  explicit CZStatic(QWidget* parent = nullptr);
  void SetText(const QString& text) { text_ = text; update(); }
  const QString& Text() const { return text_; }
  void SetFont(const QFont& font);
  void SetTextColor(QRgb argb) { text_color_ = argb; update(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int flags_ = Qt::AlignLeft | Qt::AlignTop;
  QString text_;
  QRgb text_color_ = 0xFF000000;
};

}  // namespace z
