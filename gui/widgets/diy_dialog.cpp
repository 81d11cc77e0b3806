/*
 * Shows a frameless dialog as one composed picture and keeps its corner buttons and mask in step
 * with its size. The background picture fixes the size, and each resize places the buttons and
 * cuts the mask again. A paint reads the current language, then lays the extra pictures and the
 * logo over the background before drawing it. Derived classes set the background before they
 * convert dialog units, because the scale comes from the current size.
 */
#include "gui/widgets/diy_dialog.h"

#include <QMouseEvent>
#include <QPainter>

#include "gui/app/languages.h"
#include "gui/widgets/png_resources.h"
#include "gui/widgets/window_frame.h"

CTransparentButton::CTransparentButton(QWidget* parent) : QAbstractButton(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
}

void CTransparentButton::SetImages(int normal_id, int pressed_id, int hover_id,
                                   int disabled_id) {
  normal_id_ = normal_id;
  pressed_id_ = pressed_id;
  hover_id_ = hover_id;
  disabled_id_ = disabled_id;
  update();
}

int CTransparentButton::ImageIdShown() const {
  // Disabled is tested first, because a disabled button can still lie under the mouse.
  if (!isEnabled()) return disabled_id_;
  return underMouse() ? hover_id_ : normal_id_;
}

void CTransparentButton::paintEvent(QPaintEvent*) {
  const QImage image = LoadPngResource(ImageIdShown(), devicePixelRatioF());
  if (image.isNull()) return;
  const QSize size = PictureSize(image);
  QPainter painter(this);
  painter.drawImage((width() - size.width()) / 2, (height() - size.height()) / 2, image);
}

void CTransparentButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  // The hover state is read only while painting, so entering and leaving must each ask for a
  // repaint.
  update();
}

void CTransparentButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  update();
}

CDiyDialog::CDiyDialog(ILanguages* languages, int dialog_id, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      languages_(languages),
      dialog_id_(dialog_id),
      close_button_(new CTransparentButton(this)),
      minimize_button_(new CTransparentButton(this)) {
  // Holds one reference until the destructor gives it back. Null is allowed: paintEvent then
  // leaves the title and the logo id alone.
  if (languages_ != nullptr) languages_->AddRef();
  close_button_->setObjectName(QString::number(kCloseButtonId));
  close_button_->SetImages(326, 0, 327, 0);
  minimize_button_->setObjectName(QString::number(kMinimizeButtonId));
  minimize_button_->SetImages(328, 0, 329, 0);
  connect(close_button_, &QAbstractButton::clicked, this, &CDiyDialog::OnCloseClicked);
  connect(minimize_button_, &QAbstractButton::clicked, this, [this] { OnMinimize(); });
  setAttribute(Qt::WA_StyledBackground, false);
}

CDiyDialog::~CDiyDialog() {
  if (languages_ != nullptr) languages_->Release();
}

void CDiyDialog::SetBackgroundImage(int id) {
  background_image_id_ = id;
  const QSize size = PngResourceSize(id);
  if (size.isValid()) setFixedSize(size);
}

void CDiyDialog::SetShowMinimize(bool show) {
  show_minimize_ = show;
  minimize_button_->setVisible(show);
}

void CDiyDialog::SetCornerDiameter(int diameter) {
  corner_diameter_ = diameter;
  UpdateMask();
}

void CDiyDialog::SetTemplateSize(int width_units, int height_units) {
  template_units_ = QSize(width_units, height_units);
}

QRect CDiyDialog::DialogUnitsToPixels(const QRect& units) const {
  // A template size that was never set is empty, so the units come back unchanged and nothing
  // divides by zero. Otherwise each axis has its own scale: in a window 406 pixels wide, a
  // template of 203 units turns x = 12 into 24.
  if (template_units_.isEmpty()) return units;
  const double sx = double(width()) / template_units_.width();
  const double sy = double(height()) / template_units_.height();
  return QRect(qRound(units.x() * sx), qRound(units.y() * sy), qRound(units.width() * sx),
               qRound(units.height() * sy));
}

void CDiyDialog::OnMinimize() { showMinimized(); }

void CDiyDialog::OnCloseClicked() {
  // close() reaches reject() through QDialog's close handling, so a derived class that overrides
  // reject() decides the result here too.
  if (close_request_)
    emit CloseButtonMessage();
  else
    close();
}

void CDiyDialog::paintEvent(QPaintEvent*) {
  if (languages_ != nullptr) {
    // Read at each paint, so a language switch shows with the next one. LogoImageId() stays 0
    // until the first paint.
    switch (languages_->GetLanguage()) {
      case 0: logo_image_id_ = 344; break;
      case 1: logo_image_id_ = 376; break;
      case 2: logo_image_id_ = 377; break;
      default: break;  // keeps the previous logo
    }
    const QString title = languages_->GetText("UI", "DIALOG_TITLE");
    if (title != windowTitle()) setWindowTitle(title);
  }
  // The 2x background is painted on in layout units too, so the pictures on it stay sharp.
  const qreal ratio = devicePixelRatioF();
  QImage background = LoadPngResource(background_image_id_, ratio);
  if (background.isNull()) return;
  QPainter onto(&background);
  struct Extra {
    int dialog_id;
    int image_id;
    QPoint at;
  };
  static const Extra kExtras[] = {
      {101, 386, {178, 56}}, {101, 386, {178, 105}}, {101, 386, {178, 154}},
      {102, 369, {109, 62}}, {102, 369, {109, 105}}, {129, 370, {29, 327}},
  };
  for (const Extra& extra : kExtras) {
    // The picture of dialog 129 also needs SetExtraImage(true); the others depend on the id alone.
    if (extra.dialog_id != dialog_id_ || (dialog_id_ == 129 && !extra_image_)) continue;
    onto.drawImage(extra.at, LoadPngResource(extra.image_id, ratio));
  }
  if (logo_image_id_ != 0 && draw_logo_) onto.drawImage(QPoint(8, 8), LoadPngResource(logo_image_id_, ratio));
  onto.end();
  QPainter painter(this);
  painter.drawImage(0, 0, background);
}

void CDiyDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  const int w = width();
  // This QRect constructor takes the last pixel inside, hence the - 1. At w = 300 the close button
  // covers x 266 to 297 and the minimize button 240 to 265, side by side without overlap.
  close_button_->setGeometry(QRect(QPoint(w - 34, 0), QPoint(w - 2 - 1, 30 - 1)));
  // As tall as the close button, so that the bar of the minimize glyph lies level with the
  // middle of the ×.
  minimize_button_->setGeometry(QRect(QPoint(w - 60, 0), QPoint(w - 34 - 1, 30 - 1)));
  UpdateMask();
}

void CDiyDialog::UpdateMask() {
  if (width() <= 0 || height() <= 0) return;
  SetRoundedMask(*this, QRectF(0, 0, width(), height()), QSizeF(corner_diameter_, corner_diameter_));
}

void CDiyDialog::mousePressEvent(QMouseEvent* event) {
  if (!drag_.Press(*this, *event, caption_height_)) QDialog::mousePressEvent(event);
}

void CDiyDialog::mouseMoveEvent(QMouseEvent* event) {
  if (!drag_.Move(*this, *event)) QDialog::mouseMoveEvent(event);
}

void CDiyDialog::mouseReleaseEvent(QMouseEvent* event) {
  // The drag ends on every release, and the base class gets the release even when the drag took
  // the press.
  drag_.Release();
  QDialog::mouseReleaseEvent(event);
}
