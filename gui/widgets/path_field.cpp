/*
 * Paints a path cut in the middle when it is too wide, while the stored text stays whole. Each
 * paint measures the text against the area left inside frame and margins, and draws by hand only
 * when the shortened form differs from the full one.
 */
#include "gui/widgets/path_field.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {
constexpr int kTextMargin = 2;  // QLineEdit's own space left and right of its text
}  // namespace

CPathField::CPathField(QWidget* parent) : QLineEdit(parent) {
  setReadOnly(true);
  connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { setToolTip(text); });
}

QRect CPathField::TextRect() const {
  QStyleOptionFrame option;
  initStyleOption(&option);
  const QMargins margins = textMargins();
  return style()
      ->subElementRect(QStyle::SE_LineEditContents, &option, this)
      .marginsRemoved(margins)
      .adjusted(kTextMargin, 0, -kTextMargin, 0);
}

QString CPathField::ShownText() const {
  // A field narrower than its margins gives a negative width, which is held at 0.
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, std::max(TextRect().width(), 0));
}

void CPathField::paintEvent(QPaintEvent* event) {
  const QString shown = ShownText();
  // With a selection the base class paints, since its highlight follows positions in the whole
  // text, which the shortened one would not match.
  if (shown == text() || hasSelectedText()) {
    QLineEdit::paintEvent(event);
    return;
  }
  // The frame and face as the field's style draws them, then the shortened text.
  QPainter painter(this);
  QStyleOptionFrame option;
  initStyleOption(&option);
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
  painter.setFont(font());
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(TextRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}
