// A link-like text: the text, then an optional tail in the link colour with an underline, on an
// optional filled or framed box, with a hand cursor.
#pragma once

#include <QAbstractButton>
#include <QRgb>
#include <QSize>

class CDiyStatic;

class CLinkButtonCtrl : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr QRgb kTailColor = 0xFF1171D4;
  static constexpr QRgb kFrameHighlight = 0xFFEBECEE;
  static constexpr QRgb kDisabledColor = 0xFFAFAFAF;

  explicit CLinkButtonCtrl(QWidget* parent = nullptr);

  void SetFont(const QFont& font);
  void SetTextColor(QRgb argb) { text_color_ = argb; update(); }
  void SetFillColor(QRgb argb) { fill_color_ = argb; update(); }
  void SetFrameColor(QRgb argb) { frame_color_ = argb; update(); }
  void SetFill(bool on) { fill_ = on; update(); }
  void SetFrame(bool on) { frame_ = on; update(); }
  void SetHandCursor(bool on);
  void SetUnderline(bool on) { underline_ = on; update(); }
  void SetTail(const QString& tail) { tail_ = tail; update(); }
  const QString& Tail() const { return tail_; }
  // Alignment and wrapping, as Qt text flags (default: top left, no word wrap).
  void SetStringFormat(int flags) { flags_ = flags; update(); }

  // Width and height, in whole pixels, that a control's text takes in its font.
  static QSize MeasureText(const CLinkButtonCtrl& control);
  static QSize MeasureText(const CDiyStatic& control);
  // Where the text starts inside the control.
  static constexpr int kInset = 2;
  // The width the text and its tail take, their inset included, rounded up.
  int TextWidthNeeded() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRgb text_color_ = 0xFF000000;
  QRgb fill_color_ = 0xFF000000;
  QRgb frame_color_ = 0xFF000000;
  bool fill_ = false;
  bool frame_ = false;
  bool underline_ = true;
  QString tail_;
  int flags_ = Qt::AlignLeft | Qt::AlignTop;
};
