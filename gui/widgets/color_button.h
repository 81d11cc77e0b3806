// A button that paints itself over the dialog's picture, of one of three kinds: an image push
// button with its text drawn on the image, an image check box, and a drawn check box whose face
// takes the colour of the background beside it.
#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QRgb>

#include <algorithm>

class CColorButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum Kind { kImageButton = 1, kImageCheckBox = 2, kDrawnCheckBox = 3 };

  explicit CColorButton(QWidget* parent = nullptr);

  // Kind 3 puts one blank before a non-empty text.
  void SetText(const QString& text);
  QString GetText() const { return text(); }
  static QString PadText(const QString& text);
  void SetFont(const QFont& font);

  void SetKind(int kind);
  int Kind() const { return kind_; }
  void SetImages(int normal_id, int hover_id, int pressed_id, int disabled_id);
  // The pictures of an image check box, checked and not (default 222 and 223); a radio button
  // takes the radio pictures.
  void SetCheckImages(int checked_id, int unchecked_id);
  // ARGB; the default 0x00FFFFFF draws no visible text.
  void SetTextColor(QRgb argb) { text_color_ = argb; update(); }
  QRgb TextColor() const { return text_color_; }
  // The picture the next paint of a kind-1 button uses.
  int ImageIdShown() const;

  // Room a text needs in a push button beside it: it never touches the button's edges.
  static constexpr int kTextPadding = 8;
  // Room between an image check box's or radio button's picture and its text.
  static constexpr int kCheckTextGap = 6;
  // Where the text of a check box or radio button starts.
  int TextLeft() const;
  // Pixels the text takes in the control's font, with what the kind draws beside it (the
  // padding of a push button, the box of a check box).
  int TextWidthNeeded() const;
  // The width that fits the text, never less than the given one.
  int FitWidth(int at_least) const { return std::max(at_least, TextWidthNeeded()); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QRgb text_color_ = 0x00FFFFFF;
  bool pressed_ = false;
  int kind_ = kImageButton;
  int normal_id_ = 0;
  int hover_id_ = 0;
  int pressed_id_ = 0;
  int disabled_id_ = 0;
  int checked_id_ = 222;
  int unchecked_id_ = 223;
};

// What the parent paints under a child's rectangle, without the parent's other children: the
// "background" the transparent controls draw on and read colours from.
QImage ParentBackground(const QWidget* control);
