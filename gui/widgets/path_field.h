// A read-only field that shows a path: one too long for it is shortened in the middle (both ends
// tell the most), and the whole path is its tooltip. text() stays the whole path.
#pragma once

#include <QLineEdit>

class CPathField : public QLineEdit {
  Q_OBJECT
 public:
  explicit CPathField(QWidget* parent = nullptr);
  // The text as it is drawn at the field's present width.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect TextRect() const;
};
