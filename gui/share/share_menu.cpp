#include "gui/share/share_menu.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>

#include "gui/share/share_common.h"

CMenuElementUI::CMenuElementUI(QWidget* parent) : QPushButton(parent) {
  setFixedHeight(kHeight);
  setFlat(true);
}

void CMenuElementUI::paintEvent(QPaintEvent* event) {
  // The focus moves with Down, Up and Tab; the face the style sheet paints over it is clear.
  if (hasFocus()) QPainter(this).fillRect(rect(), QColor::fromRgba(kSelectedColor));
  QPushButton::paintEvent(event);
}

CMenuWnd::CMenuWnd(QWidget* parent, QString skin) : CSkinWindow(parent), skin_(std::move(skin)) {
  setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_DeleteOnClose);
}

QWidget* CMenuWnd::CreateControl(const QString& class_name, QWidget* parent) {
  if (class_name.compare(QLatin1String("Menu"), Qt::CaseInsensitive) == 0)
    return new CMenuUI(parent);
  if (class_name.compare(QLatin1String("MenuElement"), Qt::CaseInsensitive) == 0)
    return new CMenuElementUI(parent);
  return nullptr;
}

bool CMenuWnd::Init(QPoint point) {
  if (!Create()) {
    deleteLater();
    return false;
  }
  ApplyShareStyle(Root());
  adjustSize();
  QRect place(point, size());
  const QScreen* screen = QGuiApplication::screenAt(point);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    const QRect work = screen->availableGeometry();
    if (place.bottom() > work.bottom())
      place.moveBottom(place.height() > work.height() ? work.top() + place.height() - 1
                                                      : work.bottom());
    if (place.right() > work.right())
      place.moveRight(place.width() > work.width() ? work.left() + place.width() - 1
                                                   : work.right());
  }
  move(place.topLeft());
  show();
  // The skin's rules, set before the pop-up was shown, have not reached its items (their
  // colours, alignment and padding): set once more on the shown menu, they hold.
  Root()->setStyleSheet(Root()->styleSheet());
  raise();
  activateWindow();
  if (auto* first = Root()->findChild<CMenuElementUI*>()) first->setFocus();
  return true;
}

void CMenuWnd::Notify(const QString& type, QWidget* control) {
  if (type != QLatin1String("click") || chosen_) return;
  auto* item = qobject_cast<CMenuElementUI*>(control);
  if (item == nullptr || !item->isEnabled()) return;
  chosen_ = true;
  const QString name = item->objectName();
  close();
  emit menu_msg(name);
}

void CMenuWnd::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  // The skin leaves Enter to the window: it chooses the item that has the focus.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (auto* item = qobject_cast<CMenuElementUI*>(focusWidget()))
      Notify(QStringLiteral("click"), item);
    return;
  }
  CSkinWindow::keyPressEvent(event);
}

void CMenuWnd::changeEvent(QEvent* event) {
  CSkinWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible()) close();
}

// The menu has no menu of its own.
void CMenuWnd::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }
