// A static text painted over the dialog's picture, with its own colour, font and alignment.
#pragma once

#include <QFont>
#include <QRgb>
#include <QWidget>

class CDiyStatic : public QWidget {
  Q_OBJECT
 public:
  explicit CDiyStatic(QWidget* parent = nullptr);

  void SetText(const QString& text) { text_ = text; update(); }
  const QString& Text() const { return text_; }
  void SetFont(const QFont& font) { setFont(font); update(); }
  void SetTextColor(QRgb argb) { text_color_ = argb; update(); }
  QRgb TextColor() const { return text_color_; }
  // Alignment and wrapping, as one set of Qt text flags (default: top left, one line per
  // line break, no word wrap).
  void SetStringFormat(int flags) { flags_ = flags; update(); }
  int StringFormat() const { return flags_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QRgb text_color_ = 0xFF000000;
  int flags_ = Qt::AlignLeft | Qt::AlignTop;
};
