#include "gui/widgets/skin_window.h"

#include <QAbstractButton>
#include <QFile>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QUiLoader>
#include <QWindow>

#include "gui/widgets/skin.h"

namespace {

QString SkinPath(const QString& file) {
  return u':' + QLatin1String(kSkinRoot) + u'/' + file;
}

}  // namespace

CSkinWindow::CSkinWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  connect(this, &QDialog::finished, this, [this] { OnFinalMessage(); });
}

CSkinWindow::~CSkinWindow() = default;

bool CSkinWindow::Create() {
  setObjectName(GetWindowClassName());
  QFile layout(SkinPath(GetSkinFile()));
  if (!layout.open(QIODevice::ReadOnly)) return false;
  QUiLoader loader;
  QWidget* root = loader.load(&layout, this);
  if (root == nullptr) return false;
  root_ = root;
  QFile style(SkinPath(QStringLiteral("skin.qss")));
  if (style.open(QIODevice::ReadOnly))
    root_->setStyleSheet(QString::fromUtf8(style.readAll()) + root_->styleSheet());
  round_corner_ = root_->property("roundcorner").toSize();
  caption_height_ = root_->property("caption").toInt();

  // Enter belongs to the window's own key handling, not to whichever button Qt would make the
  // default.
  for (QPushButton* button : root_->findChildren<QPushButton*>()) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  for (QAbstractButton* button : root_->findChildren<QAbstractButton*>()) {
    connect(button, &QAbstractButton::clicked, this,
            [this, button] { Notify(QStringLiteral("click"), button); });
  }
  resize(root_->size());
  root_->setGeometry(rect());
  InitWindow();
  return true;
}

void CSkinWindow::Notify(const QString&, QWidget*) {}

void CSkinWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (initialised_) return;
  initialised_ = true;
  Notify(QStringLiteral("windowinit"), nullptr);
}

void CSkinWindow::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (root_ != nullptr) root_->setGeometry(rect());
  if (round_corner_.isEmpty() || isMinimized()) return;
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, width() + 1, height() + 1), round_corner_.width() / 2.0,
                      round_corner_.height() / 2.0);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void CSkinWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && event->position().y() >= 0 &&
      event->position().y() < caption_height_) {
    // The window manager moves the window where it can; elsewhere the window follows the mouse.
    QWindow* window = windowHandle();
    if (window == nullptr || !window->startSystemMove())
      drag_offset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
    return;
  }
  QDialog::mousePressEvent(event);
}

void CSkinWindow::mouseMoveEvent(QMouseEvent* event) {
  if (drag_offset_ && (event->buttons() & Qt::LeftButton)) {
    move(event->globalPosition().toPoint() - *drag_offset_);
    event->accept();
    return;
  }
  QDialog::mouseMoveEvent(event);
}

void CSkinWindow::mouseReleaseEvent(QMouseEvent* event) {
  drag_offset_.reset();
  QDialog::mouseReleaseEvent(event);
}
