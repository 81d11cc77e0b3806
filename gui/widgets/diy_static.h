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
  // A one-line text too wide for the control is shortened so (default: not at all, it is cut
  // at the edge) and tells its whole text as the tooltip.
  void SetElideMode(Qt::TextElideMode mode) { elide_ = mode; update(); }
  Qt::TextElideMode ElideMode() const { return elide_; }
  // The text as it is drawn at the control's present width.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QString text_;
  QRgb text_color_ = 0xFF000000;
  int flags_ = Qt::AlignLeft | Qt::AlignTop;
  Qt::TextElideMode elide_ = Qt::ElideNone;
};
